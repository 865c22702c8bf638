#pragma once

// A loopback test gateway: a small HTTP/1.1 server on 127.0.0.1 that answers
// as a LiteLLM-style gateway speaking the OpenAI Responses API, with every
// answer scripted by the test (see Scenario.h and Reply.h).
//
// It serves each TCP connection on a thread of its own with plain blocking
// logic over non-blocking sockets: a thread reads one request, records it,
// takes its reply and carries out the reply's steps, byte for byte, then waits
// for the next request on the same connection (keep-alive) until the client
// closes, the idle timeout passes or the gateway stops. Plain threads keep the
// fault scripting exact: a write step is one send on a socket with
// TCP_NODELAY, a stall is one wait.
//
// Nothing waits forever. Every socket wait polls the gateway's stop signal as
// well and has a timeout; a stall ends at its own timeout; every wait a test
// calls takes a timeout. stop() (also run by the destructor) wakes every
// thread and joins it, so no thread outlives the gateway.
//
// Thread safety: every public function may be called from any thread while
// the gateway runs; scripting changes apply to requests whose last byte
// arrives afterwards.

#include "fake-gateway/RecordedRequest.h"
#include "fake-gateway/Reply.h"
#include "fake-gateway/Scenario.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quix::fakegateway {

class GatewayState;

// What the gateway saw of one flood step (see Step::flood).
struct FloodReport {
    std::string name {};
    bool blocked { false };            // the socket's send buffer was full at least once
    std::int64_t bytesBeforeBlock { 0 }; // bytes of the flood (framing included) sent before it was first full
    std::int64_t bytesWritten { 0 };   // bytes of the flood sent so far
    bool finished { false };           // the flood ended (all written, or the connection ended)
};

class FakeGateway {
public:
    struct Options {
        std::uint16_t port { 0 };              // 0: an ephemeral port
        std::optional<int> sendBufferBytes;    // SO_SNDBUF of accepted connections (smaller: earlier back-pressure)
        std::chrono::milliseconds idleTimeout { std::chrono::seconds(60) }; // a kept-alive connection without a request
        std::chrono::milliseconds ioTimeout { std::chrono::seconds(30) };   // a read or write that makes no progress
        std::function<void(const std::string&)> log; // one line per request; called on connection threads
    };

    FakeGateway();
    explicit FakeGateway(Scenario scenario);
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    // Listens on 127.0.0.1 and starts serving. Throws AgentError
    // "gateway_unavailable" "Cannot listen on 127.0.0.1:<port>: <reason>" when
    // the port cannot be bound, and "gateway_started" "A gateway starts only
    // once" on a second start.
    void start();
    void start(Options options);
    // Stops accepting, wakes and ends every connection (stalls and delays
    // included) and joins all threads. Records stay readable. Idempotent.
    void stop();

    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string baseURL() const;
    // The base URL followed by `path` (which starts with "/").
    [[nodiscard]] std::string url(std::string_view path) const;

    // --- Scripting -----------------------------------------------------------

    // Replaces the routes and the models.
    void loadScenario(Scenario scenario);
    void addRoute(Route route);
    // A route that answers the next request not answered by an earlier route,
    // once: enqueued replies answer in the order they were enqueued.
    void enqueue(Reply reply);
    void setModels(std::vector<ModelEntry> models);

    // Lets `count` stalls of that name go on; a release that comes before its
    // stall is kept for it.
    void release(const std::string& name, std::int64_t count = 1);
    // True once `count` stalls of that name have been reached in all; false
    // after the timeout.
    [[nodiscard]] bool waitForStalls(const std::string& name, std::int64_t count,
        std::chrono::milliseconds timeout) const;
    // The report of the flood of that name once its socket was full (or once
    // it finished without ever being full); none after the timeout.
    [[nodiscard]] std::optional<FloodReport> waitForBlocked(const std::string& name,
        std::chrono::milliseconds timeout) const;
    // The report of the flood of that name once it finished; none after the timeout.
    [[nodiscard]] std::optional<FloodReport> waitForFlood(const std::string& name,
        std::chrono::milliseconds timeout) const;

    // --- Records ---------------------------------------------------------------

    // The requests in arrival order (the latest 10,000).
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::int64_t requestCount() const;
    [[nodiscard]] bool waitForRequests(std::int64_t count, std::chrono::milliseconds timeout) const;
    // Replies carried out to their end (or to a scripted close), in all.
    [[nodiscard]] std::int64_t replyCount() const;
    [[nodiscard]] bool waitForReplies(std::int64_t count, std::chrono::milliseconds timeout) const;
    // TCP connections accepted, in all.
    [[nodiscard]] std::int64_t connectionCount() const;
    // TCP connections accepted and not yet closed.
    [[nodiscard]] std::int64_t openConnectionCount() const;
    // True once `count` connections have been closed in all.
    [[nodiscard]] bool waitForClosedConnections(std::int64_t count, std::chrono::milliseconds timeout) const;

private:
    struct ConnectionThread {
        std::thread thread;
        std::atomic<bool> finished { false };
    };

    void acceptLoop();
    void reapFinished(bool all);

    std::unique_ptr<GatewayState> state_;
    Options options_;
    int listenFD_ { -1 };
    std::uint16_t port_ { 0 };
    std::atomic<bool> running_ { false };
    std::thread acceptThread_;
    std::mutex threadsMutex_;
    std::list<ConnectionThread> connections_;
};

} // namespace quix::fakegateway
