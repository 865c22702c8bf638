#include "fake-gateway/GatewayState.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace quix::fakegateway {

namespace {

constexpr std::size_t maxRecordedRequests = 10'000;

} // namespace

GatewayState::GatewayState()
{
    stopFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFD_ < 0)
        throw std::runtime_error("cannot create the fake gateway's stop signal");
}

GatewayState::~GatewayState()
{
    close(stopFD_);
}

void GatewayState::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of an overflow that never comes.
    [[maybe_unused]] auto written = write(stopFD_, &one, sizeof one);
    changed_.notify_all();
}

bool GatewayState::isStopping() const
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

// Set before any connection thread starts, so the threads read it unlocked.
void GatewayState::setLog(std::function<void(const std::string&)> log)
{
    log_ = std::move(log);
}

void GatewayState::log(const std::string& line) const
{
    if (log_)
        log_(line);
}

void GatewayState::loadScenario(Scenario scenario)
{
    std::lock_guard lock(mutex_);
    routes_.clear();
    for (auto& route : scenario.routes)
        routes_.push_back({ std::move(route), 0 });
    models_ = std::move(scenario.models);
}

void GatewayState::addRoute(Route route)
{
    std::lock_guard lock(mutex_);
    routes_.push_back({ std::move(route), 0 });
}

void GatewayState::setModels(std::vector<ModelEntry> models)
{
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
}

Reply GatewayState::replyFor(const RecordedRequest& request)
{
    std::lock_guard lock(mutex_);
    for (auto& state : routes_) {
        const auto& replies = state.route.replies;
        bool hasNext = state.next < replies.size();
        bool repeats = state.route.repeatLast && !replies.empty();
        if ((!hasNext && !repeats) || !state.route.match.matches(request))
            continue;
        if (hasNext)
            return replies[state.next++];
        return replies.back();
    }
    if (request.method == "GET" && request.path == "/v1/models")
        return Reply::json(200, modelListBody(models_));
    if (request.method == "GET" && request.path == "/model/info")
        return Reply::json(200, modelInfoBody(models_));
    return Reply::error(404,
        ErrorBody { .message = "No scripted reply for " + request.method + " " + request.path,
            .type = "not_found_error",
            .param = std::nullopt,
            .code = "404" });
}

std::int64_t GatewayState::connectionOpened()
{
    std::lock_guard lock(mutex_);
    auto number = ++connectionCount_;
    changed_.notify_all();
    return number;
}

void GatewayState::connectionClosed()
{
    std::lock_guard lock(mutex_);
    ++closedConnectionCount_;
    changed_.notify_all();
}

void GatewayState::recordRequest(RecordedRequest request)
{
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (requests_.size() > maxRecordedRequests)
        requests_.pop_front();
    ++requestCount_;
    changed_.notify_all();
}

void GatewayState::replyFinished()
{
    std::lock_guard lock(mutex_);
    ++replyCount_;
    changed_.notify_all();
}

std::vector<RecordedRequest> GatewayState::requests() const
{
    std::lock_guard lock(mutex_);
    return { requests_.begin(), requests_.end() };
}

std::int64_t GatewayState::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requestCount_;
}

std::int64_t GatewayState::replyCount() const
{
    std::lock_guard lock(mutex_);
    return replyCount_;
}

std::int64_t GatewayState::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return connectionCount_;
}

std::int64_t GatewayState::openConnectionCount() const
{
    std::lock_guard lock(mutex_);
    return connectionCount_ - closedConnectionCount_;
}

bool GatewayState::waitForRequests(std::int64_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(timeout, [&] { return requestCount_ >= count; });
}

bool GatewayState::waitForReplies(std::int64_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(timeout, [&] { return replyCount_ >= count; });
}

bool GatewayState::waitForClosedConnections(std::int64_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(timeout, [&] { return closedConnectionCount_ >= count; });
}

bool GatewayState::sleep(std::chrono::milliseconds duration) const
{
    pollfd stop { .fd = stopFD_, .events = POLLIN, .revents = 0 };
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        int ready = poll(&stop, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return false;
    }
}

GatewayState::StallEnd GatewayState::stall(const std::string& name, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    ++stallsReached_[name];
    changed_.notify_all();
    bool woken = changed_.wait_for(lock, timeout, [&] { return stopping_ || releases_[name] > 0; });
    if (!woken)
        return StallEnd::TimedOut;
    if (stopping_)
        return StallEnd::Stopped;
    --releases_[name];
    return StallEnd::Released;
}

void GatewayState::release(const std::string& name, std::int64_t count)
{
    std::lock_guard lock(mutex_);
    releases_[name] += count;
    changed_.notify_all();
}

bool GatewayState::waitForStalls(const std::string& name, std::int64_t count, std::chrono::milliseconds timeout) const
{
    return waitFor(timeout, [&] {
        auto found = stallsReached_.find(name);
        return found != stallsReached_.end() && found->second >= count;
    });
}

void GatewayState::floodProgress(const FloodReport& report)
{
    std::lock_guard lock(mutex_);
    floods_[report.name] = report;
    changed_.notify_all();
}

std::optional<FloodReport> GatewayState::waitForFlood(const std::string& name, bool untilFinished,
    std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    const FloodReport* found = nullptr;
    bool ready = changed_.wait_for(lock, timeout, [&] {
        auto at = floods_.find(name);
        if (at == floods_.end())
            return false;
        found = &at->second;
        return found->finished || (!untilFinished && found->blocked);
    });
    if (!ready)
        return std::nullopt;
    return *found;
}

} // namespace quix::fakegateway
