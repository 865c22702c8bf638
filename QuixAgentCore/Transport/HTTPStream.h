#pragma once

// One HTTP exchange whose response is read as a stream, under the consumer's
// flow control.
//
// How the exchanges run. Every exchange of the process is driven by one
// dedicated transfer thread that owns a libcurl multi handle (HTTPTransfer
// Loop). A request becomes an easy handle added to that multi handle; the
// thread sleeps in curl_multi_poll and runs libcurl's callbacks (response
// head, body data, completion) and every delivery of a part to the consumer,
// one at a time. That thread is the serial callback queue: all exchanges on
// one session have their callbacks serialised on it (and, since there is one
// thread, so do all others; none of them does more than copy bytes and hand
// a part over). A session (HTTPSession) is a libcurl share handle holding one
// connection cache: exchanges started on the same session reuse its open
// connections, and a new session opens new ones.
//
// What the consumer sees. open() returns a sequence that yields the head and
// then the body in parts of at most 32 KiB. At most one part is in flight:
// the next one is delivered only after the consumer reported the last one
// consumed. Bytes that arrive meanwhile wait in the exchange; when a quarter
// of the buffer limit is waiting, the transfer is paused (curl_easy_pause),
// and it resumes once consumption brings the waiting bytes down to an eighth.
// The idle limit does not run while the transfer is paused.
//
// Network deliveries. libcurl hands body bytes to its write callback in
// pieces of at most 16 KiB, however much it read from the socket at once. A
// network delivery here is everything one pass of the transfer thread read
// for an exchange: its bytes share one arrival time, and they are kept in
// blocks cut where the parts will be cut, so that a long body goes out in
// whole 32 KiB parts and each part is handed over without another copy. A
// whole part is due as soon as it is there; the last, smaller one once the
// pass has ended (or the exchange has completed).
//
// Threads. consume(), receiveTime(), observed() and cancel() may be called
// from any thread; each takes the exchange's lock while it touches the
// fields. consume() never runs a delivery or a libcurl call itself: it hands
// them to the transfer thread, because a libcurl handle may only be touched
// by the thread that drives it. For the same reason a paused transfer is
// resumed on the transfer thread, right after the consumption that allows
// it, and never under the lock (resuming may run the body callback at once,
// which takes the lock). One shortcut: when the consumer asks for the next
// part and one is due (the last was consumed, bytes are waiting), the
// sequence takes it at once, under the same lock and by the same rules as the
// transfer thread's delivery; whichever comes first delivers it, the other
// finds it in flight. Without it every part of a long body would wait for a
// round trip through the transfer thread, two thread wake-ups, which cost
// more than reading and parsing the part.
//
// libcurl is set up to behave like an ephemeral platform session: it never
// follows a redirect (a 3xx arrives as it is), never reads a proxy or .netrc
// from the environment, keeps no cookies, and speaks only http and https.
//
// The idle limit. The request's timeout is a limit on silence, never on the
// whole exchange, so a long stream that keeps sending is never cut, however
// little each sending brings. The transfer thread keeps a deadline for each
// exchange that starts when the transfer does and moves on with every byte
// received (head or body) and every request byte sent; when a deadline
// passes, the exchange fails as timed out. While the transfer is paused for
// the consumer, the deadline is not watched; it starts afresh on resumption.
// Connecting has the same limit, as libcurl's connect timeout.
//
// Timing marks are monotonic milliseconds (the system uptime), taken in the
// callbacks as they run; "dispatchWallTimestamp" is wall-clock seconds since
// 1970.

#include "Transport/HTTPPartSequence.h"
#include "Transport/HTTPRequest.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef void CURL;
struct curl_slist;

namespace quix {

class HTTPSession;
class HTTPSessionPool;

namespace detail {
class HTTPPartChannel;
class HTTPTransferLoop;
struct HTTPSessionState;
class Waiter;
} // namespace detail

class HTTPStream : public std::enable_shared_from_this<HTTPStream> {
public:
    // The largest body part handed to the consumer.
    static constexpr std::int64_t partLimit = 32'768;
    // The buffer limit every caller passes.
    static constexpr std::int64_t defaultBufferLimit = 4'194'304;

    // A limit below 1 is raised to 1. Must be owned by a shared_ptr.
    explicit HTTPStream(std::int64_t bufferLimit);
    ~HTTPStream();

    HTTPStream(const HTTPStream&) = delete;
    HTTPStream& operator=(const HTTPStream&) = delete;

    // Starts the exchange and returns its parts. With a pool, the request
    // runs on the pool's session for `key` (computed with no excluded headers
    // when none is given) with its timeout set to 300 seconds; the session is
    // discarded from the pool when the exchange fails at the transport.
    // Without a pool the exchange runs on a session of its own with the
    // request's own timeout and invalidates it when it completes. "dispatch"
    // and "dispatchWallTimestamp" are written before this returns. Opened
    // once per exchange. Throws AgentError "invalid_header" "Invalid header",
    // before anything is started or recorded, for a header whose name or
    // value holds a CR, LF or NUL, or whose name is empty or holds a colon:
    // such a field cannot be sent as the one line it must be.
    [[nodiscard]] HTTPPartSequence open(HTTPRequest request,
        std::shared_ptr<HTTPSessionPool> pool = nullptr,
        std::optional<std::string> key = std::nullopt);

    // Reports that the consumer processed `count` bytes: the size of the part
    // it last received. The next part is delivered only then. A negative
    // count counts as 0, a count above the waiting bytes as all of them.
    void consume(std::int64_t count);

    // The monotonic milliseconds at which body position `offset` (the
    // position just past a byte) arrived, or `fallback` when it is not among
    // the bytes not yet reported consumed. Look times up before consuming.
    [[nodiscard]] double receiveTime(std::int64_t offset, double fallback) const;

    // A copy of the timing marks and counters: "dispatch",
    // "dispatchWallTimestamp", "firstHTTPByte", "firstBodyByte",
    // "responseObservedBytes", "httpEnd", "transportOutcome", each present
    // from the moment it is known.
    [[nodiscard]] JSON observed() const;

    // Waits until the exchange has completed or one second has passed,
    // whichever comes first, then returns observed(). Never throws and is not
    // cancellable: a cancelled request still records how its exchange ended.
    // The wait blocks no thread.
    asio::awaitable<JSON> endObservation();

    // Cancels the exchange if it is running; it then completes with a
    // URLError of code cancelled. Safe from any thread.
    void cancel();

private:
    friend class detail::HTTPTransferLoop;

    // A network delivery: the body size up to and including it, and when it came.
    struct TimingRun {
        std::int64_t end;
        double at;
    };

    // On the transfer thread: makes the easy handle and adds it, unless the
    // exchange was cancelled first.
    void startTransfer(std::shared_ptr<detail::HTTPSessionState> session);
    // libcurl's callbacks, on the transfer thread.
    static std::size_t receiveHeaderLine(char* data, std::size_t size, std::size_t count, void* stream);
    static std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* stream);
    void didReceiveHead(std::int64_t status, std::map<std::string, std::string> headers);
    void didReceiveData(const char* data, std::size_t size);
    void appendPending(const char* data, std::size_t size);
    void didComplete(std::exception_ptr error);
    [[nodiscard]] std::exception_ptr transportError(CURL* easy, int result) const;
    // Hands the next waiting bytes to the consumer, or ends the sequence once
    // everything was delivered after completion; false when there was nothing
    // to do. On the transfer thread, and from the sequence when the consumer
    // asks for the next part (see the top of this file).
    bool deliver();
    friend class detail::HTTPPartChannel;
    bool deliverIfDue() { return deliver(); }
    void resumeTransfer();
    // The transfer thread's pass has read everything there was: the bytes
    // it brought are one network delivery, and the last of them are due.
    void endPass();
    void endObservationDeadline(const std::shared_ptr<detail::Waiter>& waiter);
    // The idle limit, on the transfer thread. noteActivity moves the
    // deadline on; idleDeadline gives it, none while the transfer is paused.
    void noteActivity();
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> idleDeadline(CURL* easy);
    [[nodiscard]] std::exception_ptr idleError() const;

    mutable std::mutex lock_;
    JSON observed_ { JSON::Object {} };
    CURL* task_ { nullptr };
    std::shared_ptr<HTTPSession> session_;
    std::int64_t bufferLimit_;
    std::int64_t pendingBytes_ { 0 };
    bool suspended_ { false };
    // Received, not yet delivered, in blocks of the parts to come.
    std::deque<std::string> pendingBody_;
    // The last block is still being filled by the current pass.
    bool tailOpen_ { false };
    std::int64_t pendingBodySize_ { 0 };
    bool inFlight_ { false };
    std::int64_t consumedBytes_ { 0 };
    std::int64_t deliveredBytes_ { 0 };
    std::deque<TimingRun> timingRuns_;
    bool started_ { false };
    bool cancelRequested_ { false };
    bool completed_ { false };
    std::exception_ptr completionError_;
    std::shared_ptr<HTTPSessionPool> pool_;
    std::shared_ptr<detail::HTTPPartChannel> continuation_;
    std::shared_ptr<detail::HTTPTransferLoop> loop_;
    std::vector<std::shared_ptr<detail::Waiter>> endWaiters_;

    // Transfer thread only.
    HTTPRequest request_;
    curl_slist* headerList_ { nullptr };
    std::array<char, 256> errorBuffer_ {};
    std::map<std::string, std::string> headBlock_;
    std::int64_t headStatus_ { 0 };
    bool headDelivered_ { false };
    std::uint64_t arrivalPass_ { 0 };
    double arrivalAt_ { 0 };
    std::chrono::milliseconds idleLimit_ { 0 };
    std::chrono::steady_clock::time_point idleDeadline_ {};
    bool idleWatched_ { false };
    std::int64_t uploadedBytes_ { 0 };
};

} // namespace quix
