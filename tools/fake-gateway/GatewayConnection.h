#pragma once

// One accepted TCP connection of the fake gateway, served on its own thread:
// read a request, record it, carry out its reply, and again while the
// connection is kept alive. Internal to the fake gateway.
//
// Requests are read strictly and with limits: a head of at most 64 KiB, a
// body of at most 64 MiB, sent with Content-Length or chunked. A request the
// gateway cannot read gets a JSON error body (400, 413 or 431) and the
// connection closes; such requests are not recorded. An "Expect:
// 100-continue" gets its interim answer before the body is read.

#include "fake-gateway/RecordedRequest.h"
#include "fake-gateway/Reply.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix::fakegateway {

class GatewayState;

class GatewayConnection {
public:
    struct Timeouts {
        std::chrono::milliseconds idle;
        std::chrono::milliseconds io;
    };

    // Takes over the socket, which is non-blocking, and closes it when done.
    GatewayConnection(GatewayState& state, int fd, std::int64_t number, Timeouts timeouts);
    ~GatewayConnection();
    GatewayConnection(const GatewayConnection&) = delete;
    GatewayConnection& operator=(const GatewayConnection&) = delete;

    // Serves requests until the connection ends. Never throws.
    void run();

private:
    enum class Wait { Ready, Closed, TimedOut, Stopped, Failed };

    struct Refusal {
        int status;
        std::string message;
    };

    // Reads one request. None when the connection ended cleanly before one
    // began; a refusal when the request cannot be read.
    struct ReadOutcome {
        std::optional<RecordedRequest> request;
        std::optional<Refusal> refusal;
    };
    [[nodiscard]] ReadOutcome readRequest(std::int64_t index);
    [[nodiscard]] Wait fill(std::chrono::milliseconds timeout);
    // The next line of the buffer without its line end, reading more as needed.
    [[nodiscard]] std::optional<std::string> readLine(std::size_t limit, Wait& wait);
    [[nodiscard]] bool readBytes(std::size_t count, Wait& wait);

    // Carries out a reply; false when the connection must close afterwards.
    [[nodiscard]] bool perform(const Reply& reply, bool clientWantsClose);
    [[nodiscard]] bool writeAll(std::string_view bytes);
    [[nodiscard]] bool writeBody(const Reply& reply, std::string_view bytes);
    [[nodiscard]] bool flood(const Reply& reply, const Step& step);
    [[nodiscard]] Wait waitFor(short events, std::chrono::milliseconds timeout);

    GatewayState& state_;
    int fd_;
    std::int64_t number_;
    Timeouts timeouts_;
    std::string buffer_; // bytes read and not yet taken
    std::size_t taken_ { 0 };
    bool headWritten_ { false };
};

// The status line and headers of a reply, with the framing header added
// unless the reply sets that header itself.
[[nodiscard]] std::string replyHead(const Reply& reply, bool closesConnection);

} // namespace quix::fakegateway
