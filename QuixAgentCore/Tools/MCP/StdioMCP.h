#pragma once

// An MCP connection over the standard input and output of a child process:
// JSON-RPC 2.0, one canonical JSON object per line.
//
// The connection owns the server process (ManagedChild), the bounded queue
// that writes to its standard input (MCPWriteQueue), the table of requests
// waiting for their responses, and the reader of its output. It answers the
// only requests a server may send to the client (a ping gets an empty
// result, anything else JSON-RPC error -32601; nothing is ever executed) and
// counts catalog-change notifications.
//
// Requests end one by one: by their response, by their time limit or by the
// caller's cancellation; the last two send exactly one
// "notifications/cancelled" for the request and leave the connection open.
// Anything wrong with the stream as a whole (end of output, a read error, a
// line that is not a JSON-RPC message, an oversized line, a flood of server
// requests, a frame the write queue refuses) fails the connection for good:
// every waiting request gets the same error, the child is stopped, and
// nothing is retried or replayed. The manager then starts a new connection.
//
// Threads. The child's standard output and standard error are read by one
// reader thread per connection that waits in poll() and reads at most
// 65,536 bytes at a time; the server's standard error is read and thrown
// away, never shown or logged. `buffer_` belongs to that thread. Everything
// else is guarded by `lock_`, and waiting callers are resumed only after the
// lock is released. The reader and the request timers hold the connection
// weakly, so a connection nobody references is torn down even while its
// child runs.

#include "Tools/MCP/MCPTransport.h"
#include "Tools/MCP/MCPWriteQueue.h"

#include "ChildProcess/ManagedChild.h"

#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quix {

namespace detail {
class Waiter;
} // namespace detail

class StdioMCP final : public MCPTransport, public std::enable_shared_from_this<StdioMCP> {
    struct Key { };

public:
    static constexpr std::size_t readLimit = 65'536;
    static constexpr std::size_t lineLimit = 4'194'304;
    static constexpr std::size_t pendingLimit = 32;
    static constexpr std::int64_t serverRequestLimit = 64;

    // Starts the server: `environment` is the complete environment of the
    // child (see ManagedChild::environment). Throws what starting the child
    // throws ("missing_executable", "process_group", or "command_failed" for
    // a failed launch); nothing is left running then. Timers of requests
    // run as tasks on `executor` and sleep on `clock`.
    [[nodiscard]] static std::shared_ptr<StdioMCP> start(asio::any_io_executor executor, std::string executable,
        std::vector<std::string> arguments, std::filesystem::path workingDirectory, ManagedChild::Environment environment,
        std::chrono::seconds timeout, std::shared_ptr<Clock> clock);

    StdioMCP(Key, asio::any_io_executor executor, std::unique_ptr<ManagedChild> child, std::chrono::seconds timeout,
        std::shared_ptr<Clock> clock);
    ~StdioMCP() override;

    StdioMCP(const StdioMCP&) = delete;
    StdioMCP& operator=(const StdioMCP&) = delete;

    asio::awaitable<JSON> request(std::string method, JSON params) override;
    asio::awaitable<void> notify(std::string method, JSON params) override;
    asio::awaitable<void> close() override;
    asio::awaitable<bool> isOpen() override;
    asio::awaitable<std::int64_t> catalogChanges() override;

    // Requests waiting for their responses.
    [[nodiscard]] std::size_t pendingCount() const;
    // The server process.
    [[nodiscard]] const ManagedChild& child() const { return *child_; }

private:
    struct Outcome {
        std::optional<JSON> result;
        std::exception_ptr error;
        // The request reached admit (it may have been sent).
        bool admitted { false };
        // Withdrawn from the write queue before any byte of it was written.
        bool unsent { false };
    };
    struct Pending {
        std::shared_ptr<detail::Waiter> waiter;
        std::shared_ptr<Outcome> outcome;
        TaskHandle timer;
        // The request's frame in the write queue, while it may be withdrawn.
        std::optional<MCPWriteQueue::Ticket> ticket;
    };
    struct Reader;

    void startReader();
    void stopReader();

    // Registers a request and sends it, or resolves it at once with
    // "mcp_unavailable". Takes its own copies: once the frame is sent, the
    // response may resume and end the caller before this returns.
    void admit(std::string id, const JSON& frame, std::shared_ptr<Outcome> outcome,
        std::shared_ptr<detail::Waiter> waiter);
    [[nodiscard]] std::optional<Pending> take(const std::string& id);
    // Resolves a pending request with its response.
    void complete(const std::string& id, std::optional<JSON> result, std::exception_ptr error);
    // Withdraws a pending request on its time-out: the server is told, the
    // caller gets `error`. Nothing happens when it is no longer pending.
    void abandon(const std::string& id, std::exception_ptr error);
    // Withdraws a pending request whose caller was cancelled; true when it
    // was still pending. A request whose frame was still waiting, unwritten,
    // in the write queue is taken out of it (and the server is told
    // nothing); otherwise the server is told that it was cancelled.
    bool withdraw(const std::string& id);

    // Queues `frame` for the server; its ticket in the write queue, none when
    // the connection is closed or failed. A frame the queue refuses fails the
    // connection.
    std::optional<MCPWriteQueue::Ticket> send(const JSON& frame);
    // send without failing the connection: the failure is handed back, for a
    // caller that must release its locks first.
    std::optional<MCPWriteQueue::Ticket> queue(const JSON& frame, std::exception_ptr& sendFailure);
    // The reader's work: `buffer_` and the lines in it.
    void receive(std::string_view data);
    void handleLine(std::string_view line);
    void handleServerRequest(const JSON& message, const JSON& id);
    // Closes the connection for good; idempotent.
    void fail(std::exception_ptr error);

    static asio::awaitable<void> expire(std::weak_ptr<StdioMCP> connection, std::string id,
        std::shared_ptr<Clock> clock, std::chrono::nanoseconds timeout);

    const asio::any_io_executor executor_;
    const std::unique_ptr<ManagedChild> child_;
    const std::shared_ptr<Clock> clock_;
    const std::chrono::nanoseconds timeout_;

    mutable std::mutex lock_;
    // Held while a request is registered and queued, and while one is
    // withdrawn; taken before lock_.
    std::mutex admitLock_;
    std::unique_ptr<MCPWriteQueue> writer_;
    double serverRequestWindow_ { 0 };
    std::int64_t serverRequests_ { 0 };
    std::map<std::string, Pending> pending_;
    bool closed_ { false };
    std::int64_t catalogChanges_ { 0 };

    // The reader thread only.
    std::string buffer_;
    std::size_t scanned_ { 0 };

    std::shared_ptr<Reader> reader_;
    std::thread readerThread_;
};

} // namespace quix
