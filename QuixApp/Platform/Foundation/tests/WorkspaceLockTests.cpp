#include "Platform/Base/PlatformError.h"
#include "Platform/Foundation/ProcessLauncher.h"
#include "Platform/Base/WorkspaceLock.h"

#include "ChildOutput.h"

#include "QuixTestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quix::app {
namespace {

std::unique_ptr<ChildProcess> holdLockInAnotherProcess(const std::filesystem::path& file)
{
    LaunchRequest request;
    request.executable = QUIX_PLATFORM_TEST_HELPER;
    request.arguments = { "hold-lock", file.string() };
    return ChildProcess::launch(std::move(request));
}

PlatformError::Kind kindOfFailure(const std::function<void()>& step, std::string* message)
{
    try {
        step();
    } catch (const PlatformError& error) {
        *message = error.what();
        return error.kind;
    }
    ADD_FAILURE() << "no PlatformError";
    return PlatformError::Kind::LaunchFailed;
}

TEST(WorkspaceLock, AWriterLockHeldByAnotherProcessGetsTheWriterMessage)
{
    quix::test::TempDir dir;
    auto holder = holdLockInAnotherProcess(dir.path() / "writer.lock");
    ASSERT_EQ(test::readLine(holder->standardOutput()), "locked");

    std::string message;
    EXPECT_EQ(kindOfFailure([&] { (void)WorkspaceLock::acquireProjectWriter(dir.path()); }, &message),
        PlatformError::Kind::LockHeld);
    EXPECT_EQ(message, "This project already has an app writer. Close its other Tessel Agent instance first.");

    // The holder keeps its lock; once it ends, the lock is free.
    holder->standardInput().reset();
    EXPECT_EQ(WEXITSTATUS(holder->waitForExit()), 0);
    auto lock = WorkspaceLock::acquireProjectWriter(dir.path());
    EXPECT_GE(lock->descriptor(), 0);
}

TEST(WorkspaceLock, TheLockGoesWithTheObjectAndIsSeenByOtherProcesses)
{
    quix::test::TempDir dir;
    const auto file = dir.path() / "lease.lock";
    {
        auto lock = WorkspaceLock::acquire(file);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        auto holder = holdLockInAnotherProcess(file);
        EXPECT_EQ(test::readLine(holder->standardOutput()),
            "LockHeld: The lock file " + file.string() + " is held by another process.");
        EXPECT_EQ(WEXITSTATUS(holder->waitForExit()), 1);
    }
    auto holder = holdLockInAnotherProcess(file);
    EXPECT_EQ(test::readLine(holder->standardOutput()), "locked");
}

TEST(WorkspaceLock, OtherFailuresKeepTheirOwnError)
{
    quix::test::TempDir dir;
    const auto target = dir.write("target", "");
    std::filesystem::create_symlink(target, dir.path() / "link.lock");
    struct Case {
        const char* name;
        std::function<void()> acquire;
        std::string message;
    };
    const Case cases[] = {
        { "missing state folder", [&] { (void)WorkspaceLock::acquireProjectWriter(dir.path() / "missing"); },
            "The lock file " + (dir.path() / "missing" / "writer.lock").string()
                + " could not be opened: No such file or directory." },
        { "symbolic link", [&] { (void)WorkspaceLock::acquire(dir.path() / "link.lock"); },
            "The lock file " + (dir.path() / "link.lock").string()
                + " could not be opened: Too many levels of symbolic links." },
        { "NUL in the path", [&] { (void)WorkspaceLock::acquire(std::string("a\0b", 3)); },
            "The lock file's path holds a NUL character." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        EXPECT_EQ(kindOfFailure(c.acquire, &message), PlatformError::Kind::LockUnavailable);
        EXPECT_EQ(message, c.message);
    }
}

} // namespace
} // namespace quix::app
