#include "ChildProcess/ManagedChild.h"

#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/ScopedVariable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using quix::FileDescriptor;
using quix::ManagedChild;
using quix::test::TempDir;
using quix::test::ThrowsAgentError;

namespace {

// Reads a descriptor to its end of file.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

void writeAll(int fd, const std::string& text)
{
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The termination status, delivered by the child's termination handler.
std::future<int> exitOf(ManagedChild& child)
{
    auto promise = std::make_shared<std::promise<int>>();
    auto future = promise->get_future();
    child.setTerminationHandler([promise](int status) { promise->set_value(status); });
    return future;
}

ManagedChild shell(const std::string& script, ManagedChild::Environment environment = ManagedChild::environment())
{
    return ManagedChild("/bin/sh", { "-c", script }, "/", std::move(environment));
}

using quix::test::ScopedVariable;

} // namespace

TEST(ManagedChildEnvironment, HoldsFourHostVariablesAndTheOverrides)
{
    ScopedVariable home("HOME", "/home/tester");
    ScopedVariable path("PATH", "/opt/tools:/usr/bin");
    ScopedVariable lang("LANG", "de_DE.UTF-8");
    ScopedVariable tmp("TMPDIR", "/var/tmp");
    ScopedVariable secret("OPENAI_API_KEY", "sk-secret");

    EXPECT_EQ(ManagedChild::environment(),
        (ManagedChild::Environment { { "HOME", "/home/tester" }, { "LANG", "de_DE.UTF-8" }, { "PATH", "/opt/tools:/usr/bin" }, { "TMPDIR", "/var/tmp" } }));
    EXPECT_EQ(ManagedChild::environment({ { "PATH", "/custom" }, { "TOKEN", "x" } }),
        (ManagedChild::Environment { { "HOME", "/home/tester" }, { "LANG", "de_DE.UTF-8" }, { "PATH", "/custom" }, { "TMPDIR", "/var/tmp" }, { "TOKEN", "x" } }));
}

TEST(ManagedChildEnvironment, FallsBackWhenTheHostLacksAVariable)
{
    ScopedVariable path("PATH", nullptr);
    ScopedVariable lang("LANG", nullptr);
    ScopedVariable tmp("TMPDIR", nullptr);

    const auto environment = ManagedChild::environment();
    EXPECT_EQ(environment.at("PATH"), "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin");
    EXPECT_EQ(environment.at("LANG"), "en_US.UTF-8");
    EXPECT_EQ(environment.at("TMPDIR"), "/tmp");
    EXPECT_EQ(environment.size(), 4u);
}

TEST(ManagedChild, ChildSeesExactlyTheGivenEnvironment)
{
    ManagedChild child("/usr/bin/env", {}, "/", { { "A", "1" }, { "PATH", "/bin" } });
    auto output = child.takeOutput();
    EXPECT_EQ(readAll(output.get()), "A=1\nPATH=/bin\n");
    EXPECT_EQ(exitOf(child).get(), 0);
}

TEST(ManagedChild, SearchesBareNamesOnlyInTheChildsPath)
{
    TempDir tools;
    const auto script = tools.write("quix-test-tool", "#!/bin/sh\necho tool ran in \"$PWD\"\n");
    ::chmod(script.c_str(), 0700);
    tools.write("not-executable", "#!/bin/sh\n");

    {
        ManagedChild child("quix-test-tool", {}, tools.path(), { { "PATH", "/nonexistent::" + tools.path().string() } });
        auto output = child.takeOutput();
        EXPECT_EQ(readAll(output.get()), "tool ran in " + tools.path().string() + "\n");
    }

    // The host's PATH has sh, but the child's does not.
    EXPECT_THAT([&] { ManagedChild("sh", {}, "/", { { "PATH", tools.path().string() } }); },
        ThrowsAgentError("missing_executable", "Required executable sh is not on the configured tools PATH"));
    EXPECT_THAT([&] { ManagedChild("not-executable", {}, "/", { { "PATH", tools.path().string() } }); },
        ThrowsAgentError("missing_executable", "Required executable not-executable is not on the configured tools PATH"));
}

TEST(ManagedChild, WithoutPathSearchesUsrBinAndBin)
{
    ManagedChild child("sh", { "-c", "exit 0" }, "/", {});
    EXPECT_EQ(exitOf(child).get(), 0);
}

TEST(ManagedChild, MissingAbsoluteExecutableFailsAtLaunch)
{
    EXPECT_THAT([] { ManagedChild child("/nonexistent/quix-tool", {}, "/", {}); },
        quix::test::ThrowsAgentError("command_failed", "Command failed: Cannot start /nonexistent/quix-tool: No such file or directory"));
}

TEST(ManagedChild, RefusesNULBytesItWouldCutShort)
{
    quix::test::TempDir folder;
    const std::string marker = (folder.path() / "made").string();
    struct Case {
        const char* name;
        std::string executable;
        std::vector<std::string> arguments;
        std::string workingDirectory;
        ManagedChild::Environment environment;
        const char* message;
    };
    const Case cases[] = {
        { "argument", "/usr/bin/touch", { marker + std::string("\0.bak", 5) }, "/", {}, "Invalid argument: contains a NUL byte" },
        { "executable", std::string("/usr/bin/touch\0x", 16), { marker }, "/", {}, "Invalid executable: contains a NUL byte" },
        { "working folder", "/usr/bin/touch", { marker }, std::string("/\0tmp", 5), {}, "Invalid working folder: contains a NUL byte" },
        { "variable", "/usr/bin/touch", { marker }, "/", { { "A", std::string("b\0c", 3) } }, "Invalid environment: contains a NUL byte" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { ManagedChild child(c.executable, c.arguments, c.workingDirectory, c.environment); },
            quix::test::ThrowsAgentError("invalid_params", c.message));
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ManagedChild, LeadsAProcessGroupOfItsOwn)
{
    ManagedChild child("/bin/cat", {}, "/", {});
    EXPECT_EQ(child.processGroup(), child.pid());
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    EXPECT_NE(child.processGroup(), ::getpgrp());
    EXPECT_TRUE(child.isRunning());
}

TEST(ManagedChild, ChildThatExitsAtOncePassesTheIsolationCheck)
{
    for (int round = 0; round < 20; ++round) {
        ManagedChild child = shell("exit 3");
        EXPECT_EQ(exitOf(child).get(), 3);
        EXPECT_FALSE(child.isRunning());
        EXPECT_EQ(child.terminationStatus(), 3);
    }
}

TEST(ManagedChild, StartsWithDefaultSigpipeAndNoBlockedSignals)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);

    ManagedChild child("/bin/cat", {}, "/", {});
    std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
    std::string line;
    std::string ignored;
    std::string blocked;
    while (std::getline(status, line)) {
        if (line.starts_with("SigIgn:"))
            ignored = line;
        if (line.starts_with("SigBlk:"))
            blocked = line;
    }
    ::sigaction(SIGPIPE, &previous, nullptr);

    ASSERT_FALSE(ignored.empty());
    const auto mask = std::stoull(ignored.substr(ignored.find_first_not_of(" \t", 7)), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(blocked.substr(blocked.find_first_not_of(" \t", 7)), "0000000000000000");
}

TEST(ManagedChild, PipesCarryInputAndBothOutputs)
{
    ManagedChild child = shell("cat; echo done >&2");
    auto output = child.takeOutput();
    auto errors = child.takeErrors();
    writeAll(child.inputDescriptor(), "hello\n");
    child.closeInput();
    EXPECT_EQ(child.inputDescriptor(), -1);
    EXPECT_EQ(readAll(output.get()), "hello\n");
    EXPECT_EQ(readAll(errors.get()), "done\n");
    EXPECT_EQ(exitOf(child).get(), 0);
    EXPECT_FALSE(child.takeOutput());
}

TEST(ManagedChild, KeepsNoOtherDescriptorOfTheHost)
{
    TempDir folder;
    const auto file = folder.write("open.txt", "x");
    const int leaked = ::open(file.c_str(), O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    ManagedChild child = shell("ls /proc/self/fd");
    ::close(leaked);
    auto output = child.takeOutput();
    // 0, 1, 2 and the descriptor ls opens to list the folder.
    EXPECT_EQ(readAll(output.get()), "0\n1\n2\n3\n");
}

TEST(ManagedChild, StopKillsAGroupThatIgnoresSigterm)
{
    // The shell and the background job it starts both ignore SIGTERM; the
    // job keeps the output pipe open, so its end of file proves it died.
    ManagedChild child = shell("trap '' TERM; sleep 30 & echo started; wait");
    auto output = child.takeOutput();
    auto exited = exitOf(child);
    char buffer[8];
    ASSERT_EQ(::read(output.get(), buffer, 8), 8); // "started\n"
    child.stop(ManagedChild::CloseInput::Yes);
    EXPECT_EQ(exited.get(), SIGKILL);
    EXPECT_EQ(readAll(output.get()), "");
}

TEST(ManagedChild, SecondStopSendsNothing)
{
    ManagedChild child("/bin/bash", { "--noprofile", "--norc", "-c", "trap 'echo term' TERM; echo ready; while :; do sleep 0.01; done" }, "/", {});
    auto output = child.takeOutput();
    auto exited = exitOf(child);
    char buffer[6];
    ASSERT_EQ(::read(output.get(), buffer, 6), 6); // "ready\n"
    child.stop(ManagedChild::CloseInput::No);
    child.stop(ManagedChild::CloseInput::No);
    EXPECT_EQ(exited.get(), SIGKILL);
    EXPECT_EQ(readAll(output.get()), "term\n");
}

TEST(ManagedChild, AfterMarkStoppedTeardownSendsNoSignal)
{
    std::future<int> exited;
    {
        ManagedChild child("/bin/cat", {}, "/", {});
        exited = exitOf(child);
        child.markStopped();
    }
    // Teardown closed cat's input: it ends by end of file, not by SIGTERM.
    EXPECT_EQ(exited.get(), 0);
}

TEST(ManagedChild, TeardownStopsARunningChild)
{
    std::future<int> exited;
    FileDescriptor output;
    {
        ManagedChild child = shell("trap '' TERM; echo ready; sleep 30");
        exited = exitOf(child);
        output = child.takeOutput();
        char buffer[6];
        ASSERT_EQ(::read(output.get(), buffer, 6), 6); // "ready\n": the trap is set
    }
    EXPECT_EQ(exited.get(), SIGKILL);
}
