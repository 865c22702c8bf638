#pragma once

// The application's connection to the host process of one project.
//
// The workspace keeps one supervisor per open project. It takes the
// project's writer lock, checks the bundled host and its manifest, starts
// the host through a HostTransport, completes the hello/ready handshake,
// carries commands and their replies, hands the host's events to its owner,
// and reports a lost or stopped host exactly once. Nothing it sends is ever
// sent twice: after an uncertain outcome the caller is told so, and a lost
// connection fails every waiting caller instead of replaying on the next one.
//
// Threads. Every operation and every field is the main actor's. The
// transport runs on its own queue and reaches the supervisor only through
// the inbox of its connection, whose deliveries carry the connection's id:
// events of an earlier connection are recognised and dropped. The timers
// (the handshake watchdog, the wait for a previous host's exit, the
// acknowledgment timers, the polls of stopAndWait) are tasks on the main
// actor sleeping on the continuous clock the environment gives, and hold
// the supervisor weakly.
//
// The files are split by concern: the connection and handshake here and in
// HostSupervisor.cpp, commands in +Commands, events and loss in +Events,
// stopping, the clock and display reads in +Stop.

#include "HostLink/HostContinuation.h"
#include "HostLink/HostError.h"
#include "HostLink/HostTransport.h"
#include "HostLink/WireValue.h"

#include "Platform/Foundation/Places.h"
#include "Platform/Foundation/Published.h"

#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {
class WorkerPool;
} // namespace quix

namespace quix::app {

class HostInbox;
class WorkspaceLock;

// Shared between a waiting caller and the supervisor: set when the caller's
// task is cancelled.
class HostCommandCancellation {
public:
    void cancel()
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    [[nodiscard]] bool isCancelled() const
    {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ { false };
};

class HostSupervisor : public std::enable_shared_from_this<HostSupervisor> {
public:
    // What the supervisor needs of the application.
    struct Environment {
        // Where the bundled host, its manifest and the resources are.
        Places places;
        // The event loop the transports' queues run on.
        asio::any_io_executor transportExecutor;
        // The continuous clock of the timers.
        Clock* clock { nullptr };
        // The clock of the transports' stop escalation; `clock` when none.
        Clock* transportClock { nullptr };
        // The application's version and build (none: "Unknown").
        std::string version;
        std::optional<std::string> build;
        // Whether the performance probe writes a benchmark file.
        bool benchmark { false };
        // Records a timing metric (the clock calibration's uncertainty).
        std::function<void(const std::string& name, double milliseconds)> recordMetric;
        // The system uptime in seconds, for the clock calibration.
        std::function<double()> uptimeSeconds;
        // The application's own environment, for the host's TMPDIR and HOME.
        std::function<std::optional<std::string>(const std::string&)> readEnvironment;
        // Runs the blocking steps of a launch (the state folder, the writer
        // lock, the bundle's checks) away from the main thread; they run in
        // place when there is none.
        WorkerPool* pool { nullptr };
    };

    // The application's environment: its places, its release identity's
    // version and build, and its performance probe. On the main actor.
    [[nodiscard]] static Environment applicationEnvironment(asio::any_io_executor transportExecutor, Clock& clock,
        WorkerPool& pool);

    using CommandSender = std::function<void(const WireObject& frame)>;
    using EventHandler = std::function<void(const WireObject& frame)>;

    static constexpr const char* engineName = QUIX_HOST_ENGINE_NAME;
    static constexpr const char* engineVersion = "1.0.0";
    static constexpr const char* engineDisplayName = "Quix Native";
    static constexpr std::size_t outstandingLimit = 32;
    static constexpr std::size_t queueLimit = 128;
    static constexpr std::chrono::seconds handshakeTimeout { 10 };
    static constexpr std::chrono::seconds exitWait { 8 };
    static constexpr std::chrono::seconds acknowledgmentTimeoutDefault { 30 };
    static constexpr std::chrono::seconds acknowledgmentTimeoutMCP { 315 };
    static constexpr std::chrono::milliseconds stopPollInterval { 20 };
    static constexpr int stopPollLimit = 300;

    // Made on the main actor. The application passes neither a command
    // sender nor an acknowledgment timeout; tests may replace the transport
    // as the writer of commands and shorten the timers.
    static std::shared_ptr<HostSupervisor> make(Environment environment, CommandSender commandSender = {},
        std::optional<Clock::Duration> acknowledgmentTimeout = std::nullopt);
    ~HostSupervisor();

    HostSupervisor(const HostSupervisor&) = delete;
    HostSupervisor& operator=(const HostSupervisor&) = delete;

    // --- connection ---------------------------------------------------------

    // Starts the project's host (or joins the handshake under way) and
    // returns once it is ready. `cwd` is the project's folder, `state` its
    // state folder (created 0700), `toolsPATH` the PATH hosts get. Throws
    // HostError failure, the folder's creation error, or Cancelled.
    asio::awaitable<void> connect(std::filesystem::path cwd, std::filesystem::path state, std::string toolsPATH,
        HostTransport::CaptureConsumer capture);

    // --- commands -----------------------------------------------------------

    // Sends one command and returns its reply's result (a display transfer
    // read whole). Throws HostError failure or rejected, or Cancelled.
    asio::awaitable<WireValue> request(std::string method, std::optional<std::string> sessionID, WireObject params,
        std::string commandID);

    // Returns once the command is no longer outstanding: answered, or the
    // connection lost.
    asio::awaitable<void> waitForCommandSettlement(std::string commandID);

    // --- stopping, clock, display results ------------------------------------

    // Stops the host: queued commands fail, the transport shuts it down.
    void stop();
    // Stops the host and returns once its exit has been handled. Throws
    // HostError failure when it has not after 300 polls of 20 ms, or
    // Cancelled.
    asio::awaitable<void> stopAndWait();
    // Calibrates clockOffset with five "clock.sync" exchanges. Throws what a
    // failed exchange throws.
    asio::awaitable<void> syncClock();
    // One chunk of a display result, if the connection is still `expected`.
    asio::awaitable<WireValue> readDisplayChunk(std::string id, std::int64_t offset,
        std::optional<std::string> expectedConnection);

    // --- state for the application -------------------------------------------

    Published<std::string> status { std::string("Runtime stopped") };
    Published<bool> isReady { false };
    Published<bool> isBusy { false };

    [[nodiscard]] const std::optional<std::string>& epoch() const { return epoch_; }
    [[nodiscard]] bool supportsReadCancellation() const { return supportsReadCancellation_; }
    [[nodiscard]] bool supportsCodexAgents() const { return supportsCodexAgents_; }
    [[nodiscard]] double clockOffset() const { return clockOffset_; }
    [[nodiscard]] const std::optional<std::string>& connectionID() const { return connectionID_; }
    [[nodiscard]] bool hasTransport() const { return transport_ != nullptr; }
    [[nodiscard]] bool isClosing() const { return closing_; }
    [[nodiscard]] bool isLaunching() const { return launching_; }
    [[nodiscard]] std::size_t outstandingCount() const { return outstandingCommands_.size(); }
    [[nodiscard]] std::size_t queuedCount() const { return queuedRequests_.size(); }

    // Set by the owner before connect().
    EventHandler onEvent;
    std::function<void()> onLoss;
    // Called after each successful request (the application installs none).
    std::function<void(const std::string& method, const WireObject& params, const WireValue& result)> requestObserver;

    // Handles one event of a connection; the inbox's delivery calls it.
    void handleFrame(const TransportEvent& event, const std::string& connectionID);
    // Ends the connection's waiters with `message` and reports the loss once.
    void failConnection(const std::string& message);

private:
    struct QueuedRequest {
        std::string id;
        std::string method;
        std::shared_ptr<HostCommandCancellation> cancellation;
        WireObject frame;
        HostContinuation<WireValue> continuation;
    };
    struct DispatchedRead {
        std::shared_ptr<HostCommandCancellation> cancellation;
        WireObject frame;
    };

    HostSupervisor(Environment environment, CommandSender commandSender, std::optional<Clock::Duration> acknowledgmentTimeout);

    // What the blocking steps of a launch produce.
    struct LaunchChecks {
        std::shared_ptr<WorkspaceLock> lock;
        std::filesystem::path executable;
    };
    [[nodiscard]] static LaunchChecks checkLaunch(const Places& places, const std::filesystem::path& state);
    asio::awaitable<void> launch(std::filesystem::path cwd, std::filesystem::path state, std::string toolsPATH,
        HostTransport::CaptureConsumer capture);
    void failReadyWaiters(const std::exception_ptr& error);
    asio::awaitable<void> waitForHandshake();
    void armHandshakeWatchdog(HostContinuation<Nothing> continuation);
    void handshakeTimedOut(const std::shared_ptr<HostTransport>& transport);
    void resumeExitWaiters();
    void handleReady(const WireObject& frame);
    static void deliver(std::weak_ptr<HostSupervisor> weak, std::vector<TransportEvent> events, std::string connectionID);

    asio::awaitable<WireValue> requestFrame(std::string method, std::optional<std::string> sessionID, WireObject params,
        std::string commandID);
    void pumpQueue();
    void dispatch(QueuedRequest request);
    void handleReply(const std::string& commandID, const WireObject& frame);
    void settleCommand(const std::string& commandID);
    void cancelCommand(const std::string& commandID, const std::shared_ptr<HostCommandCancellation>& cancellation);
    void acknowledgmentExpired(const std::string& commandID);
    void armAcknowledgment(const std::string& commandID, Clock::Duration timeout);
    void acknowledgmentsDue();
    void stopAcknowledgments();
    void writeCommand(const WireObject& frame);
    asio::awaitable<WireValue> readDisplayTransfer(WireValue descriptor, std::optional<std::string> connection);

    static asio::awaitable<void> sleepThen(std::weak_ptr<HostSupervisor> weak, Clock* clock, Clock::Duration delay,
        std::function<void(HostSupervisor&)> action);
    TaskHandle startTimer(Clock::Duration delay, std::function<void(HostSupervisor&)> action, const char* name);

    Environment environment_;
    std::optional<std::string> epoch_;
    bool supportsReadCancellation_ { false };
    bool supportsCodexAgents_ { false };
    std::map<std::string, DispatchedRead> dispatchedReads_;
    std::shared_ptr<HostTransport> transport_;
    std::shared_ptr<HostInbox> inbox_;
    std::optional<std::string> connectionID_;
    std::shared_ptr<WorkspaceLock> ownership_;
    std::map<std::string, HostContinuation<WireValue>> replies_;
    std::set<std::string> outstandingCommands_;
    std::map<std::string, std::vector<HostContinuation<Nothing>>> commandSettlements_;
    // The acknowledgment deadline of each written command that has one. One
    // sleeper serves them all (see +Commands).
    std::map<std::string, Clock::TimePoint> replyTimeouts_;
    TaskHandle acknowledgmentSleeper_;
    std::optional<Clock::TimePoint> sleeperDeadline_;
    std::deque<QueuedRequest> queuedRequests_;
    std::vector<HostContinuation<Nothing>> readyWaiters_;
    std::vector<HostContinuation<bool>> exitWaiters_;
    int stopsAwaited_ { 0 };
    TaskHandle handshakeWatchdog_;
    bool closing_ { false };
    // A launch is between its start and its transport: its blocking checks
    // run meanwhile, and a connect that comes then joins it.
    bool launching_ { false };
    // Counts stop() calls, so that a launch can tell a stop came while its
    // checks ran.
    std::uint64_t stopCount_ { 0 };
    bool lossReported_ { false };
    double clockOffset_ { 0 };
    const CommandSender commandSender_;
    const std::optional<Clock::Duration> acknowledgmentTimeout_;
};

} // namespace quix::app
