#pragma once

// The one thread that drives every HTTP exchange of the process through a
// libcurl multi handle. HTTPStream.h explains the arrangement; this is its
// machinery, used only by the transport's own files.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

typedef void CURL;
typedef void CURLM;
typedef void CURLSH;

namespace quix {

class HTTPStream;

namespace detail {

class HTTPTransferLoop;

// What an HTTPSession stands for: a libcurl share handle holding one
// connection cache. The share handle is created, used and cleaned up only on
// the transfer thread, so it needs no lock of libcurl's; the counters are
// read by other threads under `lock`.
struct HTTPSessionState {
    explicit HTTPSessionState(std::shared_ptr<HTTPTransferLoop> loop);
    ~HTTPSessionState();

    std::shared_ptr<HTTPTransferLoop> loop;
    mutable std::mutex lock;
    bool invalidated { false };
    std::int64_t running { 0 };
    // Transfer thread only.
    CURLSH* share { nullptr };
};

class HTTPTransferLoop {
public:
    using Block = std::function<void()>;

    // The process's transfer thread, started on first use.
    [[nodiscard]] static const std::shared_ptr<HTTPTransferLoop>& shared();

    HTTPTransferLoop();
    // Joins the thread; transfers still running are dropped unfinished.
    ~HTTPTransferLoop();

    HTTPTransferLoop(const HTTPTransferLoop&) = delete;
    HTTPTransferLoop& operator=(const HTTPTransferLoop&) = delete;

    // Runs `block` on the transfer thread, after the blocks posted before it.
    // Safe from any thread.
    void post(Block block);
    // Runs `block` on the transfer thread once `delay` has passed.
    void postAfter(std::chrono::milliseconds delay, Block block);
    [[nodiscard]] bool isCurrent() const;

    // Transfer thread only. Adds a configured easy handle for `stream` on
    // `session`; its completion calls HTTPStream::didComplete.
    void start(std::shared_ptr<HTTPStream> stream, CURL* easy, std::shared_ptr<HTTPSessionState> session);
    // Transfer thread only. Removes the stream's transfer and completes it as
    // cancelled; false when it was not running.
    bool cancel(const HTTPStream* stream);
    // Transfer thread only. The number of the thread's current pass over its
    // transfers; what libcurl reads in one pass is one network delivery.
    [[nodiscard]] std::uint64_t pass() const { return pass_; }
    // Transfer thread only. The stream received body bytes in this pass; its
    // delivery runs once the pass has read everything there was to read.
    void noteArrival(std::weak_ptr<HTTPStream> stream);
    // Transfer thread only. The share handle of a session, made on first use.
    CURLSH* shareOf(HTTPSessionState& session);
    // Transfer thread only. Closes the session's connections when it is
    // invalidated and no transfer runs on it any more.
    void closeIfFinished(HTTPSessionState& session);

private:
    struct Transfer {
        std::shared_ptr<HTTPStream> stream;
        std::shared_ptr<HTTPSessionState> session;
    };

    void run();
    void finish(CURL* easy, std::exception_ptr error);
    // Fails every transfer whose idle deadline has passed, as timed out, and
    // returns the nearest deadline still to come.
    std::optional<std::chrono::steady_clock::time_point> endIdleTransfers();

    CURLM* multi_ { nullptr };
    mutable std::mutex lock_;
    std::deque<Block> blocks_;
    std::multimap<std::chrono::steady_clock::time_point, Block> timers_;
    bool stopping_ { false };
    // Transfer thread only.
    std::map<CURL*, Transfer> transfers_;
    std::uint64_t pass_ { 0 };
    std::vector<std::weak_ptr<HTTPStream>> arrivals_;
    std::thread thread_;
};

} // namespace detail
} // namespace quix
