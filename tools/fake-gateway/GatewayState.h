#pragma once

// What the fake gateway's threads share: the script, the records, the stall
// and flood bookkeeping and the stop signal. One mutex guards it all and one
// condition variable tells every waiter that something changed; the stop
// signal is also an eventfd, so that socket waits can poll it next to their
// socket. Internal to the fake gateway.

#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/RecordedRequest.h"
#include "fake-gateway/Reply.h"
#include "fake-gateway/Scenario.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quix::fakegateway {

class GatewayState {
public:
    GatewayState();
    ~GatewayState();
    GatewayState(const GatewayState&) = delete;
    GatewayState& operator=(const GatewayState&) = delete;

    // Readable once the gateway stops; never read, so it stays readable.
    [[nodiscard]] int stopFD() const { return stopFD_; }
    void stop();
    [[nodiscard]] bool isStopping() const;

    void setLog(std::function<void(const std::string&)> log);
    void log(const std::string& line) const;

    // Script.
    void loadScenario(Scenario scenario);
    void addRoute(Route route);
    void setModels(std::vector<ModelEntry> models);
    // The reply for a request: the next reply of the first matching route
    // that has one, else a model list, else a 404 error body.
    [[nodiscard]] Reply replyFor(const RecordedRequest& request);

    // Records.
    [[nodiscard]] std::int64_t connectionOpened();
    void connectionClosed();
    void recordRequest(RecordedRequest request);
    void replyFinished();
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::int64_t requestCount() const;
    [[nodiscard]] std::int64_t replyCount() const;
    [[nodiscard]] std::int64_t connectionCount() const;
    [[nodiscard]] std::int64_t openConnectionCount() const;
    [[nodiscard]] bool waitForRequests(std::int64_t count, std::chrono::milliseconds timeout) const;
    [[nodiscard]] bool waitForReplies(std::int64_t count, std::chrono::milliseconds timeout) const;
    [[nodiscard]] bool waitForClosedConnections(std::int64_t count, std::chrono::milliseconds timeout) const;

    // Pauses; false when the gateway stopped meanwhile.
    [[nodiscard]] bool sleep(std::chrono::milliseconds duration) const;

    // Stalls.
    enum class StallEnd { Released, TimedOut, Stopped };
    [[nodiscard]] StallEnd stall(const std::string& name, std::chrono::milliseconds timeout);
    void release(const std::string& name, std::int64_t count);
    [[nodiscard]] bool waitForStalls(const std::string& name, std::int64_t count,
        std::chrono::milliseconds timeout) const;

    // Floods.
    void floodProgress(const FloodReport& report);
    [[nodiscard]] std::optional<FloodReport> waitForFlood(const std::string& name, bool untilFinished,
        std::chrono::milliseconds timeout) const;

private:
    struct RouteState {
        Route route;
        std::size_t next { 0 };
    };

    template<typename Predicate>
    bool waitFor(std::chrono::milliseconds timeout, Predicate predicate) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, predicate);
    }

    int stopFD_ { -1 };
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ { false };
    std::function<void(const std::string&)> log_;

    std::vector<RouteState> routes_;
    std::vector<ModelEntry> models_;

    std::deque<RecordedRequest> requests_;
    std::int64_t requestCount_ { 0 };
    std::int64_t replyCount_ { 0 };
    std::int64_t connectionCount_ { 0 };
    std::int64_t closedConnectionCount_ { 0 };

    std::map<std::string, std::int64_t> releases_;
    std::map<std::string, std::int64_t> stallsReached_;
    std::map<std::string, FloodReport> floods_;
};

} // namespace quix::fakegateway
