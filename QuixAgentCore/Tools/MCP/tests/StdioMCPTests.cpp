#include "Tools/MCP/StdioMCP.h"

#include "Tools/MCP/MCPMessages.h"

#include "MCPTestSupport.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/ScopedVariable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

namespace quix {
namespace {

using test::callParams;
using test::linesWith;
using test::readLines;
using test::textOf;
using test::ThrowsAgentError;
using test::waitUntil;

class StdioMCPTest : public test::MCPTest {
protected:
    JSON call(StdioMCP& mcp, const std::string& tool, JSON arguments = JSON::Object {})
    {
        return run(mcp.request("tools/call", callParams(tool, std::move(arguments))));
    }

    // Starts `tool` in a task of its own; the call waits at the server.
    TaskHandle callInTask(std::shared_ptr<StdioMCP> mcp, std::string tool, std::exception_ptr* error)
    {
        auto body = [](std::shared_ptr<StdioMCP> mcp, std::string tool, std::exception_ptr* error) -> asio::awaitable<void> {
            try {
                (void)co_await mcp->request("tools/call", callParams(tool));
            } catch (...) {
                *error = std::current_exception();
            }
        };
        return spawnTask(loop.executor(), body(std::move(mcp), std::move(tool), error), "test.call");
    }
};

TEST_F(StdioMCPTest, SendsCanonicalFramesAndReturnsTheResult)
{
    auto mcp = startScripted();
    const JSON result = call(*mcp, "echo", JSON::makeObject({ { "b", 1 }, { "a", "x" } }));
    EXPECT_EQ(textOf(result), R"({"a":"x","b":1})");
    run(mcp->notify("notifications/initialized", JSON::Object {}));
    (void)call(*mcp, "echo");

    const auto lines = readLines(log);
    ASSERT_EQ(lines.size(), 3u);
    static const std::regex requestFrame(
        R"(\{"id":"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}","jsonrpc":"2.0","method":"tools/call","params":\{"arguments":\{"a":"x","b":1\},"name":"echo"\}\})");
    EXPECT_TRUE(std::regex_match(lines[0], requestFrame)) << lines[0];
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_TRUE(run(mcp->isOpen()));
}

TEST_F(StdioMCPTest, ServerErrorsFailOnlyThatRequest)
{
    struct Case {
        const char* name;
        JSON error;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        { "invalid params without message", JSON::makeObject({ { "code", -32602 }, { "message", "" } }), "mcp_rejected",
            "MCP server rejected the call (JSON-RPC -32602); it was not executed." },
        { "method not found with message", JSON::makeObject({ { "code", -32601 }, { "message", "No such method" } }), "mcp_rejected",
            "MCP server rejected the call (JSON-RPC -32601: No such method); it was not executed." },
        { "server error", JSON::makeObject({ { "code", -32000 }, { "message", "Boom" } }), "mcp_remote_error",
            "MCP server returned JSON-RPC error -32000; invocation outcome may be unknown. No replay attempted." },
        { "error as a string", JSON("bad"), "mcp_remote_error",
            "MCP server returned JSON-RPC error null; invocation outcome may be unknown. No replay attempted." },
    };
    auto mcp = startScripted();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { call(*mcp, "remote-error", JSON::makeObject({ { "error", c.error } })); },
            ThrowsAgentError(c.code, c.message));
    }
    EXPECT_TRUE(run(mcp->isOpen()));
}

TEST_F(StdioMCPTest, ResponsesWithNullErrorOrNullResult)
{
    auto mcp = startScripted();
    EXPECT_EQ(call(*mcp, "raw", JSON::makeObject({ { "line", R"({"error":null,"id":"$ID","jsonrpc":"2.0","result":{"ok":true}})" } })),
        JSON::makeObject({ { "ok", true } }));
    EXPECT_EQ(call(*mcp, "raw", JSON::makeObject({ { "line", R"({"id":"$ID","jsonrpc":"2.0","result":null})" } })), JSON(nullptr));
}

TEST_F(StdioMCPTest, ProtocolViolationsFailTheConnection)
{
    struct Case {
        const char* name;
        const char* line;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "jsonrpc 1.0", R"({"id":"$ID","jsonrpc":"1.0","result":{}})", "mcp_protocol", "Invalid MCP JSON-RPC response" },
        { "an array", R"([1,2])", "mcp_protocol", "Invalid MCP JSON-RPC response" },
        { "no jsonrpc", R"({"id":"$ID","result":{}})", "mcp_protocol", "Invalid MCP JSON-RPC response" },
        { "neither result nor error", R"({"id":"$ID","jsonrpc":"2.0"})", "mcp_protocol", "MCP response lacks result or error" },
        { "an empty line", "", "invalid_json", "Invalid JSON: unexpected end" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mcp = startScripted();
        EXPECT_THAT([&] { call(*mcp, "raw", JSON::makeObject({ { "line", c.line } })); }, ThrowsAgentError(c.code, c.message));
        EXPECT_FALSE(run(mcp->isOpen()));
        EXPECT_THAT([&] { call(*mcp, "echo"); }, ThrowsAgentError("mcp_unavailable", "MCP connection unavailable"));
    }
}

TEST_F(StdioMCPTest, NumericResponseIDIsIgnoredUntilTheTimeLimit)
{
    auto mcp = startScripted({}, std::chrono::seconds(5));
    std::exception_ptr error;
    auto body = [](std::shared_ptr<StdioMCP> mcp, std::exception_ptr* error) -> asio::awaitable<void> {
        // Built before the await: g++ 12 cannot take a braced list inside one.
        JSON line = JSON(R"({"id":7,"jsonrpc":"2.0","result":{}})");
        JSON arguments = JSON::Object {};
        JSON::setMember(arguments, "line", std::move(line));
        JSON params = callParams("raw", std::move(arguments));
        try {
            (void)co_await mcp->request("tools/call", std::move(params));
        } catch (...) {
            *error = std::current_exception();
        }
    };
    auto task = spawnTask(loop.executor(), body(mcp, &error), "test.call");
    advanceWhenSleeping(1, std::chrono::seconds(5));
    run(task.join());
    EXPECT_THAT([&] { std::rethrow_exception(error); },
        ThrowsAgentError("mcp_timeout", "MCP request timed out; invocation outcome may be unknown. No replay attempted."));
    EXPECT_TRUE(run(mcp->isOpen()));
}

TEST_F(StdioMCPTest, TimeoutSendsOneCancellationAndIgnoresTheLateResponse)
{
    auto mcp = startScripted({}, std::chrono::seconds(5));
    std::exception_ptr error;
    auto task = callInTask(mcp, "stall", &error);
    advanceWhenSleeping(1, std::chrono::seconds(4));
    EXPECT_EQ(mcp->pendingCount(), 1u);
    clock->advance(std::chrono::seconds(1));
    run(task.join());
    EXPECT_THAT([&] { std::rethrow_exception(error); },
        ThrowsAgentError("mcp_timeout", "MCP request timed out; invocation outcome may be unknown. No replay attempted."));

    // "release" answers the stalled call too; that late answer is dropped.
    EXPECT_EQ(textOf(call(*mcp, "release")), "released");
    EXPECT_TRUE(run(mcp->isOpen()));
    const auto lines = readLines(log);
    const auto stalled = JSON::parse(linesWith(lines, R"("name":"stall")").at(0));
    const auto notices = linesWith(lines, "notifications/cancelled");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(JSON::parse(notices[0]), MCPMessages::cancellation(*JSON::stringValue(JSON::member(stalled, "id"))));
}

TEST_F(StdioMCPTest, CancellingTheCallerSendsOneCancellation)
{
    auto mcp = startScripted();
    std::exception_ptr error;
    auto task = callInTask(mcp, "stall", &error);
    // Pending is not yet sent: the frame may still wait in the write queue,
    // and a cancellation would withdraw it. Cancel once the server has it.
    ASSERT_TRUE(waitUntil([&] { return mcp->pendingCount() == 1 && !linesWith(readLines(log), R"("name":"stall")").empty(); }));
    task.cancel();
    run(task.join());
    EXPECT_THROW(std::rethrow_exception(error), Cancelled);
    // It was sent: the transport cannot say that it did not run.
    EXPECT_FALSE([&] {
        try {
            std::rethrow_exception(error);
        } catch (const CancelledBeforeSending&) {
            return true;
        } catch (...) {
        }
        return false;
    }());
    EXPECT_EQ(mcp->pendingCount(), 0u);

    (void)call(*mcp, "echo");
    const auto notices = linesWith(readLines(log), "notifications/cancelled");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(R"("reason":"Client cancelled or deadline exceeded")"), std::string::npos);
}

TEST_F(StdioMCPTest, ACallerCancelledBeforeTheRequestSendsNothing)
{
    auto mcp = startScripted();
    std::exception_ptr error;
    auto body = [](std::shared_ptr<StdioMCP> mcp, std::shared_ptr<VirtualClock> clock, std::exception_ptr* error) -> asio::awaitable<void> {
        try {
            co_await clock->sleepFor(std::chrono::hours(1));
        } catch (const Cancelled&) {
            // Cancellation stays: the request below meets it at once.
        }
        try {
            (void)co_await mcp->request("tools/call", callParams("echo"));
        } catch (...) {
            *error = std::current_exception();
        }
    };
    auto task = spawnTask(loop.executor(), body(mcp, clock, &error), "test.call");
    ASSERT_TRUE(waitUntil([&] { return clock->sleeperCount() == 1; }));
    task.cancel();
    run(task.join());
    EXPECT_THROW(std::rethrow_exception(error), CancelledBeforeSending);

    (void)call(*mcp, "echo", JSON::makeObject({ { "after", true } }));
    const auto lines = readLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"after\":true"), std::string::npos);
}

TEST_F(StdioMCPTest, AnswersPingsAndDeclinesOtherServerRequests)
{
    auto mcp = startScripted();
    EXPECT_EQ(textOf(call(*mcp, "pings", JSON::makeObject({ { "count", 1 }, { "first", 5 } }))), "pinged");
    EXPECT_EQ(linesWith(readLines(log), R"({"id":5,"jsonrpc":"2.0","result":{}})").size(), 1u);

    const JSON reply = JSON::parse(textOf(call(*mcp, "ask")));
    EXPECT_EQ(reply, JSON::parse(R"({"error":{"code":-32601,"message":"Client capability not supported"},"id":"r1","jsonrpc":"2.0"})"));
}

TEST_F(StdioMCPTest, SixtyFifthServerRequestWithinASecondFailsTheConnection)
{
    auto answered = startScripted();
    EXPECT_EQ(textOf(call(*answered, "pings", JSON::makeObject({ { "count", 64 } }))), "pinged");

    auto flooded = startScripted();
    EXPECT_THAT([&] { call(*flooded, "pings", JSON::makeObject({ { "count", 65 } })); },
        ThrowsAgentError("mcp_server_flood", "MCP server exceeded 64 client-directed requests per second; invocation outcome may be unknown. No replay attempted."));
    EXPECT_FALSE(run(flooded->isOpen()));
}

TEST_F(StdioMCPTest, ThirtyThirdConcurrentRequestIsRefusedAndNotSent)
{
    auto mcp = startScripted({}, std::chrono::seconds(5));
    std::vector<std::exception_ptr> errors(32);
    std::vector<TaskHandle> tasks;
    for (auto& error : errors)
        tasks.push_back(callInTask(mcp, "stall", &error));
    // Pending is not yet sent. The time limits run out only once the server
    // has every call: while the calls still wait in the write queue, their 32
    // cancellations would fill it to its 64 frames and refuse "release".
    ASSERT_TRUE(waitUntil([&] { return mcp->pendingCount() == 32 && linesWith(readLines(log), R"("name":"stall")").size() == 32; }));
    EXPECT_THAT([&] { call(*mcp, "echo"); }, ThrowsAgentError("mcp_unavailable", "MCP connection unavailable"));

    advanceWhenSleeping(32, std::chrono::seconds(5));
    for (auto& task : tasks)
        run(task.join());
    EXPECT_EQ(textOf(call(*mcp, "release")), "released");
    const auto lines = readLines(log);
    EXPECT_EQ(linesWith(lines, R"("name":"stall")").size(), 32u);
    EXPECT_EQ(linesWith(lines, R"("name":"echo")").size(), 0u);
    EXPECT_EQ(linesWith(lines, "notifications/cancelled").size(), 32u);
}

TEST_F(StdioMCPTest, LineLengthLimit)
{
    auto fits = startScripted();
    const JSON padded = call(*fits, "pad", JSON::makeObject({ { "bytes", 4'194'304 } }));
    // The line around the padding: {"id":"<36>","jsonrpc":"2.0","result":{"pad":"..."}}
    EXPECT_EQ(JSON::stringValue(JSON::member(padded, "pad"))->size(), 4'194'304u - 81u);

    for (const char* tool : { "pad", "unterminated" }) {
        SCOPED_TRACE(tool);
        auto tooLong = startScripted();
        EXPECT_THAT([&] { call(*tooLong, tool, JSON::makeObject({ { "bytes", 4'194'305 } })); },
            ThrowsAgentError("mcp_limit", "MCP response frame too large"));
        EXPECT_FALSE(run(tooLong->isOpen()));
    }
}

TEST_F(StdioMCPTest, CountsCatalogChanges)
{
    auto mcp = startScripted();
    EXPECT_EQ(run(mcp->catalogChanges()), 0);
    (void)call(*mcp, "list-changed");
    EXPECT_EQ(run(mcp->catalogChanges()), 1);
}

TEST_F(StdioMCPTest, CloseFailsPendingCallsAndRefusesNewOnes)
{
    auto mcp = startScripted();
    std::exception_ptr error;
    auto task = callInTask(mcp, "stall", &error);
    ASSERT_TRUE(waitUntil([&] { return mcp->pendingCount() == 1; }));
    run(mcp->close());
    run(task.join());
    EXPECT_THAT([&] { std::rethrow_exception(error); }, ThrowsAgentError("mcp_closed", "MCP connection closed"));
    EXPECT_FALSE(run(mcp->isOpen()));
    EXPECT_THAT([&] { call(*mcp, "echo"); }, ThrowsAgentError("mcp_unavailable", "MCP connection unavailable"));
}

TEST_F(StdioMCPTest, ServerThatExitsFailsTheCallInFlight)
{
    auto mcp = startScripted();
    EXPECT_THAT([&] { call(*mcp, "exit"); },
        ThrowsAgentError("mcp_closed", "MCP server disconnected; an in-flight invocation may have completed remotely"));
    EXPECT_FALSE(run(mcp->isOpen()));
}

TEST_F(StdioMCPTest, AServerFloodingItsStandardErrorIsStillAnswered)
{
    // A megabyte of noise first: unless it is drained, the server blocks on
    // its full error pipe and never reads the request.
    const std::string script = R"script(head -c 1048576 /dev/zero | tr '\0' x >&2
IFS= read -r request
id=$(printf '%s' "$request" | sed -n 's/.*"id":"\([0-9A-Za-z-]*\)".*/\1/p')
printf '{"jsonrpc":"2.0","id":"%s","result":{"drained":true}}\n' "$id"
cat > /dev/null
)script";
    auto mcp = StdioMCP::start(loop.executor(), "/bin/sh", { "-c", script }, temp.path(), ManagedChild::environment(),
        std::chrono::seconds(60), clock);
    std::optional<JSON> result;
    auto body = [](std::shared_ptr<StdioMCP> mcp, std::optional<JSON>* result) -> asio::awaitable<void> {
        *result = co_await mcp->request("tools/list", JSON::Object {});
    };
    auto task = spawnTask(loop.executor(), body(mcp, &result), "test.call");
    ASSERT_TRUE(waitUntil([&] { return task.isFinished(); }));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(JSON::member(*result, "drained"), JSON(true));
    EXPECT_TRUE(run(mcp->isOpen()));
}

TEST_F(StdioMCPTest, ChildSeesOnlyItsExplicitEnvironment)
{
    const quix::test::ScopedVariable secret("QUIX_MCP_TEST_SECRET", "host-only");
    auto mcp = StdioMCP::start(loop.executor(), QUIX_MCP_SCRIPTED_SERVER, {}, temp.path(),
        ManagedChild::environment({ { "MCP_TOKEN", "configured" } }), std::chrono::seconds(60), clock);
    EXPECT_EQ(textOf(call(*mcp, "env", JSON::makeObject({ { "name", "MCP_TOKEN" } }))), "configured");
    EXPECT_EQ(textOf(call(*mcp, "env", JSON::makeObject({ { "name", "QUIX_MCP_TEST_SECRET" } }))), "(unset)");
}

TEST_F(StdioMCPTest, MissingExecutableIsReportedBeforeAnythingStarts)
{
    EXPECT_THAT([&] {
        (void)StdioMCP::start(loop.executor(), "quix-no-such-mcp-server", {}, temp.path(),
            ManagedChild::environment({ { "PATH", temp.path().string() } }), std::chrono::seconds(60), clock);
    }, ThrowsAgentError("missing_executable", "Required executable quix-no-such-mcp-server is not on the configured tools PATH"));
}

} // namespace
} // namespace quix
