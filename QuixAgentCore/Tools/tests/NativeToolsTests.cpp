#include "Tools/NativeTools.h"

#include "Tools/MCP/MCPManager.h"
#include "Tools/tests/ToolTestSupport.h"
#include "Concurrency/Task.h"
#include "Concurrency/WorkerPool.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>

using namespace quix;
using quix::test::resultIsError;
using quix::test::resultText;
using quix::test::TempDir;
using quix::test::ThrowsAgentError;
namespace fs = std::filesystem;

namespace {

class NativeToolsTest : public ::testing::Test {
protected:
    NativeToolsTest()
    {
        fs::create_directories(work());
        mcp = std::make_shared<MCPManager>(loop.executor(), work(), std::vector<fs::path> {}, std::nullopt);
        tools = std::make_shared<NativeTools>(loop.executor(), work(), std::vector<fs::path> { temp.path() / "other" }, temp.path() / "tool-output", mcp);
    }

    [[nodiscard]] fs::path work() const { return temp.path() / "work"; }

    JSON execute(const std::string& name, JSON arguments, bool readOnly = false, std::optional<std::string> outputSession = std::nullopt)
    {
        ToolCall call { "call-1", name, std::move(arguments), std::nullopt, std::move(outputSession) };
        return loop.run(tools->execute(std::move(call), readOnly));
    }

    std::vector<std::string> names(bool readOnly)
    {
        std::vector<std::string> result;
        for (const auto& tool : loop.run(tools->definitions(readOnly)))
            result.push_back(tool.name);
        return result;
    }

    quix::test::ToolLoop loop;
    TempDir temp;
    std::shared_ptr<MCPManager> mcp;
    std::shared_ptr<NativeTools> tools;
};

JSON args(std::initializer_list<std::pair<std::string, JSON>> members)
{
    return JSON::makeObject(members);
}

} // namespace

TEST_F(NativeToolsTest, OffersFiveToolsReadOnlyAndEightOtherwise)
{
    EXPECT_EQ(names(true), (std::vector<std::string> { "read", "ls", "find", "grep", "mcp" }));
    EXPECT_EQ(names(false), (std::vector<std::string> { "read", "ls", "find", "grep", "write", "edit", "bash", "mcp" }));
    EXPECT_EQ(loop.run(tools->capabilities(true)), names(true));

    const auto definitions = NativeTools::toolDefinitions(false);
    EXPECT_EQ(JSON::encodedText(definitions[0].schema),
        R"({"additionalProperties":false,"properties":{"limit":{"minimum":1,"type":"integer"},"offset":{"minimum":1,"type":"integer"},"path":{"type":"string"}},"required":["path"],"type":"object"})");
    EXPECT_EQ(JSON::encodedText(definitions[1].schema),
        R"({"additionalProperties":false,"properties":{"limit":{"minimum":1,"type":"integer"},"path":{"type":"string"}},"required":[],"type":"object"})");
    EXPECT_EQ(definitions[6].description,
        "Run a non-interactive bash command in the workspace. Output is bounded and retained in a file when large. timeout is seconds (1\u2013600).");
    EXPECT_EQ(definitions[3].description, "Search UTF-8 files for a literal string or regular expression. Results include path and line number.");
    EXPECT_EQ(JSON::encodedText(JSON::member(definitions[3].schema, "properties")),
        R"({"ignoreCase":{"type":"boolean"},"limit":{"minimum":1,"type":"integer"},"literal":{"type":"boolean"},"path":{"type":"string"},"pattern":{"type":"string"}})");
    EXPECT_EQ(definitions[7], MCPManager::toolDefinition());
}

TEST_F(NativeToolsTest, ReportsConfiguredServersAndTheirFingerprints)
{
    EXPECT_EQ(loop.run(tools->mcpFingerprints()), JSON(JSON::Object {}));

    const JSON beta = JSON::makeObject({ { "command", JSON("/bin/true") } });
    const JSON alpha = JSON::makeObject({ { "command", JSON("/bin/false") } });
    loop.run(mcp->configure(JSON::makeObject({ { "servers", JSON::makeObject({ { "beta", beta }, { "alpha", alpha } }) } })));
    const auto capabilities = loop.run(tools->capabilities(true));
    EXPECT_EQ(capabilities, (std::vector<std::string> { "read", "ls", "find", "grep", "mcp", "mcp:alpha", "mcp:beta" }));
    const auto fingerprints = loop.run(tools->mcpFingerprints());
    ASSERT_TRUE(fingerprints.has_value());
    // The manager's fingerprints, handed on unchanged: one digest per server.
    EXPECT_EQ(*fingerprints, loop.run(mcp->fingerprints()));
    EXPECT_EQ(JSON::objectMembers(*fingerprints).size(), 2u);
    EXPECT_EQ(JSON::stringValue(JSON::member(*fingerprints, "alpha")).value_or("").size(), 64u);
}

TEST_F(NativeToolsTest, ChecksNamesAndArgumentsBeforeAnyTool)
{
    struct Case {
        const char* name;
        std::string tool;
        JSON arguments;
        bool readOnly;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "bash read-only", "bash", JSON("anything"), true, "tool_unavailable", "Tool bash not found" },
        { "write read-only", "write", JSON::Object {}, true, "tool_unavailable", "Tool write not found" },
        { "unknown tool", "subagent", JSON::Object {}, false, "tool_unavailable", "Tool subagent not found" },
        { "arguments not an object", "read", JSON::makeArray({ JSON("a") }), false, "tool_arguments", "Tool arguments must be an object" },
        { "extra argument", "read", args({ { "path", JSON("a") }, { "extra", JSON(1) } }), false, "tool_arguments", "Missing or unsupported tool arguments" },
        { "required missing", "edit", args({ { "path", JSON("a") }, { "oldText", JSON("x") } }), false, "tool_arguments", "Missing or unsupported tool arguments" },
        { "null passes the name check", "read", args({ { "path", JSON(nullptr) } }), false, "invalid_params", "Invalid path" },
        { "bash command empty", "bash", args({ { "command", JSON("") } }), false, "invalid_params", "Invalid command" },
        { "bash command too long", "bash", args({ { "command", JSON(std::string(262'145, 'a')) } }), false, "invalid_params", "Invalid command" },
        { "bash timeout 601", "bash", args({ { "command", JSON("true") }, { "timeout", JSON(601) } }), false, "invalid_range", "Invalid numeric range" },
        { "bash timeout 1.5", "bash", args({ { "command", JSON("true") }, { "timeout", JSON(1.5) } }), false, "invalid_range", "Invalid numeric range" },
        { "bash timeout text", "bash", args({ { "command", JSON("true") }, { "timeout", JSON("60") } }), false, "invalid_range", "Invalid numeric range" },
        { "bash timeout 0", "bash", args({ { "command", JSON("true") }, { "timeout", JSON(0) } }), false, "tool_arguments", "Timeout must be positive" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)execute(c.tool, c.arguments, c.readOnly); }, ThrowsAgentError(c.code, c.message));
    }
    EXPECT_FALSE(fs::exists(temp.path() / "tool-output"));
}

TEST_F(NativeToolsTest, RunsFileToolsOnTheWorkers)
{
    fs::create_directories(work() / "dir");
    const JSON written = execute("write", args({ { "path", JSON("notes.txt") }, { "content", JSON("hello\n") } }));
    EXPECT_FALSE(resultIsError(written));
    EXPECT_EQ(resultText(execute("ls", JSON::Object {})), "dir/\nnotes.txt");
    EXPECT_EQ(resultText(execute("read", args({ { "path", JSON("notes.txt") } }))), "hello\n");
    execute("edit", args({ { "path", JSON("notes.txt") }, { "oldText", JSON("hello") }, { "newText", JSON("bye") } }));
    EXPECT_EQ(resultText(execute("grep", args({ { "pattern", JSON("bye") } }))),
        "notes.txt:1: bye\n[Binary and >2 MiB files, .git/node_modules/.build are skipped by grep.]");
    EXPECT_EQ(resultText(execute("find", args({ { "pattern", JSON("*.txt") } }))),
        "notes.txt\n[Binary and >2 MiB files, .git/node_modules/.build are skipped by grep.]");
}

TEST_F(NativeToolsTest, FindsARelativePathUnderAnotherRoot)
{
    fs::create_directories(temp.path() / "other");
    {
        std::ofstream(temp.path() / "other" / "elsewhere.txt") << "found";
    }
    EXPECT_EQ(resultText(execute("read", args({ { "path", JSON("elsewhere.txt") } }))), "found");
}

TEST_F(NativeToolsTest, RunsBashInTheWorkingFolderWithItsOutputFolder)
{
    const JSON result = execute("bash", args({ { "command", JSON("pwd") }, { "timeout", JSON(600) } }));
    EXPECT_EQ(resultText(result), fs::weakly_canonical(work()).string() + "\n\nExit code: 0");
    EXPECT_FALSE(fs::is_empty(temp.path() / "tool-output"));

    execute("bash", args({ { "command", JSON("true") } }), false, "session-7");
    EXPECT_FALSE(fs::is_empty(temp.path() / "tool-output" / "session-7"));
    EXPECT_THAT([&] { (void)execute("bash", args({ { "command", JSON("true") } }), false, "../escape"); },
        ThrowsAgentError("command_failed", "Command failed: Invalid tool output folder name: Invalid argument"));
}

TEST_F(NativeToolsTest, RefusesACommandHoldingNUL)
{
    // Only "touch made" would run: bash reads its command as a C string.
    const std::string command("touch made\0; rm -rf elsewhere", 29);
    EXPECT_THAT([&] { (void)execute("bash", args({ { "command", JSON(command) } })); },
        ThrowsAgentError("invalid_params", "Invalid command: contains a NUL byte"));
    EXPECT_FALSE(fs::exists(work() / "made"));
}

TEST_F(NativeToolsTest, HandsMcpCallsToTheManager)
{
    EXPECT_EQ(JSON::encodedText(execute("mcp", args({ { "action", JSON("list") } }), true)), R"({"outcomeUnknown":false,"servers":[]})");
}

TEST_F(NativeToolsTest, FullWorkersRefuseFileCalls)
{
    WorkerPool pool(1, 0);
    auto narrow = std::make_shared<NativeTools>(loop.executor(), work(), std::vector<fs::path> {}, temp.path() / "tool-output", mcp, pool);
    BlockingWorkExecutor other(loop.executor(), pool);
    std::atomic<bool> running { false };
    std::latch release(1);
    BlockingWorkExecutor::Job blocking = [&](const BlockingWorkCancellation&) {
        running = true;
        release.wait();
        return JSON(1);
    };
    auto hold = [](BlockingWorkExecutor* executor, BlockingWorkExecutor::Job job) -> asio::awaitable<void> { (void)co_await executor->run(std::move(job)); };
    const TaskHandle holder = spawnTask(loop.executor(), hold(&other, blocking), "holder");
    ASSERT_TRUE(quix::test::waitUntil([&] { return running.load(); }));

    ToolCall call { "c", "ls", JSON::Object {}, std::nullopt, std::nullopt };
    EXPECT_THAT([&] { (void)loop.run(narrow->execute(call, false)); },
        ThrowsAgentError("tool_busy", "File workers and their waiting queue are full. Retry after an active read or search finishes."));
    release.count_down();
    loop.run(holder.join());
}

namespace quix {

TEST(DisabledTools, OffersNothingAndRefusesEveryCall)
{
    test::ToolLoop loop;
    DisabledTools tools;
    EXPECT_TRUE(loop.run(tools.definitions(false)).empty());
    EXPECT_TRUE(loop.run(tools.capabilities(true)).empty());
    EXPECT_FALSE(loop.run(tools.mcpFingerprints()).has_value());
    loop.run(tools.settleRetention({ "call-1" }, true));
    ToolCall call;
    call.id = "call-1";
    call.name = "read";
    EXPECT_THAT([&] { loop.run(tools.execute(call, false)); },
        test::ThrowsAgentError("tools_disabled", "Tools are disabled for connection tests"));
}

} // namespace quix
