#pragma once

// A raw-socket HTTP client for the fake gateway's own tests: it sends bytes
// exactly as written and reads the answer byte for byte, so that framing,
// chunk boundaries and closes can be checked without a library in between.
// Every read takes a timeout; a failure throws std::runtime_error, which the
// test reports.
//
// Also a small process runner for the tests that use the curl program and the
// quix-fake-gateway program.

#include "fake-gateway/Reply.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::fakegateway::test {

using namespace std::chrono_literals;

// A timeout long enough never to pass on a healthy machine; it only keeps a
// broken test from hanging.
inline constexpr std::chrono::milliseconds patience = 20s;

class TestClient {
public:
    struct Response {
        int status { 0 };
        std::string reason;
        Headers headers;
        std::string body;                // de-chunked
        std::vector<std::string> chunks; // the data of each chunk, for a chunked body
        std::string wire;                // every byte read for this response
    };

    // Connects to 127.0.0.1:port with TCP_NODELAY. A receive buffer size, when
    // given, is set before connecting.
    explicit TestClient(std::uint16_t port, std::optional<int> receiveBufferBytes = std::nullopt);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void send(std::string_view bytes);
    // Exactly n bytes.
    [[nodiscard]] std::string readExactly(std::size_t count, std::chrono::milliseconds timeout = patience);
    // Everything until the server closes.
    [[nodiscard]] std::string readUntilClosed(std::chrono::milliseconds timeout = patience);
    // True when the server has closed (and nothing but the close arrives).
    [[nodiscard]] bool isClosed(std::chrono::milliseconds timeout = patience);
    // True when no byte waits to be read at this moment.
    [[nodiscard]] bool nothingPending();
    // One whole response, framed as its head says; interim 1xx answers are skipped.
    [[nodiscard]] Response readResponse(std::chrono::milliseconds timeout = patience);

private:
    [[nodiscard]] bool fill(std::chrono::milliseconds timeout); // false on close
    [[nodiscard]] std::string take(std::size_t count);
    [[nodiscard]] std::string readLine(std::chrono::milliseconds timeout);

    int fd_ { -1 };
    std::string buffer_;
};

// "POST <path> HTTP/1.1" with a Host header, the extra header lines (each
// ending in CRLF) and a Content-Length body.
[[nodiscard]] std::string postRequest(std::string_view path, std::string_view body,
    std::string_view extraHeaders = {});
[[nodiscard]] std::string getRequest(std::string_view path, std::string_view extraHeaders = {});

struct ProcessResult {
    int exitCode { -1 };
    std::string out;
    std::string err;
};

// A child process with its standard output and error on pipes, its own
// process group, SIGPIPE at its default and a small explicit environment.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output, without its line feed.
    [[nodiscard]] std::string readLine(std::chrono::milliseconds timeout = patience);
    void signal(int number);
    // Waits for the exit, reading what is left of both pipes.
    [[nodiscard]] ProcessResult wait(std::chrono::milliseconds timeout = patience);

private:
    void pump(std::chrono::milliseconds timeout);

    pid_t pid_ { -1 };
    int out_ { -1 };
    int err_ { -1 };
    std::string outBuffer_;
    std::string errBuffer_;
    bool exited_ { false };
};

// Runs the curl program with the given arguments (after "curl -sS --noproxy *
// --max-time 20") to its end.
[[nodiscard]] ProcessResult runCurl(const std::vector<std::string>& arguments);

} // namespace quix::fakegateway::test
