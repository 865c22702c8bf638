// The supervisor's connection: the real bundled host of this build tree,
// started under the project's writer lock, and small shell-script hosts for
// the handshakes the real one never gives.

#include "HostLinkTestSupport.h"

#include "Platform/Base/PlatformError.h"
#include "Platform/Base/WorkspaceLock.h"

#include "Values/JSON.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;

namespace quix::app::test {
namespace {

constexpr const char* appWriterText = "This project already has an app writer. Close its other Tessel Agent instance first.";

// The pid of our child running `name` (as /proc shows it, cut to 15 bytes).
std::optional<pid_t> childNamed(const std::string& name)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<pid_t> found;
    while (auto* entry = ::readdir(proc)) {
        const std::string id = entry->d_name;
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + id + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (comm == name.substr(0, 15) && parent == ::getpid() && state != 'Z') {
            found = static_cast<pid_t>(std::stoi(id));
            break;
        }
    }
    ::closedir(proc);
    return found;
}

bool isLockFree(const std::filesystem::path& state)
{
    try {
        auto lock = WorkspaceLock::acquire(state / "writer.lock");
        return true;
    } catch (const PlatformError&) {
        return false;
    }
}

struct RealHostTest : HostLinkTest {
    std::vector<WireObject> events;
    int losses { 0 };
    std::map<std::string, double> metrics;

    std::shared_ptr<HostSupervisor> makeSupervisor()
    {
        auto env = environment(Places::current());
        env.recordMetric = [this](const std::string& name, double value) { metrics[name] = value; };
        auto supervisor = HostSupervisor::make(std::move(env));
        supervisor->onEvent = [this](const WireObject& frame) { events.push_back(frame); };
        supervisor->onLoss = [this] { ++losses; };
        return supervisor;
    }

    void connectReady(const std::shared_ptr<HostSupervisor>& supervisor)
    {
        auto connected = connect(supervisor);
        ASSERT_TRUE(pumpUntil([&] { return connected->isDone; }));
        ASSERT_EQ(connected->errorMessage(), "");
        ASSERT_TRUE(*supervisor->isReady);
    }

    // Lets the exit be handled, then one poll of stopAndWait pass.
    void finishStop(const std::shared_ptr<HostSupervisor>& supervisor, const std::shared_ptr<Outcome<bool>>& stopped)
    {
        ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
        clock.advance(HostSupervisor::stopPollInterval);
        ASSERT_TRUE(pumpUntil([&] { return stopped->isDone; }));
    }
};

TEST_F(RealHostTest, ConnectsCarriesCommandsCalibratesAndStopsCleanly)
{
    auto supervisor = makeSupervisor();
    EXPECT_EQ(*supervisor->status, "Runtime stopped");
    connectReady(supervisor);
    EXPECT_EQ(*supervisor->status, "Ready \u00b7 Quix Native");
    ASSERT_TRUE(supervisor->epoch().has_value());
    EXPECT_TRUE(supervisor->supportsReadCancellation());
    EXPECT_TRUE(std::filesystem::exists(stateFolder() / "writer.lock"));
    EXPECT_FALSE(isLockFree(stateFolder()));
    EXPECT_EQ(std::filesystem::status(stateFolder()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);

    // A second connect on a ready supervisor returns at once.
    auto again = connect(supervisor);
    queue.runUntilIdle();
    EXPECT_TRUE(again->isDone);
    EXPECT_EQ(again->errorMessage(), "");

    auto info = start<WireValue>([supervisor]() {
        return supervisor->request("runtime.info", std::nullopt, WireObject {}, "C-1");
    });
    ASSERT_TRUE(pumpUntil([&] { return info->isDone; }));
    ASSERT_EQ(info->errorMessage(), "");
    EXPECT_TRUE(info->value->objectIfAny());

    // An unknown method is the host's refusal, with its code.
    auto refused = start<WireValue>([supervisor]() {
        return supervisor->request("no.such.method", std::nullopt, WireObject {}, "C-2");
    });
    ASSERT_TRUE(pumpUntil([&] { return refused->isDone; }));
    try {
        std::rethrow_exception(refused->error);
    } catch (const HostError& error) {
        EXPECT_EQ(error.kind, HostError::Kind::Rejected);
        EXPECT_FALSE(error.code.empty());
    }

    // The clock stands still here, so every exchange has a round trip of 0.
    auto sync = startVoid([supervisor]() { return supervisor->syncClock(); });
    ASSERT_TRUE(pumpUntil([&] { return sync->isDone; }));
    ASSERT_EQ(sync->errorMessage(), "");
    ASSERT_TRUE(metrics.contains("clockCalibrationUncertaintyMs"));
    EXPECT_EQ(metrics["clockCalibrationUncertaintyMs"], 0);
    EXPECT_NE(supervisor->clockOffset(), 0);

    auto stopped = startVoid([supervisor]() { return supervisor->stopAndWait(); });
    finishStop(supervisor, stopped);
    EXPECT_EQ(stopped->errorMessage(), "");
    EXPECT_EQ(*supervisor->status, "Runtime stopped");
    EXPECT_FALSE(*supervisor->isReady);
    EXPECT_EQ(losses, 1);
    EXPECT_TRUE(isLockFree(stateFolder()));
    EXPECT_FALSE(childNamed("quix-native-host"));
}

TEST_F(RealHostTest, AKilledHostIsReportedOnceAndReleasesTheLock)
{
    auto supervisor = makeSupervisor();
    connectReady(supervisor);
    const auto pid = childNamed("quix-native-host");
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
    EXPECT_EQ(*supervisor->status, "Runtime interrupted (9). No request was replayed.");
    EXPECT_EQ(losses, 1);
    EXPECT_FALSE(*supervisor->isReady);
    EXPECT_TRUE(isLockFree(stateFolder()));

    // Nothing is resent: the next command is refused until a new connect.
    auto refused = start<WireValue>([supervisor]() {
        return supervisor->request("runtime.info", std::nullopt, WireObject {}, "C-1");
    });
    ASSERT_TRUE(pumpUntil([&] { return refused->isDone; }));
    EXPECT_EQ(refused->errorMessage(), "Host is unavailable or its command queue is full");

    // A new connection starts a new host under a new connection id.
    connectReady(supervisor);
    EXPECT_EQ(losses, 1);
    auto stopped = startVoid([supervisor]() { return supervisor->stopAndWait(); });
    finishStop(supervisor, stopped);
    EXPECT_EQ(losses, 2);
}

TEST_F(RealHostTest, ASecondInstanceGetsTheAppWriterSentenceAndTheFirstKeepsItsHost)
{
    auto first = makeSupervisor();
    connectReady(first);
    auto second = HostSupervisor::make(environment(Places::current()));
    auto refused = connect(second);
    ASSERT_TRUE(pumpUntil([&] { return refused->isDone; }));
    EXPECT_EQ(refused->errorMessage(), appWriterText);
    EXPECT_EQ(*second->status, "Runtime stopped");
    EXPECT_TRUE(*first->isReady);
    auto stopped = startVoid([first]() { return first->stopAndWait(); });
    finishStop(first, stopped);
}

TEST_F(HostLinkTest, ALockThatCannotBeOpenedReportsItsOwnError)
{
    FakeBundle bundle("exit 0\n");
    std::filesystem::create_directories(stateFolder() / "writer.lock");
    auto supervisor = HostSupervisor::make(environment(bundle.places()));
    auto refused = connect(supervisor);
    ASSERT_TRUE(pumpUntil([&] { return refused->isDone; }));
    EXPECT_NE(refused->errorMessage(), appWriterText);
    EXPECT_NE(refused->errorMessage().find("could not be opened"), std::string::npos) << refused->errorMessage();
}

TEST_F(HostLinkTest, AnUnusableBundleIsRefusedAndLeavesTheLockFree)
{
    struct Case {
        const char* name;
        std::string manifest;
        bool executable;
    };
    const Case cases[] = {
        { "other engine", R"({"engine":"other","engineVersion":"1.0.0","protocolMajor":1})", true },
        { "other version", std::string(R"({"engine":")") + HostSupervisor::engineName + R"(","engineVersion":"2.0.0","protocolMajor":1})", true },
        { "other major", std::string(R"({"engine":")") + HostSupervisor::engineName + R"(","engineVersion":"1.0.0","protocolMajor":2})", true },
        { "not JSON", "engine", true },
        { "host not executable", FakeBundle::defaultManifest(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBundle bundle("exit 0\n", c.manifest);
        if (!c.executable)
            ::chmod((bundle.dir.path() / "libexec/quix-native-host").c_str(), 0644);
        auto supervisor = HostSupervisor::make(environment(bundle.places()));
        auto refused = connect(supervisor);
        ASSERT_TRUE(pumpUntil([&] { return refused->isDone; }));
        EXPECT_EQ(refused->errorMessage(),
            "The native host or its manifest is missing or incompatible. Reinstall this build.");
        EXPECT_FALSE(supervisor->hasTransport());
        EXPECT_TRUE(isLockFree(stateFolder()));
    }
    FakeBundle noResources("exit 0\n");
    std::filesystem::remove_all(noResources.dir.path() / "share");
    auto supervisor = HostSupervisor::make(environment(noResources.places()));
    auto refused = connect(supervisor);
    ASSERT_TRUE(pumpUntil([&] { return refused->isDone; }));
    EXPECT_EQ(refused->errorMessage(), "Application resources are missing");
    EXPECT_TRUE(isLockFree(stateFolder()));
}

TEST_F(HostLinkTest, AnIncompatibleAnswerEndsOnlyThroughTheWatchdog)
{
    // Answers the hello with another kind of frame, then waits for its input
    // to end.
    FakeBundle bundle("read hello\necho '{\"v\":1,\"kind\":\"incompatible\"}'\ncat > /dev/null\n");
    auto supervisor = HostSupervisor::make(environment(bundle.places()));
    std::vector<WireObject> events;
    int losses = 0;
    supervisor->onEvent = [&](const WireObject& frame) { events.push_back(frame); };
    supervisor->onLoss = [&] { ++losses; };
    // Every status the supervisor shows, in order: the host may end and be
    // reported stopped before the test looks again.
    std::vector<std::string> statuses;
    const Cancellable watching = supervisor->status.sink([&](const std::string& status) { statuses.push_back(status); });
    auto first = connect(supervisor);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(*textMember(events[0], "kind"), "incompatible");
    EXPECT_EQ(*supervisor->status, "Starting native runtime\u2026");

    // A second connect joins the handshake and restarts the ten seconds.
    clock.advance(6s);
    queue.runUntilIdle();
    auto second = connect(supervisor);
    queue.runUntilIdle();
    clock.advance(6s);
    queue.runUntilIdle();
    EXPECT_FALSE(first->isDone);
    EXPECT_FALSE(second->isDone);
    clock.advance(4s);
    ASSERT_TRUE(pumpUntil([&] { return first->isDone && second->isDone; }));
    EXPECT_EQ(first->errorMessage(), "The native host did not complete its handshake");
    EXPECT_EQ(second->errorMessage(), "The native host did not complete its handshake");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "The native host did not complete its handshake"), statuses.end());
    EXPECT_EQ(losses, 1);

    // Stopped before any "ready": its input is closed, and it ends by itself.
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
    EXPECT_EQ(*supervisor->status, "Runtime stopped");
    EXPECT_EQ(losses, 1);
    EXPECT_TRUE(isLockFree(stateFolder()));
}

TEST_F(HostLinkTest, ARejectedReadyFrameFailsEveryWaitingConnect)
{
    struct Case {
        const char* name;
        std::string ready;
    };
    const std::string engine = HostSupervisor::engineName;
    const Case cases[] = {
        { "without transport-capture", readyLine("E1", R"(["responses","mcp","steering"])") },
        { "without hostEpoch", R"({"v":1,"kind":"ready","major":1,"engine":")" + engine
                + R"(","engineVersion":"1.0.0","capabilities":["responses","mcp","steering","transport-capture"]})" },
        { "another engine version", R"({"v":1,"kind":"ready","major":1,"engine":")" + engine
                + R"(","engineVersion":"1.0.1","hostEpoch":"E","capabilities":["responses","mcp","steering","transport-capture"]})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBundle bundle("read hello\necho '" + c.ready + "'\n" + untilShutdown);
        auto supervisor = HostSupervisor::make(environment(bundle.places()));
        auto connected = connect(supervisor);
        ASSERT_TRUE(pumpUntil([&] { return connected->isDone; }));
        EXPECT_EQ(connected->errorMessage(), "Packaged native runtime version or capability mismatch");
        ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
    }
}

TEST_F(HostLinkTest, TheHelloCarriesItsSevenMembersAndExtraCapabilitiesAreAccepted)
{
    // Echoes the hello back inside an event, after a ready frame with extra
    // and non-text capabilities.
    FakeBundle bundle("read hello\necho '"
        + readyLine("E1", R"(["responses","mcp","steering","transport-capture",7,"future"])")
        + "'\nprintf '{\"v\":1,\"hostEpoch\":\"E1\",\"kind\":\"event\",\"hello\":%s}\\n' \"$hello\"\n" + untilShutdown);
    auto env = environment(bundle.places());
    env.build.reset();
    auto supervisor = HostSupervisor::make(std::move(env));
    std::vector<WireObject> events;
    supervisor->onEvent = [&](const WireObject& frame) { events.push_back(frame); };
    auto connected = connect(supervisor);
    ASSERT_TRUE(pumpUntil([&] { return connected->isDone && events.size() == 1; }));
    EXPECT_EQ(connected->errorMessage(), "");
    EXPECT_FALSE(supervisor->supportsReadCancellation());
    EXPECT_EQ(JSON::encodedText(*events[0].find("hello")),
        R"({"build":"Unknown","displayTransfers":true,"kind":"hello","major":1,"minor":1,"unknownToolOutcomes":true,"v":1})");
    supervisor->stop();
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
}

TEST_F(HostLinkTest, AConnectDuringTheLaunchChecksJoinsItAndOneHostStarts)
{
    FakeBundle bundle("echo started >> starts\nread hello\necho '" + readyLine("E1") + "'\n" + untilShutdown);
    auto supervisor = HostSupervisor::make(environment(bundle.places()));
    // Both start before the queue runs: the first is still in its checks
    // (on the worker pool) when the second arrives.
    auto first = connect(supervisor);
    auto second = connect(supervisor);
    ASSERT_TRUE(pumpUntil([&] { return first->isDone && second->isDone; }));
    EXPECT_EQ(first->errorMessage(), "");
    EXPECT_EQ(second->errorMessage(), "");
    std::ifstream starts(project.path() / "starts");
    std::string line;
    int count = 0;
    while (std::getline(starts, line))
        ++count;
    EXPECT_EQ(count, 1);
    supervisor->stop();
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));

    EXPECT_TRUE(isLockFree(stateFolder()));
}

// Takes the pool's worker, says so through `holding`, and keeps it until
// `release`.
asio::awaitable<void> holdWorker(WorkerPool* pool, std::atomic<bool>* holding, std::atomic<bool>* release)
{
    auto wait = [holding, release] {
        *holding = true;
        quix::test::waitUntil([release] { return release->load(); });
    };
    co_await pool->run(std::move(wait));
}

TEST_F(HostLinkTest, AStopWhileTheLaunchChecksRunStartsNoHost)
{
    FakeBundle bundle("read hello\necho '" + readyLine("E1") + "'\n" + untilShutdown);
    // One worker, held until the stop has happened, so the checks wait.
    WorkerPool single(1, 4);
    std::atomic<bool> holding { false };
    std::atomic<bool> stopped { false };
    auto holder = spawnTask(loop.executor(), holdWorker(&single, &holding, &stopped), "holder");
    // The holder starts on the loop: until it has the worker, the checks
    // could take it first, and the holder would queue its job on a pool the
    // test has already destroyed.
    ASSERT_TRUE(quix::test::waitUntil([&] { return holding.load(); }));
    auto env = environment(bundle.places());
    env.pool = &single;
    auto supervisor = HostSupervisor::make(std::move(env));
    auto connected = connect(supervisor);
    std::function<void()> stopOnceLaunching = [&] {
        if (!supervisor->isLaunching()) {
            queue.async(stopOnceLaunching);
            return;
        }
        supervisor->stop();
        stopped = true;
    };
    queue.async(stopOnceLaunching);
    ASSERT_TRUE(pumpUntil([&] { return connected->isDone; }));
    EXPECT_EQ(connected->errorMessage(), "Project host is stopping");
    EXPECT_FALSE(supervisor->hasTransport());
    EXPECT_TRUE(isLockFree(stateFolder()));
}

TEST_F(HostLinkTest, ConnectRightAfterStopWaitsForTheOldHostToExit)
{
    // Ignores the shutdown frame; ends only when killed.
    FakeBundle bundle("trap '' TERM\nread hello\necho '" + readyLine("E1") + "'\nwhile :; do read line || sleep 1; done\n");
    // The stop's escalation runs on a clock of its own here, moved by hand.
    VirtualClock transportClock;
    auto env = environment(bundle.places());
    env.transportClock = &transportClock;
    auto supervisor = HostSupervisor::make(std::move(env));
    auto connected = connect(supervisor);
    ASSERT_TRUE(pumpUntil([&] { return connected->isDone; }));
    ASSERT_EQ(connected->errorMessage(), "");
    supervisor->stop();
    EXPECT_TRUE(supervisor->isClosing());
    auto again = connect(supervisor);
    queue.runUntilIdle();
    EXPECT_FALSE(again->isDone);
    // Eight seconds pass first: the old host is still there.
    clock.advance(8s);
    ASSERT_TRUE(pumpUntil([&] { return again->isDone; }));
    EXPECT_EQ(again->errorMessage(), "The previous project host did not exit. Try again.");
    // The transport kills it at five seconds after the stop; that exit wakes
    // a waiting connect, which then starts a new host.
    auto third = connect(supervisor);
    queue.runUntilIdle();
    EXPECT_FALSE(third->isDone);
    ASSERT_TRUE(quix::test::waitUntil([&] { return transportClock.sleeperCount() == 2; }));
    transportClock.advance(5s);
    ASSERT_TRUE(pumpUntil([&] { return third->isDone; }));
    EXPECT_EQ(third->errorMessage(), "");
    EXPECT_TRUE(*supervisor->isReady);
    supervisor->stop();
    ASSERT_TRUE(quix::test::waitUntil([&] { return transportClock.sleeperCount() == 2; }));
    transportClock.advance(5s);
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
    EXPECT_EQ(*supervisor->status, "Runtime interrupted (9). No request was replayed.");
}

TEST_F(HostLinkTest, StopAndWaitGivesUpAfterThreeHundredPollsWithANeutralSentence)
{
    FakeBundle bundle("trap '' TERM\nread hello\necho '" + readyLine("E1") + "'\nwhile :; do read line || sleep 1; done\n");
    // The transport's escalation never comes: it sleeps on a clock that does
    // not move.
    VirtualClock frozen;
    auto env = environment(bundle.places());
    env.transportClock = &frozen;
    auto supervisor = HostSupervisor::make(std::move(env));
    auto connected = connect(supervisor);
    ASSERT_TRUE(pumpUntil([&] { return connected->isDone; }));
    auto stopped = startVoid([supervisor]() { return supervisor->stopAndWait(); });
    queue.runUntilIdle();
    // Refused while a stop is awaited.
    auto refused = connect(supervisor);
    queue.runUntilIdle();
    EXPECT_EQ(refused->errorMessage(), "Project host is stopping");
    for (int poll = 0; poll < 299; ++poll) {
        clock.advance(HostSupervisor::stopPollInterval);
        queue.runUntilIdle();
    }
    EXPECT_FALSE(stopped->isDone);
    clock.advance(HostSupervisor::stopPollInterval);
    queue.runUntilIdle();
    ASSERT_TRUE(stopped->isDone);
    EXPECT_EQ(stopped->errorMessage(), "The project host did not exit in time.");
    ASSERT_TRUE(quix::test::waitUntil([&] { return frozen.sleeperCount() == 2; }));
    frozen.advance(5s);
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
}

} // namespace
} // namespace quix::app::test
