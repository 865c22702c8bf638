// The MCP client against real servers installed from npm by scripts/setup:
// server-everything over standard input and output and over streamable
// HTTP, server-filesystem and server-memory over standard input and output.
// Each test skips, saying why, where node or the servers are not installed.

#include "Tools/MCP/HTTPMCP.h"
#include "Tools/MCP/MCPManager.h"

#include "MCPTestSupport.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/LocalMachine.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quix {
namespace {

using test::linesWith;
using test::readLines;
using test::textOf;
using test::ThrowsAgentError;
using test::waitUntil;

const std::filesystem::path npmBin = std::filesystem::path(QUIX_MCP_NPM_PREFIX) / "node_modules" / ".bin";

// Why the real servers cannot run here, or nothing when they can.
std::optional<std::string> missingServers()
{
    return test::missingNpmPrograms(QUIX_MCP_NPM_PREFIX, { "mcp-server-everything", "mcp-server-filesystem", "mcp-server-memory" },
        ManagedChild::environment().at("PATH"));
}


bool acceptsConnections(int port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

std::vector<std::string> names(const std::vector<JSON>& tools)
{
    std::vector<std::string> result;
    for (const auto& tool : tools)
        result.push_back(JSON::stringValue(JSON::member(tool, "name")).value_or(""));
    return result;
}

class MCPRealServerTest : public test::MCPManagerTest {
protected:
    void SetUp() override
    {
        if (auto reason = missingServers())
            GTEST_SKIP() << *reason;
    }

    std::shared_ptr<MCPManager> makeRealManager()
    {
        return std::make_shared<MCPManager>(loop.executor(), temp.path(), std::vector<std::filesystem::path> {}, marker, nullptr);
    }

    static JSON stdioServer(const std::string& program, std::vector<std::string> arguments = {}, JSON env = JSON::Object {})
    {
        JSON::Array args;
        for (auto& argument : arguments)
            args.push_back(JSON(std::move(argument)));
        return JSON::makeObject({ { "command", (npmBin / program).string() }, { "args", JSON(std::move(args)) }, { "env", std::move(env) } });
    }

    // server-everything over streamable HTTP on a free loopback port.
    std::unique_ptr<ManagedChild> startHTTPServer(int port)
    {
        auto server = std::make_unique<ManagedChild>((npmBin / "mcp-server-everything").string(),
            std::vector<std::string> { "streamableHttp" }, temp.path(), ManagedChild::environment({ { "PORT", std::to_string(port) } }));
        // Its output is not read; the pipes hold far more than it prints.
        EXPECT_TRUE(waitUntil([&] { return acceptsConnections(port); }));
        return server;
    }
};

TEST_F(MCPRealServerTest, EverythingOverStdio)
{
    auto manager = makeRealManager();
    configure(*manager, JSON::makeObject({ { "everything", stdioServer("mcp-server-everything", { "stdio" }) } }));
    const auto catalog = run(manager->catalog("everything"));
    EXPECT_THAT(names(catalog.tools), ::testing::IsSupersetOf({ "echo", "get-sum", "trigger-long-running-operation" }));

    const JSON listed = execute(*manager, JSON::makeObject({ { "action", "list" } }));
    EXPECT_EQ(JSON::encodedData(JSON::member(listed, "servers")), R"([{"connected":true,"server":"everything"}])");
    EXPECT_EQ(textOf(execute(*manager, invocation("everything", "echo", JSON::makeObject({ { "message", "hi" } })), false, "call-1")), "Echo: hi");
    run(manager->settleRetention({ "call-1" }, true));
    EXPECT_FALSE(std::filesystem::exists(marker));

    // The server refuses bad arguments as an error result or a JSON-RPC
    // error; either way the call did not run and nothing is left unknown.
    try {
        (void)execute(*manager, invocation("everything", "get-sum", JSON::makeObject({ { "a", "x" } })), false, "call-2");
        run(manager->settleRetention({ "call-2" }, true));
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "mcp_rejected") << error.message;
    }
    EXPECT_FALSE(run(manager->isOutcomeUnknown()));
}

TEST_F(MCPRealServerTest, CancelledCallSendsExactlyOneCancellation)
{
    // The server's standard input is copied to a log on its way in.
    const auto wire = temp.path() / "wire.log";
    const std::string command = "tee -a '" + wire.string() + "' | exec '" + (npmBin / "mcp-server-everything").string() + "' stdio";
    auto manager = makeRealManager();
    configure(*manager, JSON::makeObject({ { "everything", JSON::makeObject({ { "command", "/bin/sh" }, { "args", JSON::makeArray({ "-c", command }) } }) } }));
    (void)run(manager->catalog("everything"));

    std::exception_ptr error;
    auto body = [](std::shared_ptr<MCPManager> manager, std::exception_ptr* error) -> asio::awaitable<void> {
        try {
            JSON arguments = MCPManagerTest::invocation("everything", "trigger-long-running-operation", JSON::makeObject({ { "duration", 30 }, { "steps", 3 } }));
            (void)co_await manager->execute(std::move(arguments), false, std::string("long"), std::nullopt);
        } catch (...) {
            *error = std::current_exception();
        }
    };
    auto task = spawnTask(loop.executor(), body(manager, &error), "test.invoke");
    ASSERT_TRUE(waitUntil([&] { return !linesWith(readLines(wire), "trigger-long-running-operation").empty(); }));
    task.cancel();
    run(task.join());
    EXPECT_THROW(std::rethrow_exception(error), Cancelled);
    // The call may have run: the outcome is unknown until acknowledged.
    EXPECT_TRUE(run(manager->isOutcomeUnknown()));
    run(manager->acknowledgeUnknownOutcome());

    EXPECT_EQ(textOf(execute(*manager, invocation("everything", "echo", JSON::makeObject({ { "message", "after" } })))), "Echo: after");
    const auto lines = readLines(wire);
    const JSON call = JSON::parse(linesWith(lines, "trigger-long-running-operation").at(0));
    const auto notices = linesWith(lines, "notifications/cancelled");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(JSON::member(JSON::member(JSON::parse(notices[0]), "params"), "requestId"), JSON::member(call, "id"));
}

TEST_F(MCPRealServerTest, FilesystemAndMemoryServers)
{
    const auto shared = temp.path() / "shared";
    std::filesystem::create_directories(shared);
    temp.write("shared/note.txt", "hello from the test\n");
    auto manager = makeRealManager();
    configure(*manager, JSON::makeObject({
        { "files", stdioServer("mcp-server-filesystem", { shared.string() }) },
        { "memory", stdioServer("mcp-server-memory", {}, JSON::makeObject({ { "MEMORY_FILE_PATH", (temp.path() / "memory.jsonl").string() } })) },
    }));
    const JSON read = execute(*manager, invocation("files", "read_text_file", JSON::makeObject({ { "path", (shared / "note.txt").string() } })));
    EXPECT_EQ(textOf(read), "hello from the test\n");

    const JSON entity = JSON::makeObject({ { "name", "Quix" }, { "entityType", "project" }, { "observations", JSON::makeArray({ "tested" }) } });
    (void)execute(*manager, invocation("memory", "create_entities", JSON::makeObject({ { "entities", JSON::makeArray({ entity }) } })));
    EXPECT_NE(textOf(execute(*manager, invocation("memory", "read_graph"))).find("\"Quix\""), std::string::npos);

    const JSON described = execute(*manager, JSON::makeObject({ { "action", "describe" }, { "targets", JSON::makeArray({
        JSON::makeObject({ { "server", "files" }, { "tool", "read_text_file" } }),
        JSON::makeObject({ { "server", "memory" }, { "tool", "read_graph" } }),
    }) } }));
    for (const auto& tool : *JSON::member(described, "tools").arrayIfAny())
        EXPECT_TRUE(JSON::isObject(JSON::member(JSON::member(tool, "schema"), "inputSchema")));
}

TEST_F(MCPRealServerTest, EverythingOverStreamableHTTP)
{
    const int port = test::unusedLoopbackPort();
    auto server = startHTTPServer(port);
    const std::string url = std::string("http://127.0.0.1:") + std::to_string(port) + "/mcp";

    auto manager = makeRealManager();
    configure(*manager, JSON::makeObject({ { "web", JSON::makeObject({ { "url", url } }) } }));
    EXPECT_THAT(names(run(manager->catalog("web")).tools), ::testing::Contains("echo"));
    EXPECT_EQ(textOf(execute(*manager, invocation("web", "echo", JSON::makeObject({ { "message", "over http" } })))), "Echo: over http");

    auto transport = std::dynamic_pointer_cast<HTTPMCP>(run(manager->connection("web")));
    ASSERT_TRUE(transport);
    EXPECT_TRUE(run(transport->session()).has_value());
    EXPECT_EQ(run(transport->version()), "2025-11-25");
}

TEST_F(MCPRealServerTest, OlderProtocolVersionAndAForgottenSessionOverHTTP)
{
    const int port = test::unusedLoopbackPort();
    auto server = startHTTPServer(port);
    auto systemClock = std::make_shared<SystemClock>();
    auto mcp = std::make_shared<HTTPMCP>(loop.executor(), std::string("http://127.0.0.1:") + std::to_string(port) + "/mcp",
        std::map<std::string, std::string> {}, std::chrono::seconds(60), systemClock);

    JSON params = JSON::makeObject({ { "capabilities", JSON::Object {} },
        { "clientInfo", JSON::makeObject({ { "name", "quix-app-native" }, { "version", "1.0.0" } }) },
        { "protocolVersion", "2025-06-18" } });
    const JSON initialized = run(mcp->request("initialize", params));
    EXPECT_EQ(JSON::member(initialized, "protocolVersion"), JSON("2025-06-18"));
    EXPECT_EQ(run(mcp->version()), "2025-06-18");
    run(mcp->notify("notifications/initialized", JSON::Object {}));
    EXPECT_TRUE(JSON::member(run(mcp->request("tools/list", JSON::Object {})), "tools").arrayIfAny());

    // A restarted server no longer knows the session. This server answers
    // such a request with 400 rather than 404: a plain refusal, reported with
    // its status, and the session is not taken for expired.
    server.reset();
    ASSERT_TRUE(waitUntil([&] { return !acceptsConnections(port); }));
    server = startHTTPServer(port);
    EXPECT_THAT([&] { run(mcp->request("tools/list", JSON::Object {})); },
        ThrowsAgentError("mcp_rejected", "MCP server rejected the request with HTTP 400; it was not executed. No automatic replay."));
    EXPECT_TRUE(run(mcp->isOpen()));
}

} // namespace
} // namespace quix
