#include "Tools/MCP/StdioMCP.h"

#include "Tools/MCP/MCPMessages.h"
#include "Tools/MCP/MCPWriteQueue.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/detail/Suspension.h"
#include "Files/FileDescriptor.h"
#include "Values/AgentError.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quix {

namespace {

void makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::exception_ptr failure(const char* code, const char* message)
{
    return std::make_exception_ptr(AgentError(code, message));
}

double uptimeSeconds()
{
    return std::chrono::duration<double>(uptimeNow()).count();
}

} // namespace

// What the reader thread owns: the read ends of the child's standard output
// and standard error, and the descriptor that wakes it to stop.
struct StdioMCP::Reader {
    Reader(FileDescriptor output, FileDescriptor errors)
        : output(std::move(output))
        , errors(std::move(errors))
        , wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    void stop()
    {
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
    }

    void run(std::weak_ptr<StdioMCP> weakConnection)
    {
        pthread_setname_np(pthread_self(), "quix.mcp.read");
        std::string chunk(readLimit, '\0');
        while (!stopping) {
            pollfd fds[3] = { { wake.get(), POLLIN, 0 }, { output.get(), POLLIN, 0 }, { errors.get(), POLLIN, 0 } };
            if (::poll(fds, 3, -1) < 0)
                continue;
            if (stopping)
                return;
            if (errors && fds[2].revents != 0)
                discardErrors(chunk);
            if (!output || fds[1].revents == 0)
                continue;

            const ssize_t count = ::read(output.get(), chunk.data(), chunk.size());
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            auto connection = weakConnection.lock();
            if (!connection)
                return;
            if (count > 0) {
                connection->receive(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
                continue;
            }
            output.reset();
            if (count == 0)
                connection->fail(failure("mcp_closed", "MCP server disconnected; an in-flight invocation may have completed remotely"));
            else
                connection->fail(failure("mcp_read", "MCP output interrupted; invocation outcome may be unknown"));
            return;
        }
    }

    // The server's standard error is drained so that it never blocks on a
    // full pipe, and dropped.
    void discardErrors(std::string& chunk)
    {
        const ssize_t count = ::read(errors.get(), chunk.data(), chunk.size());
        if (count > 0 || (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            return;
        errors.reset();
    }

    FileDescriptor output;
    FileDescriptor errors;
    FileDescriptor wake;
    std::atomic<bool> stopping { false };
};

std::shared_ptr<StdioMCP> StdioMCP::start(asio::any_io_executor executor, std::string executable,
    std::vector<std::string> arguments, std::filesystem::path workingDirectory, ManagedChild::Environment environment,
    std::chrono::seconds timeout, std::shared_ptr<Clock> clock)
{
    auto child = std::make_unique<ManagedChild>(std::move(executable), std::move(arguments), std::move(workingDirectory),
        std::move(environment));
    auto connection = std::make_shared<StdioMCP>(Key {}, std::move(executor), std::move(child), timeout, std::move(clock));
    connection->startReader();
    return connection;
}

StdioMCP::StdioMCP(Key, asio::any_io_executor executor, std::unique_ptr<ManagedChild> child, std::chrono::seconds timeout,
    std::shared_ptr<Clock> clock)
    : executor_(std::move(executor))
    , child_(std::move(child))
    , clock_(std::move(clock))
    , timeout_(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout))
{
}

void StdioMCP::startReader()
{
    // The write queue takes its own descriptor of the child's standard input
    // and the child's copy is closed, so that closing the queue is what lets
    // the server read end of file.
    std::weak_ptr<StdioMCP> weakSelf = weak_from_this();
    const int input = ::fcntl(child_->inputDescriptor(), F_DUPFD_CLOEXEC, 0);
    child_->closeInput();
    writer_ = std::make_unique<MCPWriteQueue>(input, [weakSelf] {
        if (auto connection = weakSelf.lock())
            connection->fail(failure("mcp_backpressure", "MCP output queue exceeded its limit or disconnected; invocation outcome may be unknown. No replay attempted."));
    });

    FileDescriptor output = child_->takeOutput();
    FileDescriptor errors = child_->takeErrors();
    makeNonBlocking(output.get());
    makeNonBlocking(errors.get());
    reader_ = std::make_shared<Reader>(std::move(output), std::move(errors));
    readerThread_ = std::thread([reader = reader_, weakSelf] { reader->run(weakSelf); });
}

void StdioMCP::stopReader()
{
    if (reader_)
        reader_->stop();
}

StdioMCP::~StdioMCP()
{
    if (writer_)
        writer_->close();
    stopReader();
    if (readerThread_.joinable()) {
        // The last reference may go on the reader thread itself, right after
        // it handled a line; the thread then ends on its own.
        if (readerThread_.get_id() == std::this_thread::get_id())
            readerThread_.detach();
        else
            readerThread_.join();
    }
    child_->stop(ManagedChild::CloseInput::Yes);
}

// --- the operations ------------------------------------------------------------

asio::awaitable<JSON> StdioMCP::request(std::string method, JSON params)
{
    auto self = shared_from_this();
    // Cancelled before anything was handed to the server: it did not run.
    if (co_await isCancelled())
        throw CancelledBeforeSending();
    const std::string id = MCPMessages::newRequestID();
    const JSON frame = MCPMessages::request(id, method, std::move(params));
    auto outcome = std::make_shared<Outcome>();
    const detail::Park park = [this, id, frame, outcome](detail::WaiterPtr waiter) {
        admit(id, frame, outcome, std::move(waiter));
    };
    const detail::Unpark unpark = [this, id](const detail::WaiterPtr&) { return withdraw(id); };
    try {
        co_await detail::suspend(park, unpark);
    } catch (const Cancelled&) {
        if (!outcome->admitted || outcome->unsent)
            throw CancelledBeforeSending();
        throw;
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->result);
}

asio::awaitable<void> StdioMCP::notify(std::string method, JSON params)
{
    auto self = shared_from_this();
    co_await checkCancellation();
    send(MCPMessages::notification(method, std::move(params)));
}

asio::awaitable<void> StdioMCP::close()
{
    auto self = shared_from_this();
    fail(failure("mcp_closed", "MCP connection closed"));
    stopReader();
    co_return;
}

asio::awaitable<bool> StdioMCP::isOpen()
{
    std::lock_guard guard(lock_);
    co_return !closed_;
}

asio::awaitable<std::int64_t> StdioMCP::catalogChanges()
{
    std::lock_guard guard(lock_);
    co_return catalogChanges_;
}

std::size_t StdioMCP::pendingCount() const
{
    std::lock_guard guard(lock_);
    return pending_.size();
}

// --- the request table ---------------------------------------------------------

void StdioMCP::admit(std::string id, const JSON& frame, std::shared_ptr<Outcome> outcome,
    std::shared_ptr<detail::Waiter> waiter)
{
    auto self = shared_from_this();
    outcome->admitted = true;
    bool admitted = false;
    std::exception_ptr sendFailure;
    {
        // A cancellation withdraws under this lock too, so it finds the
        // request either not registered yet or registered with its frame's
        // ticket: never queued with the ticket still unknown.
        std::lock_guard admitting(admitLock_);
        {
            std::lock_guard guard(lock_);
            if (!closed_ && pending_.size() < pendingLimit) {
                pending_.emplace(id, Pending { .waiter = std::move(waiter), .outcome = outcome, .timer = {}, .ticket = {} });
                admitted = true;
            }
        }
        if (admitted) {
            // Nothing of the caller's is touched after this: the answer may
            // come at once.
            const std::optional<MCPWriteQueue::Ticket> ticket = queue(frame, sendFailure);
            std::lock_guard guard(lock_);
            if (auto found = pending_.find(id); found != pending_.end())
                found->second.ticket = ticket;
        }
    }
    if (!admitted) {
        outcome->error = failure("mcp_unavailable", "MCP connection unavailable");
        waiter->resume({});
        return;
    }
    if (sendFailure)
        fail(sendFailure);

    TaskHandle timer = spawnTask(executor_, expire(weak_from_this(), id, clock_, timeout_), "mcp.request.timeout");
    bool stillPending = false;
    {
        std::lock_guard guard(lock_);
        if (auto found = pending_.find(id); found != pending_.end()) {
            found->second.timer = timer;
            stillPending = true;
        }
    }
    if (!stillPending)
        timer.cancel();
}

asio::awaitable<void> StdioMCP::expire(std::weak_ptr<StdioMCP> connection, std::string id, std::shared_ptr<Clock> clock,
    std::chrono::nanoseconds timeout)
{
    co_await clock->sleepFor(timeout);
    if (auto alive = connection.lock())
        alive->abandon(id, std::make_exception_ptr(MCPMessages::timeoutError()));
}

std::optional<StdioMCP::Pending> StdioMCP::take(const std::string& id)
{
    std::lock_guard guard(lock_);
    auto found = pending_.find(id);
    if (found == pending_.end())
        return std::nullopt;
    Pending entry = std::move(found->second);
    pending_.erase(found);
    return entry;
}

void StdioMCP::complete(const std::string& id, std::optional<JSON> result, std::exception_ptr error)
{
    auto entry = take(id);
    if (!entry)
        return;
    entry->timer.cancel();
    entry->outcome->result = std::move(result);
    entry->outcome->error = std::move(error);
    entry->waiter->resume({});
}

void StdioMCP::abandon(const std::string& id, std::exception_ptr error)
{
    auto entry = take(id);
    if (!entry)
        return;
    entry->timer.cancel();
    send(MCPMessages::cancellation(id));
    entry->outcome->error = std::move(error);
    entry->waiter->resume({});
}

bool StdioMCP::withdraw(const std::string& id)
{
    std::optional<Pending> entry;
    bool unsent = false;
    {
        std::lock_guard admitting(admitLock_);
        entry = take(id);
        if (!entry)
            return false;
        unsent = entry->ticket && writer_->withdraw(*entry->ticket);
    }
    entry->timer.cancel();
    if (unsent) {
        // The server never saw it: there is nothing to tell it.
        entry->outcome->unsent = true;
        return true;
    }
    (void)send(MCPMessages::cancellation(id));
    return true;
}

// --- the wire ------------------------------------------------------------------

std::optional<MCPWriteQueue::Ticket> StdioMCP::send(const JSON& frame)
{
    std::exception_ptr sendFailure;
    const std::optional<MCPWriteQueue::Ticket> ticket = queue(frame, sendFailure);
    if (sendFailure)
        fail(sendFailure);
    return ticket;
}

std::optional<MCPWriteQueue::Ticket> StdioMCP::queue(const JSON& frame, std::exception_ptr& sendFailure)
{
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return std::nullopt;
    }
    std::string bytes;
    try {
        bytes = JSON::encodedData(frame);
    } catch (...) {
        sendFailure = std::current_exception();
        return std::nullopt;
    }
    bytes.push_back('\n');
    std::optional<MCPWriteQueue::Ticket> ticket = writer_->enqueueWithdrawable(std::move(bytes));
    if (!ticket)
        sendFailure = failure("mcp_backpressure", "MCP outbound queue exceeded its byte/frame limit; invocation outcome may be unknown. No replay attempted.");
    return ticket;
}

void StdioMCP::receive(std::string_view data)
{
    buffer_.append(data);
    std::size_t start = 0;
    while (true) {
        {
            std::lock_guard guard(lock_);
            if (closed_) {
                buffer_.clear();
                scanned_ = 0;
                return;
            }
        }
        const std::size_t newline = buffer_.find('\n', std::max(start, scanned_));
        if (newline == std::string::npos)
            break;
        if (newline - start > lineLimit) {
            fail(failure("mcp_limit", "MCP response frame too large"));
            return;
        }
        const std::string line = buffer_.substr(start, newline - start);
        start = newline + 1;
        scanned_ = start;
        handleLine(line);
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    if (buffer_.size() > lineLimit)
        fail(failure("mcp_limit", "MCP response frame too large"));
}

void StdioMCP::handleLine(std::string_view line)
{
    JSON message;
    try {
        message = JSON::parse(line);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    if (!JSON::isObject(message) || JSON::stringValue(JSON::member(message, "jsonrpc")) != "2.0") {
        fail(failure("mcp_protocol", "Invalid MCP JSON-RPC response"));
        return;
    }
    const auto& members = *message.objectIfAny();
    const JSON* id = members.find("id");
    if (const auto method = JSON::stringValue(JSON::member(message, "method"))) {
        if (id && !JSON::isNull(*id)) {
            handleServerRequest(message, *id);
            return;
        }
        if (*method == "notifications/tools/list_changed") {
            std::lock_guard guard(lock_);
            catalogChanges_ += 1;
        }
        return;
    }

    // A response. The server must echo our string ids; anything else cannot
    // be matched and is ignored.
    const auto* responseID = id ? id->stringIfAny() : nullptr;
    if (!responseID)
        return;
    const JSON& error = JSON::member(message, "error");
    if (!JSON::isNull(error)) {
        complete(*responseID, std::nullopt, std::make_exception_ptr(MCPMessages::remoteError(error)));
        return;
    }
    if (const JSON* result = members.find("result")) {
        complete(*responseID, *result, nullptr);
        return;
    }
    fail(failure("mcp_protocol", "MCP response lacks result or error"));
}

void StdioMCP::handleServerRequest(const JSON& message, const JSON& id)
{
    bool flooded = false;
    {
        std::lock_guard guard(lock_);
        const double now = uptimeSeconds();
        if (now - serverRequestWindow_ >= 1) {
            serverRequestWindow_ = now;
            serverRequests_ = 0;
        }
        serverRequests_ += 1;
        flooded = serverRequests_ > serverRequestLimit;
    }
    if (flooded) {
        fail(failure("mcp_server_flood", "MCP server exceeded 64 client-directed requests per second; invocation outcome may be unknown. No replay attempted."));
        return;
    }
    // No server request is ever carried out: a ping is answered, everything
    // else is declined.
    if (JSON::stringValue(JSON::member(message, "method")) == "ping")
        send(MCPMessages::pingReply(id));
    else
        send(MCPMessages::unsupportedReply(id));
}

void StdioMCP::fail(std::exception_ptr error)
{
    std::map<std::string, Pending> taken;
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return;
        closed_ = true;
        taken.swap(pending_);
    }
    writer_->close();
    stopReader();
    for (auto& [id, entry] : taken) {
        entry.timer.cancel();
        entry.outcome->error = error;
        entry.waiter->resume({});
    }
    child_->stop(ManagedChild::CloseInput::No);
}

} // namespace quix
