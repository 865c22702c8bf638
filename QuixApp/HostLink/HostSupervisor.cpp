#include "HostLink/HostSupervisor.h"

#include "HostLink/HostInbox.h"

#include "Platform/Foundation/MainActor.h"
#include "Platform/Base/PlatformError.h"
#include "Platform/Base/WorkspaceLock.h"
#include "Shell/PerformanceProbe.h"
#include "Shell/ReleaseIdentity.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/WorkerPool.h"
#include "Values/AgentError.h"
#include "Values/RandomUUID.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace quix::app {

namespace {

constexpr const char* stoppingMessage = "Project host is stopping";
constexpr const char* previousHostMessage = "The previous project host did not exit. Try again.";
constexpr const char* resourcesMissingMessage = "Application resources are missing";
constexpr const char* bundleMessage =
    "The native host or its manifest is missing or incompatible. Reinstall this build.";
constexpr const char* handshakeMessage = "The native host did not complete its handshake";
constexpr const char* mismatchMessage = "Packaged native runtime version or capability mismatch";

// The manifest is a few dozen bytes; anything near this is not ours.
constexpr std::streamsize manifestLimit = 65'536;

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isCompatibleManifest(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string text;
    text.resize(static_cast<std::size_t>(manifestLimit) + 1);
    file.read(text.data(), manifestLimit + 1);
    if (file.gcount() > manifestLimit)
        return false;
    text.resize(static_cast<std::size_t>(file.gcount()));
    try {
        const WireObject manifest = readWireObject(text);
        const auto* engine = textMember(manifest, "engine");
        const auto* version = textMember(manifest, "engineVersion");
        const auto* majorValue = manifest.find("protocolMajor");
        const auto major = majorValue ? JSON::integerValue(*majorValue) : std::nullopt;
        return engine && *engine == HostSupervisor::engineName && version
            && *version == HostSupervisor::engineVersion && major && *major == 1;
    } catch (const AgentError&) {
        return false;
    }
}

} // namespace

HostSupervisor::Environment HostSupervisor::applicationEnvironment(asio::any_io_executor transportExecutor, Clock& clock,
    WorkerPool& pool)
{
    auto places = Places::current();
    const auto identity = ReleaseIdentity::loadBundle(places);
    Environment environment { std::move(places), std::move(transportExecutor), &clock, nullptr, identity.version,
        identity.build.empty() ? std::nullopt : std::optional<std::string>(identity.build),
        PerformanceProbe::shared().isActive(), {}, {}, {} };
    environment.recordMetric = [](const std::string& name, double milliseconds) {
        PerformanceProbe::shared().record(name, milliseconds);
    };
    environment.uptimeSeconds = [] { return std::chrono::duration<double>(uptimeNow()).count(); };
    environment.pool = &pool;
    return environment;
}

std::shared_ptr<HostSupervisor> HostSupervisor::make(Environment environment, CommandSender commandSender,
    std::optional<Clock::Duration> acknowledgmentTimeout)
{
    return std::shared_ptr<HostSupervisor>(
        new HostSupervisor(std::move(environment), std::move(commandSender), acknowledgmentTimeout));
}

HostSupervisor::HostSupervisor(Environment environment, CommandSender commandSender,
    std::optional<Clock::Duration> acknowledgmentTimeout)
    : environment_(std::move(environment))
    , commandSender_(std::move(commandSender))
    , acknowledgmentTimeout_(acknowledgmentTimeout)
{
}

HostSupervisor::~HostSupervisor()
{
    handshakeWatchdog_.cancel();
    acknowledgmentSleeper_.cancel();
}

// --- timers --------------------------------------------------------------------

asio::awaitable<void> HostSupervisor::sleepThen(std::weak_ptr<HostSupervisor> weak, Clock* clock,
    Clock::Duration delay, std::function<void(HostSupervisor&)> action)
{
    try {
        co_await clock->sleepFor(delay);
    } catch (const Cancelled&) {
        co_return;
    }
    if (auto self = weak.lock())
        action(*self);
}

TaskHandle HostSupervisor::startTimer(Clock::Duration delay, std::function<void(HostSupervisor&)> action,
    const char* name)
{
    return spawnTask(mainExecutor(), sleepThen(weak_from_this(), environment_.clock, delay, std::move(action)), name);
}

// --- connect -------------------------------------------------------------------

asio::awaitable<void> HostSupervisor::connect(std::filesystem::path cwd, std::filesystem::path state,
    std::string toolsPATH, HostTransport::CaptureConsumer capture)
{
    auto self = shared_from_this();
    if (*isReady)
        co_return;
    if (stopsAwaited_ > 0)
        throw HostError::failure(stoppingMessage);
    if (closing_) {
        if (!transport_)
            throw HostError::failure(stoppingMessage);
        // The previous host is still shutting down: wait for its exit, at
        // most eight seconds.
        HostContinuation<bool> exited;
        exitWaiters_.push_back(exited);
        auto timer = startTimer(exitWait, [](HostSupervisor& s) { s.resumeExitWaiters(); }, "HostSupervisor.exitWait");
        bool mayStart = false;
        try {
            std::function<void()> withdraw = [this, exited]() mutable {
                std::erase(exitWaiters_, exited);
                exited.fail(std::make_exception_ptr(Cancelled()));
            };
            mayStart = co_await exited.wait(std::move(withdraw));
        } catch (...) {
            timer.cancel();
            throw;
        }
        timer.cancel();
        if (*isReady)
            co_return;
        if (!mayStart || stopsAwaited_ > 0)
            throw HostError::failure(stoppingMessage);
        if (closing_)
            throw HostError::failure(previousHostMessage);
        if (!transport_ && !launching_)
            co_await launch(std::move(cwd), std::move(state), std::move(toolsPATH), std::move(capture));
    } else if (!transport_ && !launching_) {
        co_await launch(std::move(cwd), std::move(state), std::move(toolsPATH), std::move(capture));
    }
    // A connect that came while a launch ran its checks joins it here.
    co_await waitForHandshake();
}

HostSupervisor::LaunchChecks HostSupervisor::checkLaunch(const Places& places, const std::filesystem::path& state)
{
    std::error_code error;
    const bool created = std::filesystem::create_directories(state, error);
    if (error)
        throw HostError::failure("The project's state folder could not be created: " + error.message() + ".");
    if (created)
        std::filesystem::permissions(state, std::filesystem::perms::owner_all, error);

    LaunchChecks checks;
    try {
        // A lock held by another instance reads as the app-writer sentence;
        // any other failure keeps its own.
        checks.lock = WorkspaceLock::acquireProjectWriter(state);
    } catch (const PlatformError& failure) {
        throw HostError::failure(failure.what());
    }
    // From here on a refusal releases the lock with `checks`.
    if (!std::filesystem::is_directory(places.resourcesFolder(), error))
        throw HostError::failure(resourcesMissingMessage);
    checks.executable = places.bundledHostExecutable();
    if (!isExecutableFile(checks.executable) || !isCompatibleManifest(places.bundleManifest()))
        throw HostError::failure(bundleMessage);
    return checks;
}

void HostSupervisor::failReadyWaiters(const std::exception_ptr& error)
{
    auto waiters = std::move(readyWaiters_);
    readyWaiters_.clear();
    for (auto& waiter : waiters)
        waiter.fail(error);
}

asio::awaitable<void> HostSupervisor::launch(std::filesystem::path cwd, std::filesystem::path state,
    std::string toolsPATH, HostTransport::CaptureConsumer capture)
{
    launching_ = true;
    const auto stops = stopCount_;
    LaunchChecks checks;
    try {
        auto check = [places = environment_.places, state] { return checkLaunch(places, state); };
        if (environment_.pool)
            checks = co_await onBackground(*environment_.pool, std::move(check));
        else
            checks = check();
    } catch (const WorkerPoolFull& full) {
        launching_ = false;
        const auto error = std::make_exception_ptr(HostError::failure(full.what()));
        failReadyWaiters(error);
        std::rethrow_exception(error);
    } catch (...) {
        launching_ = false;
        // Whoever joined meanwhile learns the same.
        failReadyWaiters(std::current_exception());
        throw;
    }
    launching_ = false;
    if (stopCount_ != stops || stopsAwaited_ > 0) {
        // Stopped while the checks ran: no host starts, and the lock goes.
        const auto error = std::make_exception_ptr(HostError::failure(stoppingMessage));
        failReadyWaiters(error);
        std::rethrow_exception(error);
    }
    ownership_ = std::move(checks.lock);
    const auto executable = std::move(checks.executable);

    const std::string connection = randomUUIDText();
    connectionID_ = connection;
    lossReported_ = false;
    std::weak_ptr<HostSupervisor> weak = weak_from_this();
    inbox_ = std::make_shared<HostInbox>(
        [](std::function<void()> job) { MainQueue::shared().async(std::move(job)); },
        [weak, connection](std::vector<TransportEvent> events) { deliver(weak, std::move(events), connection); });
    transport_ = HostTransport::make(environment_.transportExecutor,
        environment_.transportClock ? *environment_.transportClock : *environment_.clock, std::move(capture),
        [inbox = inbox_](TransportEvent event) { inbox->enqueue(std::move(event)); });
    status = std::string("Starting native runtime\u2026");

    const auto read = environment_.readEnvironment;
    auto variables = read ? hostEnvironment(toolsPATH, environment_.version, environment_.benchmark, read)
                          : hostEnvironment(toolsPATH, environment_.version, environment_.benchmark);
    transport_->launch(executable, {}, cwd, std::move(variables));

    WireObject hello {
        { "v", WireValue(1) },
        { "kind", WireValue("hello") },
        { "major", WireValue(1) },
        { "minor", WireValue(1) },
        { "displayTransfers", WireValue(true) },
        { "unknownToolOutcomes", WireValue(true) },
        { "build", WireValue(environment_.build.value_or("Unknown")) },
    };
    // Not examined: a hello that never arrives ends in the watchdog.
    transport_->send(WireValue(std::move(hello)));
}

asio::awaitable<void> HostSupervisor::waitForHandshake()
{
    HostContinuation<Nothing> ready;
    armHandshakeWatchdog(ready);
    std::function<void()> withdraw = [this, ready]() mutable {
        std::erase(readyWaiters_, ready);
        ready.fail(std::make_exception_ptr(Cancelled()));
    };
    co_await ready.wait(std::move(withdraw));
}

void HostSupervisor::armHandshakeWatchdog(HostContinuation<Nothing> continuation)
{
    readyWaiters_.push_back(std::move(continuation));
    handshakeWatchdog_.cancel();
    std::weak_ptr<HostTransport> transport = transport_;
    handshakeWatchdog_ = startTimer(handshakeTimeout, [transport](HostSupervisor& s) {
        if (auto current = transport.lock())
            s.handshakeTimedOut(current);
    }, "HostSupervisor.handshakeWatchdog");
}

void HostSupervisor::handshakeTimedOut(const std::shared_ptr<HostTransport>& transport)
{
    if (transport_ != transport || *isReady)
        return;
    failConnection(handshakeMessage);
    stop();
}

void HostSupervisor::resumeExitWaiters()
{
    auto waiters = std::move(exitWaiters_);
    exitWaiters_.clear();
    for (auto& waiter : waiters)
        waiter.resume(stopsAwaited_ == 0);
}

void HostSupervisor::handleReady(const WireObject& frame)
{
    std::set<std::string> capabilities;
    if (const auto* list = frame.find("capabilities"); list && list->arrayIfAny()) {
        for (const auto& entry : *list->arrayIfAny()) {
            if (const auto* name = entry.stringIfAny())
                capabilities.insert(*name);
        }
    }
    const auto* major = frame.find("major");
    const auto* engine = textMember(frame, "engine");
    const auto* version = textMember(frame, "engineVersion");
    const auto* epoch = textMember(frame, "hostEpoch");
    bool accepted = major && major->numberIfAny() && *major->numberIfAny() == 1 && engine && *engine == engineName
        && version && *version == engineVersion;
    for (const char* required : { "responses", "mcp", "steering", "transport-capture" })
        accepted = accepted && capabilities.contains(required);
    if (!accepted || !epoch) {
        failConnection(mismatchMessage);
        stop();
        return;
    }
    epoch_ = *epoch;
    isReady = true;
    status = std::string("Ready \u00b7 ") + engineDisplayName;
    supportsReadCancellation_ = capabilities.contains("read-cancel");
    supportsCodexAgents_ = capabilities.contains("subagents-codex-v4");
    handshakeWatchdog_.cancel();
    handshakeWatchdog_ = TaskHandle();
    auto waiters = std::move(readyWaiters_);
    readyWaiters_.clear();
    for (auto& waiter : waiters)
        waiter.resume(Nothing {});
}

void HostSupervisor::deliver(std::weak_ptr<HostSupervisor> weak, std::vector<TransportEvent> events,
    std::string connectionID)
{
    for (const auto& event : events) {
        auto self = weak.lock();
        if (!self)
            return;
        self->handleFrame(event, connectionID);
    }
}

} // namespace quix::app
