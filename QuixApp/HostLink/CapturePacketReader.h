#pragma once

// Reassembles the host's capture packets. A packet comes whole in one
// "capture" frame or as Base64 chunks of 1 to 32,768 bytes with running
// offsets; the chunks of a packet, joined, are the packet's JSON text.
//
// A joined packet is bounded too: no larger than the largest frame the host
// can send, a line of 1,048,576 bytes, since a packet that size would have
// travelled whole. A chunk that would pass that bound is refused like any
// other malformed chunk.

#include "HostLink/WireValue.h"

#include <cstddef>
#include <optional>
#include <string>

namespace quix::app {

class CapturePacketReader {
public:
    static constexpr std::size_t chunkLimit = 32'768;
    static constexpr std::size_t packetLimit = 1'048'576;

    // Feeds one capture frame. Returns the complete packet, or none while
    // more chunks are needed. Throws WireFailure Invalid for a malformed
    // frame or chunk (resetting the reader when it has started a chunked
    // packet), and AgentError "invalid_json" when the joined bytes are not a
    // JSON object (the reader is reset then too).
    [[nodiscard]] std::optional<WireObject> accept(const WireObject& frame);

    void reset();

    [[nodiscard]] bool isAssembling() const { return packetID_.has_value(); }

private:
    std::optional<std::string> packetID_;
    std::string bytes_;
};

// True for a UUID in its standard text form (hex digits of either case in
// groups of 8, 4, 4, 4 and 12).
[[nodiscard]] bool isUUIDText(const std::string& text);

} // namespace quix::app
