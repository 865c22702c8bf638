#pragma once

// Cuts the body of a streamed HTTP response into server-sent events as the
// bytes arrive.
//
// Our reading of the format is stricter than the general standard: the id and
// retry fields are ignored, a line that is not well-formed UTF-8 fails the
// whole stream instead of being repaired, a line may hold at most 4 MiB and a
// pending event at most 8 MiB of data, and an `event` line with an empty
// value gives the event an empty name (not "message").
//
// The parser's result depends only on the bytes, never on how they were cut
// into chunks: a chunk may end inside a line, inside a multi-byte character or
// between the CR and the LF of one line end. Every event carries the byte
// offsets it spans in the body, counted from the first byte ever fed; the
// request path times events with them and indexes the captured body by them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

// One server-sent event.
struct SSEEvent {
    // The value of the event's last `event` line, or "message" without one.
    std::string event;
    // The values of its `data` lines joined with line feeds; no final line feed.
    std::string data;
    // Body offset at which the event begins.
    std::int64_t start { 0 };
    // Body offset just past the terminator byte of the blank line that ended it.
    std::int64_t end { 0 };

    friend bool operator==(const SSEEvent&, const SSEEvent&) = default;
};

class SSEParser {
public:
    // A single line may hold at most this many bytes.
    static constexpr std::int64_t lineLimit = 4'194'304;
    // The pending event's data (each data value plus one) and the current
    // line together may hold at most this many bytes.
    static constexpr std::int64_t eventLimit = 8'388'608;

    SSEParser();

    // Processes one chunk of body bytes (any length, empty included) and
    // returns the events completed within it, in order. An unterminated last
    // line and an event whose blank line has not come yet are kept for the
    // next chunk; there is no end-of-input call, so they are never reported
    // when no chunk follows.
    //
    // Throws AgentError "invalid_sse" ("Stream contains invalid UTF-8") when a
    // completed line (a comment too) is not well-formed UTF-8, and
    // "stream_limit" ("An SSE event exceeded the 8 MiB limit") at the byte
    // that takes the current line over 4 MiB or the pending event over 8 MiB.
    // After a failure the events completed earlier in the same call are not
    // returned, and the parser is left as it stood at the failing byte.
    std::vector<SSEEvent> feed(std::string_view data);

    // Number of bytes fed so far, over all calls.
    [[nodiscard]] std::int64_t offset() const { return offset_; }

private:
    void endLine(std::string_view line, std::vector<SSEEvent>& events);
    void checkLimits(std::int64_t lineLength) const;

    std::string line_;
    std::vector<std::string> fields_;
    std::size_t fieldCount_ { 0 };
    std::string kind_ { "message" };
    bool skipLF_ { false };
    bool firstLine_ { true };
    std::int64_t offset_ { 0 };
    std::int64_t start_ { 0 };
    std::int64_t eventBytes_ { 0 };
    std::size_t lastEventCount_ { 0 };
};

} // namespace quix
