#include "Tools/ShellRun.h"

#include "Tools/tests/ToolTestSupport.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/ScopedVariable.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

using namespace quix;
using quix::test::resultIsError;
using quix::test::resultText;
using quix::test::TempDir;
using quix::test::ThrowsAgentError;
namespace fs = std::filesystem;

namespace {

const std::string backgroundNote = "\nNote: a background process still held this command's output when bash exited, so output after that point "
                                   "was not read and the process may be stopped by SIGPIPE if it writes again. Redirect a background job's "
                                   "output to keep it running, for example: cmd > cmd.log 2>&1 &";

asio::awaitable<void> ignoreProgress(JSON)
{
    co_return;
}

std::string fileContents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ShellRunTest : public ::testing::Test {
protected:
    std::unique_ptr<ShellRun> start(const std::string& command, ShellRun::ProgressCallback onUpdate = ignoreProgress)
    {
        return std::make_unique<ShellRun>(loop.executor(), command, folder.path(), outputs(), std::move(onUpdate));
    }
    JSON runCommand(const std::string& command, std::int64_t timeout = 30)
    {
        shell = start(command);
        return loop.run(shell->run(timeout));
    }
    [[nodiscard]] fs::path outputs() const { return folder.path() / "tool-output"; }

    quix::test::ToolLoop loop;
    TempDir folder;
    std::unique_ptr<ShellRun> shell;
};

} // namespace

TEST_F(ShellRunTest, ReturnsOutputAndExitCode)
{
    const JSON result = runCommand("echo hi");
    EXPECT_EQ(resultText(result), "hi\n\nExit code: 0");
    EXPECT_FALSE(resultIsError(result));

    // The retained file exists also when the output fitted the preview.
    EXPECT_EQ(shell->outputFile().parent_path(), outputs());
    EXPECT_TRUE(shell->outputFile().filename().string().ends_with(".log"));
    EXPECT_EQ(fileContents(shell->outputFile()), "hi\n");
    struct stat info {};
    ASSERT_EQ(::stat(shell->outputFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(outputs().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ShellRunTest, NonZeroExitIsAnError)
{
    const JSON result = runCommand("exit 3");
    EXPECT_EQ(resultText(result), "\nExit code: 3");
    EXPECT_TRUE(resultIsError(result));
}

TEST_F(ShellRunTest, LongOutputIsCutToThePreviewAndRetainedWhole)
{
    const JSON result = runCommand("head -c 40000 /dev/zero | tr '\\0' a");
    const std::string expected = std::string(32'768, 'a') + "\nExit code: 0\nOutput preview truncated. Retained 40000 of 40000 bytes at "
        + shell->outputFile().string() + ". Use read with offset/limit to inspect.";
    EXPECT_EQ(resultText(result), expected);
    EXPECT_EQ(fileContents(shell->outputFile()), std::string(40'000, 'a'));
}

TEST_F(ShellRunTest, TimeLimitTerminatesTheGroup)
{
    const JSON result = runCommand("sleep 60", 1);
    EXPECT_EQ(resultText(result),
        "Command timed out after 1 seconds and was terminated. Re-run with a larger timeout (up to 600 seconds) or split the work.\n"
        "\nExit code: 15");
    EXPECT_TRUE(resultIsError(result));
}

TEST_F(ShellRunTest, StandardInputIsAtItsEnd)
{
    EXPECT_EQ(resultText(runCommand("cat; echo done")), "done\n\nExit code: 0");
}

TEST_F(ShellRunTest, BackgroundJobHoldingTheOutputIsNoted)
{
    EXPECT_EQ(resultText(runCommand("sleep 15 & echo started")), "started\n\nExit code: 0" + backgroundNote);
    EXPECT_EQ(resultText(runCommand("sleep 3 > /dev/null 2>&1 & echo started")), "started\n\nExit code: 0");
}

TEST_F(ShellRunTest, InvalidUTF8ShowsAsReplacementCharacters)
{
    EXPECT_EQ(resultText(runCommand("printf 'a\\377b'")), "a\xEF\xBF\xBD" "b\nExit code: 0");
    const JSON cut = runCommand("head -c 32767 /dev/zero | tr '\\0' x; printf '\\342\\202\\254'");
    EXPECT_TRUE(resultText(cut).starts_with(std::string(32'767, 'x') + "\xEF\xBF\xBD\nExit code: 0\nOutput preview truncated."));
}

TEST_F(ShellRunTest, CommandSeesOnlyTheToolEnvironment)
{
    const fs::path startup = folder.write("startup.sh", "echo startup file was read\n");
    const quix::test::ScopedVariable bashStartup("BASH_ENV", startup.c_str());
    const quix::test::ScopedVariable secret("QUIX_HOST_SECRET", "sk-secret");
    const JSON result = runCommand("env | cut -d= -f1 | sort | tr '\\n' ' '");
    // Bash itself exports PWD, SHLVL and "_" to what it runs.
    EXPECT_EQ(resultText(result), "HOME LANG PATH PWD SHLVL TMPDIR _ \nExit code: 0");
}

TEST_F(ShellRunTest, ReportsProgressWhileRunning)
{
    std::mutex lock;
    std::vector<std::string> previews;
    auto onUpdate = [&](JSON progress) -> asio::awaitable<void> {
        std::lock_guard guard(lock);
        previews.push_back(resultText(progress));
        co_return;
    };
    // The second line comes only after the test has seen the first preview,
    // and longer after it than the interval between previews, so no pause of
    // a loaded machine can merge the two into one preview.
    shell = start("echo first; while [ ! -e go ]; do sleep 0.01; done; sleep 0.2; echo second", onUpdate);
    JSON result;
    auto body = [](ShellRun* run, JSON* result) -> asio::awaitable<void> { *result = co_await run->run(30); };
    const TaskHandle task = spawnTask(loop.executor(), body(shell.get(), &result), "shell test");
    EXPECT_TRUE(quix::test::waitUntil([&] {
        std::lock_guard guard(lock);
        return !previews.empty();
    }));
    folder.write("go", "");
    loop.run(task.join());
    EXPECT_EQ(resultText(result), "first\nsecond\n\nExit code: 0");
    ASSERT_TRUE(quix::test::waitUntil([&] {
        std::lock_guard guard(lock);
        return previews.size() >= 2;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(previews.front(), "first\n");
    EXPECT_EQ(previews.back(), "first\nsecond\n");
}

TEST_F(ShellRunTest, CancellingTheCallerStopsTheCommand)
{
    std::atomic<bool> started { false };
    auto onUpdate = [&](JSON) -> asio::awaitable<void> {
        started = true;
        co_return;
    };
    shell = start("echo running; sleep 30", onUpdate);
    std::atomic<int> outcome { 0 };
    auto body = [](ShellRun* run, std::atomic<int>* outcome) -> asio::awaitable<void> {
        try {
            (void)co_await run->run(60);
            *outcome = 1;
        } catch (const Cancelled&) {
            *outcome = 2;
        }
    };
    const TaskHandle task = spawnTask(loop.executor(), body(shell.get(), &outcome), "shell test");
    ASSERT_TRUE(quix::test::waitUntil([&] { return started.load(); }));
    task.cancel();
    loop.run(task.join());
    EXPECT_EQ(outcome.load(), 2);
}

TEST_F(ShellRunTest, RefusesAnOutputFolderItCannotMake)
{
    folder.write("blocked", "a file where the folder should be");
    const fs::path inner = folder.path() / "blocked" / "inner";
    EXPECT_THAT([&] { ShellRun(loop.executor(), "true", folder.path(), inner, ignoreProgress); },
        quix::test::ThrowsAgentError("command_failed", "Command failed: Cannot create folder " + inner.string() + ": Not a directory"));
}
