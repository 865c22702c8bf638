#include "fake-gateway/FakeGateway.h"

#include "fake-gateway/GatewayConnection.h"
#include "fake-gateway/GatewayState.h"
#include "Values/AgentError.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quix::fakegateway {

namespace {

// Connections served at once; more are accepted and closed at once, so that a
// runaway client cannot make the gateway start threads without bound.
constexpr std::size_t maxLiveConnections = 64;
constexpr int reapIntervalMs = 500;

} // namespace

FakeGateway::FakeGateway()
    : state_(std::make_unique<GatewayState>())
{
}

FakeGateway::FakeGateway(Scenario scenario)
    : FakeGateway()
{
    state_->loadScenario(std::move(scenario));
}

FakeGateway::~FakeGateway()
{
    stop();
}

void FakeGateway::start()
{
    start(Options {});
}

void FakeGateway::start(Options options)
{
    if (running_ || state_->isStopping())
        throw AgentError("gateway_started", "A gateway starts only once");
    auto failure = [&](int error) {
        return AgentError("gateway_unavailable",
            "Cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + std::strerror(error));
    };

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw failure(errno);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only, never another address
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        ::close(fd);
        throw failure(error);
    }

    listenFD_ = fd;
    port_ = ntohs(address.sin_port);
    options_ = std::move(options);
    state_->setLog(options_.log);
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void FakeGateway::stop()
{
    state_->stop();
    if (acceptThread_.joinable())
        acceptThread_.join();
    reapFinished(true);
    if (listenFD_ >= 0) {
        ::close(listenFD_);
        listenFD_ = -1;
    }
    running_ = false;
}

bool FakeGateway::isRunning() const
{
    return running_;
}

std::uint16_t FakeGateway::port() const
{
    return port_;
}

std::string FakeGateway::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeGateway::url(std::string_view path) const
{
    return baseURL() + std::string(path);
}

void FakeGateway::acceptLoop()
{
    pollfd fds[2] = {
        { .fd = listenFD_, .events = POLLIN, .revents = 0 },
        { .fd = state_->stopFD(), .events = POLLIN, .revents = 0 },
    };
    while (true) {
        int ready = poll(fds, 2, reapIntervalMs);
        if (fds[1].revents != 0)
            return;
        reapFinished(false);
        if (ready <= 0 || fds[0].revents == 0)
            continue;
        int fd = accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The client gave up before the accept, or the process is out of
            // descriptors: the latter would keep the socket readable, so pause.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                (void)state_->sleep(std::chrono::milliseconds(reapIntervalMs));
            continue;
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (options_.sendBufferBytes) {
            int size = *options_.sendBufferBytes;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
        auto number = state_->connectionOpened();

        std::lock_guard lock(threadsMutex_);
        if (connections_.size() >= maxLiveConnections) {
            state_->log("connection " + std::to_string(number) + ": refused, too many connections");
            ::close(fd);
            state_->connectionClosed();
            continue;
        }
        auto& slot = connections_.emplace_back();
        GatewayConnection::Timeouts timeouts { options_.idleTimeout, options_.ioTimeout };
        try {
            slot.thread = std::thread([this, fd, number, timeouts, &slot] {
                GatewayConnection(*state_, fd, number, timeouts).run();
                slot.finished = true;
            });
        } catch (const std::system_error& error) {
            // No thread for it: the client sees the connection close.
            state_->log("connection " + std::to_string(number) + ": no thread: " + error.what());
            connections_.pop_back();
            ::close(fd);
            state_->connectionClosed();
        }
    }
}

void FakeGateway::reapFinished(bool all)
{
    std::list<ConnectionThread> done;
    {
        std::lock_guard lock(threadsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (all || it->finished)
                done.splice(done.end(), connections_, it);
            it = next;
        }
    }
    for (auto& connection : done)
        connection.thread.join();
}

void FakeGateway::loadScenario(Scenario scenario)
{
    state_->loadScenario(std::move(scenario));
}

void FakeGateway::addRoute(Route route)
{
    state_->addRoute(std::move(route));
}

void FakeGateway::enqueue(Reply reply)
{
    Route route;
    route.replies.push_back(std::move(reply));
    state_->addRoute(std::move(route));
}

void FakeGateway::setModels(std::vector<ModelEntry> models)
{
    state_->setModels(std::move(models));
}

void FakeGateway::release(const std::string& name, std::int64_t count)
{
    state_->release(name, count);
}

bool FakeGateway::waitForStalls(const std::string& name, std::int64_t count, std::chrono::milliseconds timeout) const
{
    return state_->waitForStalls(name, count, timeout);
}

std::optional<FloodReport> FakeGateway::waitForBlocked(const std::string& name, std::chrono::milliseconds timeout) const
{
    return state_->waitForFlood(name, false, timeout);
}

std::optional<FloodReport> FakeGateway::waitForFlood(const std::string& name, std::chrono::milliseconds timeout) const
{
    return state_->waitForFlood(name, true, timeout);
}

std::vector<RecordedRequest> FakeGateway::requests() const
{
    return state_->requests();
}

std::int64_t FakeGateway::requestCount() const
{
    return state_->requestCount();
}

bool FakeGateway::waitForRequests(std::int64_t count, std::chrono::milliseconds timeout) const
{
    return state_->waitForRequests(count, timeout);
}

std::int64_t FakeGateway::replyCount() const
{
    return state_->replyCount();
}

bool FakeGateway::waitForReplies(std::int64_t count, std::chrono::milliseconds timeout) const
{
    return state_->waitForReplies(count, timeout);
}

std::int64_t FakeGateway::connectionCount() const
{
    return state_->connectionCount();
}

std::int64_t FakeGateway::openConnectionCount() const
{
    return state_->openConnectionCount();
}

bool FakeGateway::waitForClosedConnections(std::int64_t count, std::chrono::milliseconds timeout) const
{
    return state_->waitForClosedConnections(count, timeout);
}

} // namespace quix::fakegateway
