#pragma once

// Splits what the host writes to its standard output into frames: one JSON
// object per line, each line at most 1,048,576 bytes without its newline.
//
// Each byte is looked at once: the bytes of a line whose newline has not come
// yet wait in `pending` and are not scanned again. The same bound holds for
// that unfinished rest, so a host that writes more than the limit without a
// newline fails at once instead of growing the buffer. There is no end of
// stream here: the transport looks at pending() when the output ends.

#include "HostLink/WireValue.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quix::app {

class HostFrameDecoder {
public:
    static constexpr std::size_t lineLimit = 1'048'576;

    // The frames the bytes complete, in order. Throws WireFailure Oversized
    // for a line or unfinished rest over the limit, WireFailure Invalid for
    // an empty line, and AgentError "invalid_json" for a line that is not a
    // JSON object. A throw delivers none of the frames of that call, and the
    // caller ends the connection.
    [[nodiscard]] std::vector<WireObject> append(std::string_view bytes);

    [[nodiscard]] const std::string& pending() const { return pending_; }

private:
    std::string pending_;
};

} // namespace quix::app
