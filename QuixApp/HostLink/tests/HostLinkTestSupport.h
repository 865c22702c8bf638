#pragma once

// What the supervisor and transport tests share: a main queue on a virtual
// clock, an event loop for the transports' queues, coroutines started on the
// main actor, and fake bundles holding a small shell-script host.
//
// The hosts are real processes, so their answers arrive in real time: tests
// pump the main queue until what they wait for has happened (bounded, only to
// turn a hang into a failure). Timers of the supervisor and the transport
// run on the virtual clock and move only when a test advances it.

#include "HostLink/HostSupervisor.h"

#include "Platform/Foundation/MainActor.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Places.h"
#include "Platform/Foundation/ProcessLauncher.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/Task.h"
#include "Concurrency/WorkerPool.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace quix::app::test {

// A coroutine run on the main actor, with its outcome kept for the test.
template<class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool isDone { false };
    TaskHandle task;

    // The message of the error, or "" when there is none or it is not a
    // std::exception.
    [[nodiscard]] std::string errorMessage() const
    {
        if (!error)
            return "";
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            return "Cancelled";
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }
};

template<class T>
asio::awaitable<void> runInto(std::shared_ptr<Outcome<T>> outcome, std::function<asio::awaitable<T>()> body)
{
    try {
        outcome->value.emplace(co_await body());
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->isDone = true;
}

inline asio::awaitable<void> runVoidInto(std::shared_ptr<Outcome<bool>> outcome,
    std::function<asio::awaitable<void>()> body)
{
    try {
        co_await body();
        outcome->value.emplace(true);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->isDone = true;
}

template<class T>
std::shared_ptr<Outcome<T>> start(std::function<asio::awaitable<T>()> body)
{
    auto outcome = std::make_shared<Outcome<T>>();
    outcome->task = spawnTask(mainExecutor(), runInto<T>(outcome, std::move(body)), "test");
    return outcome;
}

inline std::shared_ptr<Outcome<bool>> startVoid(std::function<asio::awaitable<void>()> body)
{
    auto outcome = std::make_shared<Outcome<bool>>();
    outcome->task = spawnTask(mainExecutor(), runVoidInto(outcome, std::move(body)), "test");
    return outcome;
}

// A bundle laid out like the build tree: bin/, libexec/quix-native-host and
// share/QuixApp/Host/bundle-manifest.json.
struct FakeBundle {
    quix::test::TempDir dir;

    FakeBundle(const std::string& hostScript, const std::string& manifest = defaultManifest())
    {
        std::filesystem::create_directories(dir.path() / "bin");
        const auto host = dir.write("libexec/quix-native-host", "#!/bin/sh\n" + hostScript);
        ::chmod(host.c_str(), 0755);
        dir.write("share/QuixApp/Host/bundle-manifest.json", manifest);
    }

    [[nodiscard]] static std::string defaultManifest()
    {
        return std::string(R"({"engine":")") + HostSupervisor::engineName
            + R"(","engineVersion":"1.0.0","protocolMajor":1})";
    }

    [[nodiscard]] Places places() const
    {
        return Places([](const std::string&) -> std::optional<std::string> { return std::nullopt; },
            dir.path() / "bin" / "QuixApp");
    }
};

// The end of a fake host's script: reads its input until the shutdown frame
// or the end of input, then exits with 0.
inline const std::string untilShutdown =
    "while read line; do case \"$line\" in *'\"shutdown\"'*) exit 0;; esac; done\n";

// Holds a fake host's exit until the test lets it go. A host stopped with the
// shutdown frame exits at once, and its exit is delivered to the main queue
// from another thread: without the gate it may be handled within the same
// runUntilIdle that handles the stop, before the test looks at what the stop
// alone did. The gate is a FIFO the host reads one line from before it
// exits; open() writes that line (through a descriptor held to the end, so
// the line is still there when the host comes to read it).
struct ExitGate {
    explicit ExitGate(std::filesystem::path fifo)
        : path(std::move(fifo))
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), "mkfifo");
    }
    ExitGate(const ExitGate&) = delete;
    ExitGate& operator=(const ExitGate&) = delete;
    ~ExitGate()
    {
        if (writer >= 0)
            ::close(writer);
    }

    // Lets the host exit; once is enough.
    void open()
    {
        if (writer >= 0)
            return;
        // Read and write: opening a FIFO so never waits for its reader.
        writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (writer < 0 || ::write(writer, "\n", 1) != 1)
            throw std::system_error(errno, std::generic_category(), "exit gate");
    }

    // The end of a fake host's script: like untilShutdown, but the exit waits
    // for the gate.
    [[nodiscard]] std::string untilShutdownThenGate() const
    {
        return "while read line; do case \"$line\" in *'\"shutdown\"'*) break;; esac; done\nread go < '"
            + path.string() + "'\nexit 0\n";
    }

    std::filesystem::path path;
    int writer { -1 };
};

// A ready frame the supervisor accepts, for fake hosts; `extra` is inserted
// as more members.
inline std::string readyLine(const std::string& epoch, const std::string& capabilities =
    R"(["responses","mcp","steering","transport-capture","read-cancel"])")
{
    return std::string(R"({"v":1,"kind":"ready","major":1,"engine":")") + HostSupervisor::engineName
        + R"(","engineVersion":"1.0.0","hostEpoch":")" + epoch + R"(","capabilities":)" + capabilities + "}";
}

struct HostLinkTest : ::testing::Test {
    // As the application does first thing: a write to a host that has gone
    // fails with EPIPE instead of ending the process.
    HostLinkTest() { ignoreBrokenPipeSignal(); }

    VirtualClock clock;
    MainQueue queue { clock };
    EventLoop loop { 2 };
    WorkerPool pool { 2, 16 };
    quix::test::TempDir project;

    // Runs the main queue until `condition` holds.
    bool pumpUntil(const std::function<bool()>& condition)
    {
        return quix::test::waitUntil([&] {
            queue.runUntilIdle();
            return condition();
        });
    }

    HostSupervisor::Environment environment(Places places)
    {
        HostSupervisor::Environment env { std::move(places), loop.executor(), &clock, nullptr, "1.0", std::string("7"),
            false, {}, {}, {} };
        env.readEnvironment = [this](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME")
                return project.path().string();
            return std::nullopt;
        };
        env.pool = &pool;
        env.uptimeSeconds = [this] {
            return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
        };
        return env;
    }

    [[nodiscard]] std::filesystem::path stateFolder() const { return project.path() / "state" / "Workspaces" / "P"; }

    std::shared_ptr<Outcome<bool>> connect(const std::shared_ptr<HostSupervisor>& supervisor,
        HostTransport::CaptureConsumer capture = {})
    {
        auto cwd = project.path();
        auto state = stateFolder();
        return startVoid([supervisor, cwd, state, capture]() -> asio::awaitable<void> {
            return supervisor->connect(cwd, state, "/usr/bin:/bin", capture);
        });
    }

    ~HostLinkTest() override
    {
        // Let what is still under way end before the queue goes.
        queue.runUntilIdle();
    }
};

} // namespace quix::app::test
