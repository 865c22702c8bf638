#include "Tools/MCP/MCPManager.h"

#include "MCPTestSupport.h"

#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace quix {
namespace {

using test::ThrowsAgentError;
using test::waitUntil;

const char* const unknownMessage = "A previous invocation has an unknown outcome. The user must verify it and acknowledge before another invocation.";

class MCPOutcomeTest : public test::MCPManagerTest {
protected:
    void SetUp() override
    {
        manager = makeManager();
        configure(*manager, JSON::makeObject({ { "s", scripted(log) } }));
        // Connected and listed up front, so that the only time limit running
        // during a test is that of its tool call.
        (void)run(manager->catalog("s"));
    }

    // Starts an invocation of `tool` in a task; its error, if any, lands in `error`.
    TaskHandle invokeInTask(std::string tool, std::optional<std::string> key, std::exception_ptr* error,
        JSON toolArguments = JSON::Object {})
    {
        auto body = [](std::shared_ptr<MCPManager> manager, std::string tool, std::optional<std::string> key,
                        std::exception_ptr* error, JSON toolArguments) -> asio::awaitable<void> {
            try {
                JSON arguments = MCPManagerTest::invocation("s", tool, std::move(toolArguments));
                (void)co_await manager->execute(std::move(arguments), false, std::move(key), std::nullopt);
            } catch (...) {
                *error = std::current_exception();
            }
        };
        return spawnTask(loop.executor(), body(manager, std::move(tool), std::move(key), error, std::move(toolArguments)), "test.invoke");
    }

    // The tool named in the outcome marker, or nothing when there is none.
    std::string markedTool() const
    {
        std::ifstream in(marker);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty())
            return {};
        return JSON::stringValue(JSON::member(JSON::parse(text), "tool")).value_or("");
    }

    bool markerExists() const { return std::filesystem::exists(marker); }

    std::shared_ptr<MCPManager> manager;
};

TEST_F(MCPOutcomeTest, SettledResultLeavesNoMarker)
{
    (void)execute(*manager, invocation("s", "echo"), false, "call-1");
    EXPECT_TRUE(markerExists());
    EXPECT_TRUE(run(manager->isBusy()));
    EXPECT_THAT([&] { run(manager->acknowledgeUnknownOutcome()); }, ThrowsAgentError("mcp_busy", "An invocation is still running"));
    EXPECT_TRUE(markerExists());

    run(manager->settleRetention({ "call-1" }, true));
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));
    EXPECT_FALSE(run(manager->isBusy()));
}

TEST_F(MCPOutcomeTest, MarkerRecordsTheCallPrivately)
{
    (void)execute(*manager, invocation("s", "echo"), false, "call-1");
    const JSON record = JSON::parse(test::readLines(marker).at(0));
    EXPECT_EQ(JSON::membersExcluding(record, { "startedAt" }),
        JSON::makeObject({ { "server", "s" }, { "state", "outcome-unknown-until-result-retained" }, { "tool", "echo" } }));
    EXPECT_TRUE(JSON::stringValue(JSON::member(record, "startedAt")).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(marker.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the marker itself is left in the folder: no temporary file.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path()))
        entries += 1;
    EXPECT_EQ(entries, 2u); // the marker and the server's log
}

TEST_F(MCPOutcomeTest, ResultThatCouldNotBeStoredMakesTheOutcomeUnknown)
{
    (void)execute(*manager, invocation("s", "echo"), false, "call-1");
    run(manager->settleRetention({ "call-1" }, false));
    EXPECT_TRUE(run(manager->isOutcomeUnknown()));
    EXPECT_TRUE(markerExists());
    EXPECT_THAT([&] { execute(*manager, invocation("s", "echo"), false, "call-2"); }, ThrowsAgentError("mcp_outcome_unknown", unknownMessage));

    // Listing and describing still work, and the list tells.
    EXPECT_EQ(JSON::member(execute(*manager, JSON::makeObject({ { "action", "list" } })), "outcomeUnknown"), JSON(true));
    EXPECT_NO_THROW(execute(*manager, JSON::makeObject({ { "action", "describe" }, { "targets", JSON::makeArray({ JSON::makeObject({ { "server", "s" }, { "tool", "echo" } }) }) } })));

    run(manager->acknowledgeUnknownOutcome());
    EXPECT_FALSE(markerExists());
    EXPECT_NO_THROW(execute(*manager, invocation("s", "echo"), false, "call-3"));
}

TEST_F(MCPOutcomeTest, FailedStorageReportedWhileRunningCountsWhenTheResultArrives)
{
    std::exception_ptr error;
    auto task = invokeInTask("stall", "call-1", &error);
    ASSERT_TRUE(waitUntil([&] { return run(manager->isBusy()) && markerExists(); }));
    run(manager->settleRetention({ "call-1" }, false));
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));

    EXPECT_EQ(test::textOf(execute(*manager, invocation("s", "release"), false, "call-2")), "released");
    run(task.join());
    EXPECT_FALSE(error);
    EXPECT_TRUE(run(manager->isOutcomeUnknown()));
}

TEST_F(MCPOutcomeTest, TimedOutCallMakesTheOutcomeUnknownAndSurvivesARestart)
{
    std::exception_ptr error;
    auto task = invokeInTask("stall", "call-1", &error);
    advanceWhenCallWaits(log, "stall", std::chrono::seconds(60));
    run(task.join());
    EXPECT_THAT([&] { std::rethrow_exception(error); },
        ThrowsAgentError("mcp_timeout", "MCP request timed out; invocation outcome may be unknown. No replay attempted."));
    EXPECT_TRUE(run(manager->isOutcomeUnknown()));
    EXPECT_TRUE(markerExists());
    run(manager->close());
    EXPECT_TRUE(markerExists());

    // The next host process finds the marker and blocks invocations.
    auto restarted = makeManager();
    configure(*restarted, JSON::makeObject({ { "s", scripted(log) } }));
    EXPECT_TRUE(run(restarted->isOutcomeUnknown()));
    EXPECT_THAT([&] { execute(*restarted, invocation("s", "echo"), false, "call-2"); }, ThrowsAgentError("mcp_outcome_unknown", unknownMessage));
    run(restarted->acknowledgeUnknownOutcome());
    EXPECT_FALSE(markerExists());
    EXPECT_NO_THROW(execute(*restarted, invocation("s", "echo")));
    EXPECT_FALSE(markerExists());
}

TEST_F(MCPOutcomeTest, CallsThatCertainlyDidNotRunKeepTheOutcomeKnown)
{
    EXPECT_THAT([&] {
        execute(*manager, invocation("s", "remote-error", JSON::makeObject({ { "error", JSON::makeObject({ { "code", -32602 } }) } })), false, "call-1");
    }, ThrowsAgentError("mcp_rejected", "MCP server rejected the call (JSON-RPC -32602); it was not executed."));
    EXPECT_THAT([&] { execute(*manager, invocation("s", "missing"), false, "call-2"); }, ThrowsAgentError("mcp_tool", "Unknown or disallowed MCP tool"));
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(run(manager->isBusy()));

    // A remote error that does not certify that: unknown.
    EXPECT_THROW(execute(*manager, invocation("s", "remote-error", JSON::makeObject({ { "error", JSON::makeObject({ { "code", -32000 } }) } })), false, "call-3"), AgentError);
    EXPECT_TRUE(run(manager->isOutcomeUnknown()));
}

TEST_F(MCPOutcomeTest, LostConnectionMakesTheOutcomeUnknown)
{
    EXPECT_THAT([&] { execute(*manager, invocation("s", "exit"), false, "call-1"); },
        ThrowsAgentError("mcp_closed", "MCP server disconnected; an in-flight invocation may have completed remotely"));
    EXPECT_TRUE(run(manager->isOutcomeUnknown()));
}

TEST_F(MCPOutcomeTest, ACallCancelledBeforeItWasSentLeavesTheOutcomeKnown)
{
    // The server answers "hold" and then reads nothing until it is released.
    const auto released = temp.path() / "released";
    (void)execute(*manager, invocation("s", "hold", JSON::makeObject({ { "until", released.string() } })), false, "hold");
    run(manager->settleRetention({ "hold" }, true));

    // A call larger than the pipe holds: it stays half written, and the next
    // call's request waits whole behind it on the host's side.
    std::exception_ptr bigError;
    auto big = invokeInTask("echo", "big", &bigError, JSON::makeObject({ { "text", std::string(200'000, 'x') } }));
    ASSERT_TRUE(waitUntil([&] { return markedTool() == "echo"; }));
    std::exception_ptr smallError;
    auto small = invokeInTask("env", "small", &smallError, JSON::makeObject({ { "name", "HOME" } }));
    ASSERT_TRUE(waitUntil([&] { return markedTool() == "env"; }));
    small.cancel();
    run(small.join());
    EXPECT_THROW(std::rethrow_exception(smallError), Cancelled);
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));

    // The big call goes on once the server reads again; the cancelled one
    // never reaches it.
    std::ofstream(released.string()) << "go";
    run(big.join());
    EXPECT_FALSE(bigError);
    run(manager->settleRetention({ "big" }, true));
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));
    EXPECT_NO_THROW(execute(*manager, invocation("s", "echo"), false, "after"));
    EXPECT_TRUE(test::linesWith(test::readLines(log), "\"name\":\"env\"").empty());
}

TEST_F(MCPOutcomeTest, MarkerGoesOnlyWhenEveryInvocationIsSettled)
{
    std::exception_ptr error;
    auto stalled = invokeInTask("stall", "call-1", &error);
    ASSERT_TRUE(waitUntil([&] { return markerExists(); }));
    (void)execute(*manager, invocation("s", "echo"), false, "call-2");
    run(manager->settleRetention({ "call-2" }, true));
    EXPECT_TRUE(markerExists());

    EXPECT_EQ(test::textOf(execute(*manager, invocation("s", "release"), false, "call-3")), "released");
    run(stalled.join());
    EXPECT_FALSE(error);
    run(manager->settleRetention({ "call-3" }, true));
    EXPECT_TRUE(markerExists());
    run(manager->settleRetention({ "call-1", "unknown-key" }, true));
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));
}

TEST_F(MCPOutcomeTest, SettlementAfterCloseChangesNothing)
{
    (void)execute(*manager, invocation("s", "echo"), false, "call-1");
    run(manager->close());
    run(manager->settleRetention({ "call-1" }, false));
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));
    EXPECT_TRUE(run(manager->isBusy()));
    EXPECT_TRUE(markerExists());
    EXPECT_THAT([&] { run(manager->acknowledgeUnknownOutcome()); }, ThrowsAgentError("mcp_closed", "MCP manager is closed"));
}

TEST_F(MCPOutcomeTest, UnwritableMarkerStopsTheCallBeforeItIsSent)
{
    // The marker's folder is a regular file, so no marker can be written there.
    marker = temp.write("not-a-folder", "") / MCPOutcomeMarker::fileName;
    auto guarded = makeManager();
    configure(*guarded, JSON::makeObject({ { "s", scripted(log) } }));
    EXPECT_THAT([&] { execute(*guarded, invocation("s", "echo"), false, "call-1"); },
        ThrowsAgentError("mcp_marker", "Could not record the pending MCP invocation: Not a directory"));
    EXPECT_FALSE(run(guarded->isOutcomeUnknown()));
    EXPECT_FALSE(run(guarded->isBusy()));
    EXPECT_TRUE(test::linesWith(test::readLines(log), "tools/call").empty());
}

} // namespace
} // namespace quix
