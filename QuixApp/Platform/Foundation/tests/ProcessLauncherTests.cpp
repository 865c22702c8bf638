#include "Platform/Base/PlatformError.h"
#include "Platform/Foundation/Places.h"
#include "Platform/Foundation/ProcessLauncher.h"

#include "ChildOutput.h"

#include "QuixTestSupport/TempDir.h"
#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace quix::app {
namespace {

void writeAll(FileDescriptor& fd, const std::string& text)
{
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(ChildProcess, TalksOverThreePipesInItsFolderWithExactlyItsEnvironment)
{
    quix::test::TempDir dir;
    LaunchRequest request;
    request.executable = "/bin/sh";
    request.arguments = { "-c", "read line; echo \"out:$line:$(pwd):$QUIX_ONE\"; echo \"err:$HOME\" >&2" };
    request.workingDirectory = dir.path();
    request.environment = { { "QUIX_ONE", "1" }, { "HOME", "/home/test" } };
    auto child = ChildProcess::launch(std::move(request));
    writeAll(child->standardInput(), "hello\n");
    child->standardInput().reset();
    const auto output = test::readToEnd(child->standardOutput());
    const auto error = test::readToEnd(child->standardError());
    const int status = child->waitForExit();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "out:hello:" + dir.path().string() + ":1\n");
    EXPECT_EQ(error, "err:/home/test\n");

    // Nothing of the test's own environment passes.
    LaunchRequest env;
    env.executable = "/usr/bin/env";
    env.environment = { { "QUIX_ONE", "1" }, { "HOME", "/home/test" } };
    auto envChild = ChildProcess::launch(std::move(env));
    EXPECT_EQ(test::readToEnd(envChild->standardOutput()), "HOME=/home/test\nQUIX_ONE=1\n");
    EXPECT_EQ(WEXITSTATUS(envChild->waitForExit()), 0);
}

TEST(ChildProcess, TheChildGetsSIGPIPEAtItsDefaultWhileTheApplicationIgnoresIt)
{
    ignoreBrokenPipeSignal();
    struct sigaction ours {};
    ::sigaction(SIGPIPE, nullptr, &ours);
    EXPECT_EQ(ours.sa_handler, SIG_IGN);

    LaunchRequest request;
    request.executable = "/bin/cat";
    request.arguments = { "/proc/self/status" };
    auto child = ChildProcess::launch(std::move(request));
    const auto status = test::readToEnd(child->standardOutput());
    child->waitForExit();
    const auto line = status.find("SigIgn:\t");
    ASSERT_NE(line, std::string::npos);
    const auto ignored = std::stoull(status.substr(line + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status.substr(line, 25);

    // And a child writing into a pipe nobody reads dies of the signal.
    LaunchRequest writer;
    writer.executable = "/bin/sh";
    writer.arguments = { "-c", "while :; do echo x; done" };
    auto pipeWriter = ChildProcess::launch(std::move(writer));
    pipeWriter->standardOutput().reset();
    const int writerStatus = pipeWriter->waitForExit();
    ASSERT_TRUE(WIFSIGNALED(writerStatus));
    EXPECT_EQ(WTERMSIG(writerStatus), SIGPIPE);
}

TEST(ChildProcess, RunsInItsOwnGroupAndAGroupSignalReachesWhatItStarted)
{
    std::mutex lock;
    std::condition_variable ended;
    std::optional<int> handled;
    LaunchRequest request;
    request.executable = "/bin/sh";
    request.arguments = { "-c", "sleep 1000 & echo $!; wait" };
    request.terminationHandler = [&](int status) {
        std::lock_guard guard(lock);
        handled = status;
        ended.notify_all();
    };
    auto child = ChildProcess::launch(std::move(request));
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    const pid_t grandchild = std::stoi(test::readLine(child->standardOutput()));
    EXPECT_EQ(::getpgid(grandchild), child->pid());

    EXPECT_TRUE(child->signalGroup(SIGTERM));
    const int status = child->waitForExit();
    EXPECT_TRUE(WIFSIGNALED(status));
    {
        std::unique_lock guard(lock);
        ended.wait(guard, [&] { return handled.has_value(); });
        EXPECT_EQ(*handled, status);
    }
    // The grandchild got the signal too: it held the output pipe's write end
    // as well, and the pipe ends only when every holder is gone. (The poll's
    // limit only keeps a broken launcher from hanging the test.)
    pollfd readable { child->standardOutput().get(), POLLIN, 0 };
    ASSERT_EQ(::poll(&readable, 1, 10'000), 1);
    EXPECT_EQ(test::readToEnd(child->standardOutput()), "");
}

TEST(ChildProcess, RefusesWhatCannotStart)
{
    quix::test::TempDir dir;
    const auto plainFile = dir.write("plain", "not a program");
    struct Case {
        const char* name;
        LaunchRequest request;
        std::string message;
    };
    Case cases[] = {
        { "missing program", { dir.path() / "missing", {}, {}, {}, {} },
            "The program could not be started: " + (dir.path() / "missing").string() + " (No such file or directory)." },
        { "not executable", { plainFile, {}, {}, {}, {} },
            "The program could not be started: " + plainFile.string() + " (Permission denied)." },
        { "missing working folder", { "/bin/true", {}, dir.path() / "gone", {}, {} },
            "The program could not be started: /bin/true (No such file or directory)." },
        { "NUL in an argument", { "/bin/true", { std::string("a\0b", 3) }, {}, {}, {} },
            "The program could not be started: its arguments holds a NUL character." },
        { "NUL in the environment", { "/bin/true", {}, {}, { { "A", std::string("a\0b", 3) } }, {} },
            "The program could not be started: its environment holds a NUL character." },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)ChildProcess::launch(std::move(c.request));
            ADD_FAILURE() << "started";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.kind, PlatformError::Kind::LaunchFailed);
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// The bundled host, started as the supervisor will start it, answers the
// hello with the engine name the bundle manifest names.
TEST(ChildProcess, TheBundledHostAnswersWithTheManifestsEngine)
{
    const auto places = Places::current();
    std::ifstream manifestFile(places.bundleManifest());
    std::ostringstream manifestBytes;
    manifestBytes << manifestFile.rdbuf();
    const auto manifest = JSON::parse(manifestBytes.str());

    LaunchRequest request;
    request.executable = places.bundledHostExecutable();
    request.workingDirectory = "/";
    request.environment = { { "HOME", "/nonexistent" }, { "PATH", "/usr/bin:/bin" }, { "LANG", "en_US.UTF-8" },
        { "TMPDIR", "/tmp" }, { "QUIX_APP_VERSION", "1.0.0" }, { "QUIX_APP_BENCHMARK", "0" } };
    auto host = ChildProcess::launch(std::move(request));
    writeAll(host->standardInput(),
        R"({"v":1,"kind":"hello","major":1,"minor":1,"displayTransfers":true,"unknownToolOutcomes":true,"build":"1"})"
        "\n");
    const auto ready = JSON::parse(test::readLine(host->standardOutput()));
    host->standardInput().reset();
    EXPECT_EQ(WEXITSTATUS(host->waitForExit()), 0);
    EXPECT_EQ(JSON::stringValue(JSON::member(ready, "kind")), "ready");
    EXPECT_EQ(JSON::member(ready, "engine"), JSON::member(manifest, "engine"));
    EXPECT_EQ(JSON::member(ready, "engineVersion"), JSON::member(manifest, "engineVersion"));
    EXPECT_EQ(JSON::member(ready, "major"), JSON::member(manifest, "protocolMajor"));
}

} // namespace
} // namespace quix::app
