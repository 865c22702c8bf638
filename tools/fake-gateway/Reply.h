#pragma once

// One scripted answer of the fake gateway, as a list of steps the connection
// carries out in order.
//
// A reply is deliberately low level: the head is one step, every body piece
// is one write (one send on a socket with TCP_NODELAY, and one HTTP chunk when
// the body is chunked), and faults are steps of their own: a delay, a stall
// that holds until the test releases it, a close in the middle of anything, a
// flood that writes faster than the client reads. The factories below build
// the usual shapes (a JSON body, an error body, an event stream, a redirect);
// tests that need exact bytes edit the steps or write raw steps only.

#include "Values/JSON.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::fakegateway {

struct GatewayHeaders;

struct Header {
    std::string name {};
    std::string value {};

    friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The first header whose name equals `name` ignoring ASCII case, or none.
[[nodiscard]] std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

// How the body is delimited on the wire.
enum class Framing {
    ContentLength,  // "content-length" of the body writes and floods (or the reply's override)
    Chunked,        // "transfer-encoding: chunked", one chunk per write, the last chunk after the steps
    CloseDelimited, // no length; the connection closes after the steps
};

struct Step {
    enum class Kind {
        Head,  // the status line and headers, with the framing header added
        Write, // a body piece: framed as the reply's framing says
        Raw,   // bytes written as they are, whatever the framing
        Delay, // a pause; a stop of the gateway ends it early
        Stall, // holds until the test releases the name, the timeout passes or the gateway stops
        Close, // closes the connection at once; no later step runs
        Flood, // a body piece of `bytes` repeated `count` times, written without waiting for the client
    };

    Kind kind { Kind::Write };
    std::string bytes {};
    std::int64_t count { 0 };
    std::chrono::milliseconds duration { 0 };
    std::string name {};

    [[nodiscard]] static Step head();
    [[nodiscard]] static Step write(std::string bytes);
    [[nodiscard]] static Step raw(std::string bytes);
    [[nodiscard]] static Step delay(std::chrono::milliseconds duration);
    // Waits for one release of `name` (see FakeGateway::release); after
    // `timeout` the reply goes on as if released.
    [[nodiscard]] static Step stall(std::string name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    [[nodiscard]] static Step close();
    // The gateway reports, under `name`, how many bytes of this flood it wrote
    // before the socket's send buffer was full (see FakeGateway::waitForBlocked).
    [[nodiscard]] static Step flood(std::string name, std::string pattern, std::int64_t count);

    friend bool operator==(const Step&, const Step&) = default;
};

// The error object a LiteLLM-style gateway answers with:
// {"error": {"message", "type", "param", "code"}}, members in that order,
// absent ones null.
struct ErrorBody {
    std::string message {};
    std::optional<std::string> type {};
    std::optional<std::string> param {};
    std::optional<std::string> code {};

    [[nodiscard]] JSON json() const;
    // The encoded object with its members in the gateway's order.
    [[nodiscard]] std::string encoded() const;
};

struct Reply {
    int status { 200 };
    std::string reason {}; // empty: the usual phrase of the status
    Headers headers {};
    Framing framing { Framing::ContentLength };
    std::optional<std::int64_t> contentLength {}; // overrides the computed length (a lie, for truncation tests)
    bool closeConnection { false };            // "connection: close" and close after the reply
    std::vector<Step> steps {};

    // A body with a JSON content type: the canonical encoding of the value.
    [[nodiscard]] static Reply json(int status, const JSON& body);
    // A body of exactly these bytes with a JSON content type.
    [[nodiscard]] static Reply jsonText(int status, std::string body);
    // A body of exactly these bytes with the given content type.
    [[nodiscard]] static Reply text(int status, std::string contentType, std::string body);
    [[nodiscard]] static Reply error(int status, const ErrorBody& body);
    // An event stream, chunked, one chunk per piece.
    [[nodiscard]] static Reply eventStream(std::vector<std::string> pieces);
    // A redirect with an empty body.
    [[nodiscard]] static Reply redirect(int status, std::string location);
    // The connection closes before any byte of the answer.
    [[nodiscard]] static Reply closeBeforeHead();
    // Exactly these bytes, one write each, no head of its own.
    [[nodiscard]] static Reply raw(std::vector<std::string> pieces);

    // Chainable edits.
    Reply& withHeader(std::string name, std::string value);
    Reply& withGateway(const GatewayHeaders& values);
    Reply& withFraming(Framing value);
    Reply& withContentLength(std::int64_t value);
    Reply& closingConnection();
    // Inserts `step` before the head (a delay or stall before the first byte);
    // first of all when the reply has no head step.
    Reply& beforeHead(Step step);
    // Inserts a stall named `name` between every two body writes, so that a
    // test hands the pieces out one release at a time.
    Reply& stallBetweenWrites(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Inserts a delay between every two body writes.
    Reply& delayBetweenWrites(std::chrono::milliseconds duration);
    // Ends the reply with a close after `bodyBytes` bytes of its body: the
    // body writes are cut there (no last chunk follows) and the length header
    // still announces the whole body.
    Reply& closeAfterBodyBytes(std::int64_t bodyBytes);

    // The body bytes of the Write and Flood steps, in order (a flood is
    // expanded; use only for small floods).
    [[nodiscard]] std::string bodyBytes() const;
    // The byte count of the Write and Flood steps.
    [[nodiscard]] std::int64_t bodySize() const;
};

// The usual reason phrase of a status ("OK", "Too Many Requests", ...), or
// "Status" for an unknown one.
[[nodiscard]] std::string reasonPhrase(int status);

// Cuts bytes at the given offsets (ascending, inside the text; others are
// ignored), so that piece boundaries can fall anywhere: inside a UTF-8
// sequence, between a CR and its LF.
[[nodiscard]] std::vector<std::string> splitAt(std::string_view bytes, const std::vector<std::int64_t>& offsets);
// Cuts bytes into pieces of `size` bytes (the last may be shorter); size >= 1.
[[nodiscard]] std::vector<std::string> splitEvery(std::string_view bytes, std::int64_t size);
// Cuts a text into exactly `count` pieces of about equal byte length, never
// inside a UTF-8 sequence; a text with fewer characters than `count` gives
// some empty pieces. count >= 1.
[[nodiscard]] std::vector<std::string> splitText(std::string_view text, std::int64_t count);

} // namespace quix::fakegateway
