#include "Tools/MCP/MCPManager.h"

#include "MCPTestSupport.h"
#include "ScriptedHTTPServer.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace quix {
namespace {

using test::linesWith;
using test::readLines;
using test::ScriptedHTTPReply;
using test::ScriptedHTTPRequest;
using test::ScriptedHTTPServer;
using test::ThrowsAgentError;
using test::waitUntil;

std::vector<std::string> toolNames(const MCPManager::Catalog& catalog)
{
    std::vector<std::string> names;
    for (const auto& tool : catalog.tools)
        names.push_back(*JSON::stringValue(JSON::member(tool, "name")));
    return names;
}

using MCPManagerConnectionTest = test::MCPManagerTest;

TEST_F(MCPManagerConnectionTest, HandshakeThenReusesTheConnection)
{
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "s", scripted(log) } }));
    auto first = run(manager->connection("s"));
    auto second = run(manager->connection("s"));
    EXPECT_EQ(first, second);

    // A later request makes sure the server has logged the notification.
    (void)run(manager->catalog("s"));
    const auto lines = readLines(log);
    ASSERT_EQ(lines.size(), 3u);
    const JSON initialize = JSON::parse(lines[0]);
    EXPECT_EQ(JSON::member(initialize, "method"), JSON("initialize"));
    EXPECT_EQ(JSON::encodedData(JSON::member(initialize, "params")),
        R"({"capabilities":{},"clientInfo":{"name":"quix-app-native","version":"1.0.0"},"protocolVersion":"2025-11-25"})");
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
}

TEST_F(MCPManagerConnectionTest, RefusesOtherVersionsAndServersWithoutTools)
{
    const std::string message = "Server must support MCP 2025-11-25 or 2025-06-18 and tools capability";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool accepted;
    };
    const Case cases[] = {
        { "older accepted version", { "--version", "2025-06-18" }, true },
        { "unknown version", { "--version", "2024-11-05" }, false },
        { "no tools capability", { "--no-tools-capability" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager();
        configure(*manager, JSON::makeObject({ { "s", scripted(log, c.arguments) } }));
        if (c.accepted) {
            EXPECT_NO_THROW(run(manager->connection("s")));
            continue;
        }
        EXPECT_THAT([&] { run(manager->connection("s")); }, ThrowsAgentError("mcp_version", message));
        // The refused connection was not kept: "list" shows it disconnected.
        const JSON listed = execute(*manager, JSON::makeObject({ { "action", "list" } }));
        EXPECT_EQ(JSON::encodedData(JSON::member(listed, "servers")), R"([{"connected":false,"server":"s"}])");
    }
}

TEST_F(MCPManagerConnectionTest, UnknownServerAndClosedManager)
{
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "s", scripted(log) }, { "off", scripted(log, {}, JSON::makeObject({ { "enabled", false } })) } }));
    EXPECT_THAT([&] { run(manager->connection("off")); }, ThrowsAgentError("mcp_server", "Unknown or disabled MCP server"));
    EXPECT_THAT([&] { run(manager->connection("nope")); }, ThrowsAgentError("mcp_server", "Unknown or disabled MCP server"));

    auto transport = run(manager->connection("s"));
    run(manager->close());
    EXPECT_FALSE(run(transport->isOpen()));
    EXPECT_THAT([&] { run(manager->connection("s")); }, ThrowsAgentError("mcp_closed", "MCP manager is closed"));
    EXPECT_EQ(JSON::encodedData(execute(*manager, JSON::makeObject({ { "action", "list" } }))), R"({"outcomeUnknown":false,"servers":[]})");
}

TEST_F(MCPManagerConnectionTest, CatalogIsCachedUntilTheServerAnnouncesAChange)
{
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "s", scripted(log) } }));
    auto first = run(manager->catalog("s"));
    auto again = run(manager->catalog("s"));
    EXPECT_EQ(toolNames(again), toolNames(first));
    EXPECT_EQ(linesWith(readLines(log), "tools/list").size(), 1u);
    EXPECT_EQ(toolNames(first).back(), "listed-1");

    (void)execute(*manager, test::MCPManagerTest::invocation("s", "list-changed"));
    auto changed = run(manager->catalog("s"));
    EXPECT_EQ(toolNames(changed).back(), "listed-2");
    EXPECT_EQ(linesWith(readLines(log), "tools/list").size(), 2u);
}

TEST_F(MCPManagerConnectionTest, PagedCatalogs)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* code;
        const char* message;
        std::size_t listRequests;
    };
    const Case cases[] = {
        { "101 pages", { "--pages", "101" }, nullptr, nullptr, 101 },
        { "102 pages", { "--pages", "102" }, "mcp_cursor", "MCP cursor repeated or exceeded the page limit", 101 },
        { "repeated cursor", { "--pages", "5", "--repeat-cursor" }, "mcp_cursor", "MCP cursor repeated or exceeded the page limit", 2 },
        { "name repeated on page 2", { "--pages", "3", "--duplicate-tool" }, "mcp_schema", "Missing schema or duplicate MCP tool name", 2 },
        { "tool without schema", { "--no-schema" }, "mcp_schema", "Missing schema or duplicate MCP tool name", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto caseLog = temp.path() / (std::string(c.name) + ".log");
        auto manager = makeManager();
        configure(*manager, JSON::makeObject({ { "s", scripted(caseLog, c.arguments) } }));
        if (!c.code) {
            const auto catalog = run(manager->catalog("s"));
            EXPECT_EQ(catalog.tools.size(), 14u + 100u);
            EXPECT_EQ(toolNames(catalog).back(), "page-101");
        } else {
            EXPECT_THAT([&] { run(manager->catalog("s")); }, ThrowsAgentError(c.code, c.message));
        }
        EXPECT_EQ(linesWith(readLines(caseLog), "tools/list").size(), c.listRequests);
    }
}

TEST_F(MCPManagerConnectionTest, FailedCatalogIsNotCached)
{
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "s", scripted(log, { "--pages", "3", "--duplicate-tool" }) } }));
    EXPECT_THROW(run(manager->catalog("s")), AgentError);
    EXPECT_THROW(run(manager->catalog("s")), AgentError);
    EXPECT_EQ(linesWith(readLines(log), "tools/list").size(), 4u);
}

TEST_F(MCPManagerConnectionTest, AllowedToolsNarrowTheCatalog)
{
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "s", scripted(log, {}, JSON::makeObject({ { "allowedTools", JSON::makeArray({ "echo", "absent" }) } })) } }));
    EXPECT_EQ(toolNames(run(manager->catalog("s"))), std::vector<std::string> { "echo" });
    EXPECT_THAT([&] { execute(*manager, invocation("s", "stall")); }, ThrowsAgentError("mcp_tool", "Unknown or disallowed MCP tool"));
}

TEST_F(MCPManagerConnectionTest, TimeLimitOfAServer)
{
    struct Case {
        const char* name;
        JSON timeoutSeconds;
        std::int64_t seconds;
    };
    const Case cases[] = {
        { "absent", nullptr, 60 },
        { "1000", 1000, 300 },
        { "-5", -5, 300 },
        { "2.5", 2.5, 60 },
        { "0 counts as 1", 0, 1 },
        { "7", 7, 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto caseLog = temp.path() / (std::string(c.name) + ".log");
        auto manager = makeManager();
        configure(*manager, JSON::makeObject({ { "s", scripted(caseLog, {}, JSON::makeObject({ { "timeoutSeconds", c.timeoutSeconds } })) } }));
        (void)run(manager->catalog("s"));
        std::exception_ptr error;
        auto body = [](std::shared_ptr<MCPManager> manager, std::exception_ptr* error) -> asio::awaitable<void> {
            try {
                JSON arguments = MCPManagerTest::invocation("s", "stall");
                (void)co_await manager->execute(std::move(arguments), false, std::nullopt, std::nullopt);
            } catch (...) {
                *error = std::current_exception();
            }
        };
        auto task = spawnTask(loop.executor(), body(manager, &error), "test.invoke");
        advanceWhenCallWaits(caseLog, "stall", std::chrono::seconds(c.seconds) - std::chrono::nanoseconds(1));
        EXPECT_FALSE(task.isFinished());
        clock->advance(std::chrono::nanoseconds(1));
        run(task.join());
        EXPECT_THAT([&] { std::rethrow_exception(error); },
            ThrowsAgentError("mcp_timeout", "MCP request timed out; invocation outcome may be unknown. No replay attempted."));
        run(manager->acknowledgeUnknownOutcome());
    }
}

TEST_F(MCPManagerConnectionTest, ConfigurationChangesReplaceTheWholeTable)
{
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "a", scripted(log) } }));
    auto transport = run(manager->connection("a"));

    // Refused: the second entry fails, so nothing changes.
    EXPECT_THAT([&] {
        configure(*manager, JSON::makeObject({ { "a", scripted(log) }, { "b", JSON::makeObject({ { "command", "" } }) } }));
    }, ThrowsAgentError("invalid_params", "Invalid MCP command"));
    EXPECT_TRUE(run(transport->isOpen()));
    EXPECT_EQ(run(manager->connection("a")), transport);

    // Accepted, even when equal: every connection is closed.
    configure(*manager, JSON::makeObject({ { "a", scripted(log) } }));
    EXPECT_FALSE(run(transport->isOpen()));
    EXPECT_NE(run(manager->connection("a")), transport);

    configure(*manager, JSON::Object {});
    EXPECT_EQ(run(manager->serverNames()), std::vector<std::string> {});
}

TEST_F(MCPManagerConnectionTest, FingerprintsAreDigestsOfTheCanonicalConfiguration)
{
    auto manager = makeManager();
    const JSON entry = JSON::makeObject({ { "url", "https://example.com/mcp" } });
    configure(*manager, JSON::makeObject({ { "web", entry } }));
    EXPECT_EQ(run(manager->fingerprints()), JSON::makeObject({ { "web", "b6ab9af4649e26f4b90a7786ee4b70f287a0b0189551386e1accb431f4e97986" } }));
    // The digest of {"url":"https://example.com/mcp"}, as sha256sum prints it.
}

TEST_F(MCPManagerConnectionTest, CancelledDrainLeavesNoWaiter)
{
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "s", scripted(log) } }));
    (void)run(manager->catalog("s"));
    auto invoke = [](std::shared_ptr<MCPManager> manager) -> asio::awaitable<void> {
        try {
            JSON arguments = MCPManagerTest::invocation("s", "stall");
            (void)co_await manager->execute(std::move(arguments), false, std::nullopt, std::nullopt);
        } catch (const AgentError&) {
            // The time-out that ends it below.
        }
    };
    auto running = spawnTask(loop.executor(), invoke(manager), "test.invoke");
    ASSERT_TRUE(waitUntil([&] { return run(manager->isBusy()); }));

    bool cancelled = false;
    auto drain = [](std::shared_ptr<MCPManager> manager, bool* cancelled) -> asio::awaitable<void> {
        try {
            co_await manager->drained();
        } catch (const Cancelled&) {
            *cancelled = true;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    };
    auto waiting = spawnTask(loop.executor(), drain(manager, &cancelled), "test.drain");
    waiting.cancel();
    run(waiting.join());
    EXPECT_TRUE(cancelled) << "drain finished: " << waiting.isFinished();

    advanceWhenCallWaits(log, "stall", std::chrono::seconds(60));
    run(running.join());
    EXPECT_NO_THROW(run(manager->drained()));
}

// A server whose first session expires on its first catalog request.
class ExpiringServer {
public:
    ExpiringServer()
        : server_([this](const ScriptedHTTPRequest& request) { return answer(request); })
    {
    }

    [[nodiscard]] std::string url() const { return server_.url(); }
    [[nodiscard]] std::vector<ScriptedHTTPRequest> requests() const { return server_.requests(); }

    // How many tools/call requests answer 404 before one succeeds.
    void expireCalls(int count)
    {
        std::lock_guard guard(lock_);
        callExpiries_ = count;
    }

private:
    ScriptedHTTPReply answer(const ScriptedHTTPRequest& request)
    {
        std::lock_guard guard(lock_);
        const JSON message = request.json();
        const auto method = JSON::stringValue(JSON::member(message, "method")).value_or("");
        const JSON id = JSON::member(message, "id");
        auto reply = [&](JSON result) {
            return ScriptedHTTPReply::json(JSON::makeObject({ { "id", id }, { "jsonrpc", "2.0" }, { "result", std::move(result) } }));
        };
        if (method == "initialize") {
            sessions_ += 1;
            JSON capabilities = JSON::makeObject({ { "tools", JSON::Object {} } });
            return reply(JSON::makeObject({ { "capabilities", capabilities }, { "protocolVersion", "2025-06-18" } }))
                .withHeader("Mcp-Session-Id", std::string("s") + std::to_string(sessions_));
        }
        if (method.starts_with("notifications/"))
            return ScriptedHTTPReply { .status = 202, .headers = {}, .body = {}, .holdOpen = false };
        if (method == "tools/list") {
            if (request.header("mcp-session-id") == "s1")
                return ScriptedHTTPReply::json(JSON::Object {}, 404);
            JSON tool = JSON::makeObject({ { "inputSchema", JSON::makeObject({ { "type", "object" } }) }, { "name", "send" } });
            return reply(JSON::makeObject({ { "tools", JSON::makeArray({ tool }) } }));
        }
        if (method == "tools/call") {
            if (callExpiries_ > 0) {
                callExpiries_ -= 1;
                return ScriptedHTTPReply::json(JSON::Object {}, 404);
            }
            return reply(JSON::makeObject({ { "sent", request.header("mcp-session-id") } }));
        }
        return ScriptedHTTPReply::json(JSON::Object {}, 400);
    }

    std::mutex lock_;
    int sessions_ { 0 };
    int callExpiries_ { 0 };
    ScriptedHTTPServer server_;
};

std::vector<std::string> methodsAndSessions(const std::vector<ScriptedHTTPRequest>& requests)
{
    std::vector<std::string> seen;
    for (const auto& request : requests) {
        const auto method = JSON::stringValue(JSON::member(request.json(), "method")).value_or("?");
        seen.push_back(method + "@" + request.header("mcp-session-id"));
    }
    return seen;
}

TEST_F(MCPManagerConnectionTest, ExpiredSessionDuringTheCatalogIsRenewedOnce)
{
    ExpiringServer server;
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "web", JSON::makeObject({ { "url", server.url() } }) } }));
    EXPECT_EQ(toolNames(run(manager->catalog("web"))), std::vector<std::string> { "send" });
    EXPECT_EQ(methodsAndSessions(server.requests()), (std::vector<std::string> {
        "initialize@", "notifications/initialized@s1", "tools/list@s1",
        "initialize@", "notifications/initialized@s2", "tools/list@s2" }));
}

TEST_F(MCPManagerConnectionTest, ExpiredSessionDuringACallIsResentOnceOnANewSession)
{
    ExpiringServer server;
    auto manager = makeManager();
    configure(*manager, JSON::makeObject({ { "web", JSON::makeObject({ { "url", server.url() } }) } }));
    (void)run(manager->catalog("web"));

    server.expireCalls(1);
    EXPECT_EQ(execute(*manager, invocation("web", "send")), JSON::makeObject({ { "sent", "s3" } }));
    auto seen = methodsAndSessions(server.requests());
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 6, seen.end()), (std::vector<std::string> {
        "tools/call@s2", "initialize@", "notifications/initialized@s3", "tools/call@s3" }));

    // A second expiry is reported, and the outcome stays known.
    server.expireCalls(2);
    EXPECT_THAT([&] { execute(*manager, invocation("web", "send")); },
        ThrowsAgentError("mcp_session_expired", "MCP server no longer knows this session (HTTP 404); the request was not processed"));
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));
    seen = methodsAndSessions(server.requests());
    EXPECT_EQ(std::count_if(seen.begin() + 10, seen.end(), [](const std::string& s) { return s.starts_with("tools/call"); }), 2);
}

} // namespace
} // namespace quix
