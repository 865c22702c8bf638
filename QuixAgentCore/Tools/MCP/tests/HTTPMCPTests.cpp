#include "Tools/MCP/HTTPMCP.h"

#include "MCPTestSupport.h"
#include "ScriptedHTTPServer.h"

#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ScriptedHTTPReply;
using test::ScriptedHTTPRequest;
using test::ScriptedHTTPServer;
using test::ThrowsAgentError;

JSON response(const ScriptedHTTPRequest& request, JSON result)
{
    return JSON::makeObject({ { "id", JSON::member(request.json(), "id") }, { "jsonrpc", "2.0" }, { "result", std::move(result) } });
}

JSON okResult()
{
    return JSON::makeObject({ { "ok", true } });
}

class HTTPMCPTest : public test::MCPTest {
protected:
    std::shared_ptr<HTTPMCP> connect(const ScriptedHTTPServer& server, std::map<std::string, std::string> headers = {},
        std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        return std::make_shared<HTTPMCP>(loop.executor(), server.url(), std::move(headers), timeout, clock);
    }

    JSON request(HTTPMCP& mcp, const std::string& method)
    {
        return run(mcp.request(method, JSON::Object {}));
    }
};

TEST_F(HTTPMCPTest, LearnsSessionAndVersionFromInitialize)
{
    struct Case {
        const char* name;
        JSON initializeResult;
        const char* laterVersion;
    };
    const Case cases[] = {
        { "older version", JSON::makeObject({ { "protocolVersion", "2025-06-18" } }), "2025-06-18" },
        { "no version", JSON::Object {}, "2025-11-25" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHTTPServer server([&](const ScriptedHTTPRequest& request) {
            const bool isInitialize = JSON::member(request.json(), "method") == JSON("initialize");
            return ScriptedHTTPReply::json(response(request, isInitialize ? c.initializeResult : okResult()))
                .withHeader("Mcp-Session-Id", "session-1");
        });
        auto mcp = connect(server);
        (void)request(*mcp, "initialize");
        EXPECT_EQ(request(*mcp, "tools/list"), okResult());
        run(mcp->notify("notifications/initialized", JSON::Object {}));

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_FALSE(requests[0].hasHeader("mcp-protocol-version"));
        EXPECT_FALSE(requests[0].hasHeader("mcp-session-id"));
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        EXPECT_EQ(requests[0].header("accept"), "application/json, text/event-stream");
        for (std::size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(requests[i].header("mcp-session-id"), "session-1");
            EXPECT_EQ(requests[i].header("mcp-protocol-version"), c.laterVersion);
        }
        EXPECT_EQ(requests[2].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
        EXPECT_EQ(run(mcp->version()), c.laterVersion);
    }
}

TEST_F(HTTPMCPTest, ACallerCancelledBeforeTheRequestSendsNothing)
{
    ScriptedHTTPServer server([](const ScriptedHTTPRequest& request) { return ScriptedHTTPReply::json(response(request, okResult())); });
    auto mcp = connect(server);
    std::exception_ptr error;
    auto body = [](std::shared_ptr<HTTPMCP> mcp, std::shared_ptr<VirtualClock> clock, std::exception_ptr* error) -> asio::awaitable<void> {
        try {
            co_await clock->sleepFor(std::chrono::hours(1));
        } catch (const Cancelled&) {
            // Cancellation stays: the request below meets it at once.
        }
        try {
            (void)co_await mcp->request("tools/call", JSON::Object {});
        } catch (...) {
            *error = std::current_exception();
        }
    };
    auto task = spawnTask(loop.executor(), body(mcp, clock, &error), "test.call");
    ASSERT_TRUE(test::waitUntil([&] { return clock->sleeperCount() == 1; }));
    task.cancel();
    run(task.join());
    EXPECT_THROW(std::rethrow_exception(error), CancelledBeforeSending);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HTTPMCPTest, ConfiguredHeadersAreSentAndTheProtocolHeadersWin)
{
    ScriptedHTTPServer server([](const ScriptedHTTPRequest& request) { return ScriptedHTTPReply::json(response(request, okResult())); });
    auto mcp = connect(server, { { "Authorization", "Bearer t" }, { "Accept", "text/plain" }, { "content-type", "text/plain" } });
    (void)request(*mcp, "tools/list");
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.header("authorization"), "Bearer t");
    EXPECT_EQ(sent.header("accept"), "application/json, text/event-stream");
    EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST_F(HTTPMCPTest, OverlongSessionIDIsIgnoredAndCloseForgetsTheSession)
{
    int served = 0;
    ScriptedHTTPServer server([&](const ScriptedHTTPRequest& request) {
        served += 1;
        return ScriptedHTTPReply::json(response(request, okResult()))
            .withHeader("Mcp-Session-Id", served == 1 ? std::string("kept") : std::string(1025, 's'));
    });
    auto mcp = connect(server);
    (void)request(*mcp, "initialize");
    (void)request(*mcp, "tools/list");
    EXPECT_EQ(run(mcp->session()), "kept");
    run(mcp->close());
    EXPECT_TRUE(run(mcp->isOpen()));
    (void)request(*mcp, "tools/list");
    EXPECT_EQ(server.requests().at(1).header("mcp-session-id"), "kept");
    EXPECT_FALSE(server.requests().at(2).hasHeader("mcp-session-id"));
}

TEST_F(HTTPMCPTest, AcceptedWithoutBody)
{
    ScriptedHTTPServer server([](const ScriptedHTTPRequest&) {
        ScriptedHTTPReply reply;
        reply.status = 202;
        return reply;
    });
    auto mcp = connect(server);
    EXPECT_NO_THROW(run(mcp->notify("notifications/initialized", JSON::Object {})));
    EXPECT_THAT([&] { request(*mcp, "tools/list"); },
        ThrowsAgentError("mcp_incomplete", "MCP stream ended without its response; invocation outcome is unknown"));
}

TEST_F(HTTPMCPTest, EventStreamWithNotificationAndPingsBeforeTheResponse)
{
    ScriptedHTTPServer server([](const ScriptedHTTPRequest& request) {
        const JSON message = request.json();
        if (JSON::isNull(JSON::member(message, "method")))
            return ScriptedHTTPReply { .status = 202, .headers = {}, .body = {}, .holdOpen = false };
        return ScriptedHTTPReply::events({
            JSON::makeObject({ { "jsonrpc", "2.0" }, { "method", "notifications/tools/list_changed" } }),
            JSON::makeObject({ { "id", 1 }, { "jsonrpc", "2.0" }, { "method", "ping" } }),
            JSON::makeObject({ { "id", "p2" }, { "jsonrpc", "2.0" }, { "method", "ping" } }),
            response(request, okResult()),
        });
    });
    auto mcp = connect(server);
    EXPECT_EQ(request(*mcp, "tools/list"), okResult());
    EXPECT_EQ(run(mcp->catalogChanges()), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(requests[2].body, R"({"id":"p2","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(requests[1].header("mcp-protocol-version"), "2025-11-25");
}

TEST_F(HTTPMCPTest, SixtyFifthPingOfOneRequestIsAFlood)
{
    int pingCount = 65;
    ScriptedHTTPServer server([&](const ScriptedHTTPRequest& request) {
        const JSON message = request.json();
        if (JSON::isNull(JSON::member(message, "method")))
            return ScriptedHTTPReply { .status = 202, .headers = {}, .body = {}, .holdOpen = false };
        std::vector<JSON> events;
        for (int i = 0; i < pingCount; ++i)
            events.push_back(JSON::makeObject({ { "id", i }, { "jsonrpc", "2.0" }, { "method", "ping" } }));
        events.push_back(response(request, okResult()));
        return ScriptedHTTPReply::events(events);
    });
    auto mcp = connect(server);
    EXPECT_THAT([&] { request(*mcp, "tools/list"); },
        ThrowsAgentError("mcp_server_flood", "MCP server sent more than 64 pings during one request; invocation outcome may be unknown. No replay attempted."));
    EXPECT_EQ(server.requests().size(), 65u);
    pingCount = 64;
    EXPECT_EQ(request(*mcp, "tools/list"), okResult());
}

TEST_F(HTTPMCPTest, OtherServerRequestsAreRefusedWithoutReply)
{
    ScriptedHTTPServer server([](const ScriptedHTTPRequest&) {
        return ScriptedHTTPReply::events({ JSON::makeObject({ { "id", 9 }, { "jsonrpc", "2.0" }, { "method", "sampling/createMessage" } }) });
    });
    auto mcp = connect(server);
    EXPECT_THAT([&] { request(*mcp, "tools/list"); },
        ThrowsAgentError("mcp_capability", "Server requested an unsupported client capability"));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HTTPMCPTest, StatusesDecideWhetherTheCallRan)
{
    struct Case {
        int status;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        { 400, "mcp_rejected", "MCP server rejected the request with HTTP 400; it was not executed. No automatic replay." },
        { 401, "mcp_rejected", "MCP server rejected the request with HTTP 401; it was not executed. No automatic replay." },
        { 403, "mcp_rejected", "MCP server rejected the request with HTTP 403; it was not executed. No automatic replay." },
        { 405, "mcp_rejected", "MCP server rejected the request with HTTP 405; it was not executed. No automatic replay." },
        { 429, "mcp_rejected", "MCP server rejected the request with HTTP 429; it was not executed. No automatic replay." },
        { 500, "mcp_http", "MCP HTTP 500; invocation outcome may be unknown. No automatic reconnection or invocation replay" },
        { 302, "mcp_http", "MCP HTTP 302; invocation outcome may be unknown. No automatic reconnection or invocation replay" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedHTTPServer server([&](const ScriptedHTTPRequest&) {
            return ScriptedHTTPReply::json(JSON::makeObject({ { "error", "x" } }), c.status);
        });
        auto mcp = connect(server);
        EXPECT_THAT([&] { request(*mcp, "tools/list"); }, ThrowsAgentError(c.code, c.message));
        EXPECT_TRUE(run(mcp->isOpen()));
    }
}

TEST_F(HTTPMCPTest, NotFoundExpiresOnlyAKnownSession)
{
    bool forget = false;
    ScriptedHTTPServer server([&](const ScriptedHTTPRequest& request) {
        if (forget)
            return ScriptedHTTPReply::json(JSON::Object {}, 404);
        return ScriptedHTTPReply::json(response(request, okResult())).withHeader("Mcp-Session-Id", "s");
    });
    const std::string rejected = "MCP server rejected the request with HTTP 404; it was not executed. No automatic replay.";

    // Without a session id, a 404 is a plain refusal.
    auto fresh = connect(server);
    forget = true;
    EXPECT_THAT([&] { request(*fresh, "tools/list"); }, ThrowsAgentError("mcp_rejected", rejected));
    EXPECT_TRUE(run(fresh->isOpen()));

    forget = false;
    auto mcp = connect(server);
    (void)request(*mcp, "initialize");
    forget = true;
    EXPECT_THAT([&] { request(*mcp, "initialize"); }, ThrowsAgentError("mcp_rejected", rejected));
    EXPECT_TRUE(run(mcp->isOpen()));
    EXPECT_THAT([&] { request(*mcp, "tools/list"); },
        ThrowsAgentError("mcp_session_expired", "MCP server no longer knows this session (HTTP 404); the request was not processed"));
    EXPECT_FALSE(run(mcp->isOpen()));
    EXPECT_EQ(run(mcp->session()), std::nullopt);
}

TEST_F(HTTPMCPTest, PlainBodyLimitAndIdentity)
{
    std::string padding;
    ScriptedHTTPServer server([&](const ScriptedHTTPRequest& request) {
        const std::string head = R"({"id":)" + JSON::encodedData(JSON::member(request.json(), "id")) + R"(,"jsonrpc":"2.0","result":")";
        ScriptedHTTPReply reply;
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.body.push_back(head + std::string(padding.size() - head.size() - 2, 'x') + "\"}");
        return reply;
    });
    auto mcp = connect(server);
    padding.assign(4'194'304, 'x');
    // Around the padding: {"id":"<36>","jsonrpc":"2.0","result":"..."}
    EXPECT_EQ(JSON::stringValue(request(*mcp, "tools/list"))->size(), 4'194'304u - 73u);
    padding.assign(4'194'305, 'x');
    EXPECT_THAT([&] { request(*mcp, "tools/list"); }, ThrowsAgentError("mcp_limit", "MCP body exceeds 4 MiB"));
}

TEST_F(HTTPMCPTest, MalformedResponses)
{
    struct Case {
        const char* name;
        std::function<JSON(const ScriptedHTTPRequest&)> body;
        const char* code;
        std::string message;
    };
    const auto id = [](const ScriptedHTTPRequest& request) { return JSON::member(request.json(), "id"); };
    const Case cases[] = {
        { "another id", [](const ScriptedHTTPRequest&) { return JSON::makeObject({ { "id", "other" }, { "jsonrpc", "2.0" }, { "result", 1 } }); },
            "mcp_protocol", "Mismatched MCP response identity" },
        { "no id", [](const ScriptedHTTPRequest&) { return JSON::makeObject({ { "jsonrpc", "2.0" }, { "result", 1 } }); },
            "mcp_protocol", "Mismatched MCP response identity" },
        { "jsonrpc 1.0", [&](const ScriptedHTTPRequest& r) { return JSON::makeObject({ { "id", id(r) }, { "jsonrpc", "1.0" }, { "result", 1 } }); },
            "mcp_protocol", "Invalid JSON-RPC response" },
        { "no result", [&](const ScriptedHTTPRequest& r) { return JSON::makeObject({ { "id", id(r) }, { "jsonrpc", "2.0" } }); },
            "mcp_protocol", "Missing MCP result" },
        { "rejected", [&](const ScriptedHTTPRequest& r) {
             return JSON::makeObject({ { "error", JSON::makeObject({ { "code", -32602 }, { "message", "Bad" } }) }, { "id", id(r) }, { "jsonrpc", "2.0" } });
         }, "mcp_rejected", "MCP server rejected the call (JSON-RPC -32602: Bad); it was not executed." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHTTPServer server([&](const ScriptedHTTPRequest& request) { return ScriptedHTTPReply::json(c.body(request)); });
        auto mcp = connect(server);
        EXPECT_THAT([&] { request(*mcp, "tools/list"); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST_F(HTTPMCPTest, ServerThatNeverAnswersTimesOut)
{
    ScriptedHTTPServer server([](const ScriptedHTTPRequest&) {
        ScriptedHTTPReply reply = ScriptedHTTPReply::events({});
        reply.holdOpen = true;
        return reply;
    });
    auto mcp = connect(server);
    std::exception_ptr error;
    auto body = [](std::shared_ptr<HTTPMCP> mcp, std::exception_ptr* error) -> asio::awaitable<void> {
        try {
            JSON params = JSON::Object {};
            (void)co_await mcp->request("tools/list", std::move(params));
        } catch (...) {
            *error = std::current_exception();
        }
    };
    auto task = spawnTask(loop.executor(), body(mcp, &error), "test.request");
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
    advanceWhenSleeping(1, std::chrono::seconds(60));
    run(task.join());
    EXPECT_THAT([&] { std::rethrow_exception(error); },
        ThrowsAgentError("mcp_timeout", "MCP request timed out; invocation outcome may be unknown. No replay attempted."));
}

} // namespace
} // namespace quix
