// The "mcp." commands on the service, with the real MCP servers from npm that
// scripts/setup installs (each test that needs one skips, saying why, where
// node or the servers are missing).

#include "WorkspaceHarness.h"

#include "Concurrency/Task.h"
#include "Tools/MCP/MCPManager.h"

#include "QuixTestSupport/LocalMachine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace quix {
namespace {

// Why the MCP servers from npm cannot run here, or nothing when they can.
std::optional<std::string> missingServers()
{
    const char* path = std::getenv("PATH");
    return test::missingNpmPrograms(QUIX_MCP_NPM_PREFIX, { "mcp-server-everything", "mcp-server-filesystem" }, path ? path : "");
}

using test::failureOf;
using test::resultOf;
using test::waitUntil;
using test::WorkspaceHarness;

const std::filesystem::path npmBin = std::filesystem::path(QUIX_MCP_NPM_PREFIX) / "node_modules" / ".bin";
const std::string source = "native vault via private IPC";


JSON stdioServer(const std::string& program, std::vector<std::string> arguments)
{
    JSON::Array args;
    for (std::string& argument : arguments)
        args.emplace_back(std::move(argument));
    return JSON::makeObject({ { "command", JSON((npmBin / program).native()) }, { "args", JSON(std::move(args)) } });
}

JSON servers(JSON entries)
{
    return JSON::makeObject({ { "servers", std::move(entries) } });
}


JSON listing(JSON servers, bool outcomeUnknown = false)
{
    return JSON::makeObject({ { "configurationSource", JSON(source) }, { "outcomeUnknown", JSON(outcomeUnknown) },
        { "servers", std::move(servers) } });
}

JSON server(const std::string& name, bool connected = false)
{
    return JSON::makeObject({ { "connected", JSON(connected) }, { "server", JSON(name) } });
}

TEST(MCPCommands, ConfigureReplacesTheServersAndListsThemWithTheirSource)
{
    WorkspaceHarness host;
    (void)resultOf(host.open());
    const JSON files = stdioServer("mcp-server-filesystem", { host.primary.native() });
    const JSON configured = resultOf(host.command("mcp.configure",
        JSON::makeObject({ { "config", servers(JSON::makeObject({ { "files", files } })) } })));
    EXPECT_EQ(JSON::encodedText(configured), JSON::encodedText(listing(JSON::makeArray({ server("files") }))));
    // The action sent is replaced by the command's own.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.list", JSON::makeObject({ { "action", JSON("invoke") } })))),
        JSON::encodedText(listing(JSON::makeArray({ server("files") }))));

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.configure", JSON::makeObject({ { "config", servers(JSON::Object {}) } })))),
        JSON::encodedText(listing(JSON::Array {})));
}

TEST(MCPCommands, ARefusedConfigurationLeavesTheOldServers)
{
    WorkspaceHarness host;
    JSON params = host.openParams();
    const JSON files = stdioServer("mcp-server-filesystem", { host.primary.native() });
    JSON::setMember(params, "mcp", servers(JSON::makeObject({ { "files", files } })));
    (void)resultOf(host.open());
    (void)resultOf(host.command("mcp.configure", JSON::makeObject({ { "config", servers(JSON::makeObject({ { "files", files } })) } })));

    const std::string vault = "vault_configuration_required: MCP configuration must come from the native vault over private IPC.";
    struct Case { const char* name; JSON params; std::string failure; };
    const Case cases[] = {
        {"a path beside a valid configuration",
            JSON::makeObject({ { "path", JSON("/etc/mcp.json") }, { "config", servers(JSON::Object {}) } }), vault},
        {"no configuration", JSON::Object {}, vault},
        {"a null configuration", JSON::makeObject({ { "config", JSON() } }), vault},
        {"an array", JSON::makeObject({ { "config", JSON::Array {} } }), vault},
        {"another shape", JSON::makeObject({ { "config", JSON::makeObject({ { "servers", JSON::Object {} }, { "extra", JSON(1) } }) } }),
            "mcp_config: Expected {servers:{name:configuration}} with at most 32 servers within 256 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(host.command("mcp.configure", c.params)), c.failure);
        EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.list"))),
            JSON::encodedText(listing(JSON::makeArray({ server("files") }))));
    }
}

TEST(MCPCommands, ListAndDescribePassTheManagersRefusalsOn)
{
    WorkspaceHarness host;
    (void)resultOf(host.open());
    struct Case { const char* method; JSON params; std::string failure; };
    const Case cases[] = {
        {"mcp.list", JSON::makeObject({ { "other", JSON(1) } }), "mcp_arguments: List accepts only an optional server"},
        {"mcp.list", JSON::makeObject({ { "server", JSON("nowhere") } }), "mcp_server: Unknown or disabled MCP server"},
        {"mcp.describe", JSON::Object {}, "mcp_arguments: Describe requires a list of 1\xE2\x80\x93" "32 server/tool pairs"},
        {"mcp.describe",
            JSON::makeObject({ { "targets", JSON::makeArray({ JSON::makeObject({ { "server", JSON("a") }, { "tool", JSON("b") }, { "x", JSON(1) } }) }) } }),
            "mcp_arguments: Each target must contain exactly server and tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(failureOf(host.command(c.method, c.params)), c.failure);
    }
}

TEST(MCPCommands, ListAndDescribeReachARealServer)
{
    if (const auto missing = missingServers())
        GTEST_SKIP() << *missing;
    WorkspaceHarness host;
    JSON params = host.openParams();
    JSON::setMember(params, "mcp", servers(JSON::makeObject({ { "files", stdioServer("mcp-server-filesystem", { host.primary.native() }) } })));
    (void)resultOf(host.command("workspace.open", params));

    const JSON tools = resultOf(host.command("mcp.list", JSON::makeObject({ { "server", JSON("files") } })));
    EXPECT_EQ(JSON::member(tools, "configurationSource"), JSON(source));
    EXPECT_EQ(JSON::member(tools, "server"), JSON("files"));
    EXPECT_FALSE(JSON::arrayElements(JSON::member(tools, "tools")).empty());
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.list"))),
        JSON::encodedText(listing(JSON::makeArray({ server("files", true) }))));

    const JSON described = resultOf(host.command("mcp.describe", JSON::makeObject({ { "targets",
        JSON::makeArray({ JSON::makeObject({ { "server", JSON("files") }, { "tool", JSON("list_directory") } }) }) } })));
    EXPECT_EQ(JSON::member(described, "configurationSource"), JSON(source));
    const JSON::Array& described1 = JSON::arrayElements(JSON::member(described, "tools"));
    ASSERT_EQ(described1.size(), 1u);
    EXPECT_EQ(JSON::member(described1.front(), "tool"), JSON("list_directory"));

    EXPECT_TRUE(host.finish(host.service->workspaceMCP()->close()));
}

TEST(MCPCommands, ConfigureAndQuiesceWaitForAResultAwaitingRetention)
{
    if (const auto missing = missingServers())
        GTEST_SKIP() << *missing;
    WorkspaceHarness host;
    JSON params = host.openParams();
    JSON::setMember(params, "mcp", servers(JSON::makeObject({ { "everything", stdioServer("mcp-server-everything", { "stdio" }) } })));
    (void)resultOf(host.command("workspace.open", params));

    // An inspector invocation whose result the application has not yet
    // answered for, under the key "mcp.invoke" gives it.
    const std::shared_ptr<MCPManager> manager = host.service->workspaceMCP();
    auto invoked = std::make_shared<std::optional<JSON>>();
    (void)spawnTask(host.context.get_executor(),
        [](std::shared_ptr<MCPManager> manager, std::string key, std::shared_ptr<std::optional<JSON>> invoked) -> asio::awaitable<void> {
            JSON call = JSON::makeObject({ { "action", JSON("invoke") }, { "server", JSON("everything") }, { "tool", JSON("echo") },
                { "arguments", JSON::makeObject({ { "message", JSON("hi") } }) } });
            *invoked = co_await manager->execute(std::move(call), false, std::move(key), std::nullopt);
        }(manager, "inspector:" + host.service->hostEpoch() + ":inv-1", invoked),
        "inspector invocation");
    ASSERT_TRUE(waitUntil([&] {
        host.run();
        return invoked->has_value();
    }));

    const std::string busy = "mcp_busy: An MCP invocation is executing or awaiting result retention";
    EXPECT_EQ(failureOf(host.command("mcp.configure", JSON::makeObject({ { "config", servers(JSON::Object {}) } }))), busy);
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.list"))),
        JSON::encodedText(listing(JSON::makeArray({ server("everything", true) }))));
    EXPECT_EQ(failureOf(host.command("workspace.quiesce")), busy);
    // The failed quiesce left the host open for new work.
    EXPECT_EQ(failureOf(host.command("connection.test", JSON::Object {})), "invalid_params: Invalid identity");

    // Another command id's answer settles nothing.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.resultRetained",
                  JSON::makeObject({ { "commandId", JSON("inv-2") }, { "retained", JSON(true) } })))),
        R"({"acknowledged":true})");
    EXPECT_EQ(failureOf(host.command("workspace.quiesce")), busy);

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.resultRetained",
                  JSON::makeObject({ { "commandId", JSON("inv-1") }, { "retained", JSON(true) } })))),
        R"({"acknowledged":true})");
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.quiesce"))), R"({"quiesced":true})");
    // The MCP commands are not refused while quiesced.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.configure", JSON::makeObject({ { "config", servers(JSON::Object {}) } })))),
        JSON::encodedText(listing(JSON::Array {})));
}

TEST(MCPCommands, ResultRetainedTakesExactlyACommandIDAndAFlag)
{
    WorkspaceHarness host;
    (void)resultOf(host.open());
    const std::string shape = "invalid_params: Expected an invocation commandId and a retained boolean";
    struct Case { const char* name; JSON params; std::string failure; };
    const Case cases[] = {
        {"an extra member", JSON::makeObject({ { "commandId", JSON("c1") }, { "retained", JSON(true) }, { "extra", JSON(1) } }), shape},
        {"no flag", JSON::makeObject({ { "commandId", JSON("c1") } }), shape},
        {"a flag as text", JSON::makeObject({ { "commandId", JSON("c1") }, { "retained", JSON("true") } }), shape},
        {"no command id", JSON::makeObject({ { "retained", JSON(true) }, { "other", JSON("c1") } }), shape},
        {"a command id with a slash", JSON::makeObject({ { "commandId", JSON("a/b") }, { "retained", JSON(true) } }),
            "invalid_identity: Invalid identity"},
        {"a command id of another type", JSON::makeObject({ { "commandId", JSON(5) }, { "retained", JSON(false) } }),
            "invalid_params: Invalid identity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(host.command("mcp.resultRetained", c.params)), c.failure);
    }
    // Unknown to the manager, and answered all the same.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.resultRetained",
                  JSON::makeObject({ { "commandId", JSON("c1") }, { "retained", JSON(false) } })))),
        R"({"acknowledged":true})");
}

TEST(MCPCommands, AcknowledgingAnUnknownOutcomeNeedsConfirmationAndRemovesTheMarker)
{
    WorkspaceHarness host;
    // An earlier process left the marker of an invocation whose outcome is
    // unknown.
    const std::filesystem::path marker = host.folder.write("state/sessions/.mcp-outcome-unknown.json", "{}");
    (void)resultOf(host.open());
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.list"))), JSON::encodedText(listing(JSON::Array {}, true)));

    for (const JSON& confirmed : { JSON("true"), JSON(1), JSON(false), JSON() }) {
        SCOPED_TRACE(JSON::encodedText(confirmed));
        JSON params = JSON::Object {};
        if (!JSON::isNull(confirmed))
            JSON::setMember(params, "confirmed", confirmed);
        EXPECT_EQ(failureOf(host.command("mcp.acknowledgeUnknown", params)),
            "confirmation_required: Confirm that the previous invocation outcome has been checked");
    }
    EXPECT_TRUE(std::filesystem::exists(marker));

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.acknowledgeUnknown", JSON::makeObject({ { "confirmed", JSON(true) } })))),
        R"({"acknowledged":true})");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.list"))), JSON::encodedText(listing(JSON::Array {})));
}

TEST(MCPCommands, AnOpenThatFailsAfterItsManagerWasMadeLeavesNoServerRunning)
{
    if (const auto missing = missingServers())
        GTEST_SKIP() << *missing;
    WorkspaceHarness host;
    // The server's one argument, a folder of this test only, names its
    // process.
    const std::string marker = host.primary.native();
    JSON configuration = servers(JSON::makeObject({ { "files", stdioServer("mcp-server-filesystem", { marker }) } }));

    // A session directory so long that the capture outbox inside it has a
    // path the system refuses: the open fails after the MCP manager took its
    // configuration.
    std::filesystem::path deep = host.base;
    while (deep.native().size() + 201 <= 4080)
        deep /= std::string(200, 'd');
    deep /= std::string(4089 - deep.native().size(), 'e');
    JSON failing = host.openParams();
    JSON::setMember(failing, "directory", JSON(deep.native()));
    JSON::setMember(failing, "mcp", configuration);
    const std::string failure = failureOf(host.command("workspace.open", failing));
    EXPECT_TRUE(failure.starts_with("command_failed: Command failed: Cannot remove " + deep.native() + "/.capture-outbox: "))
        << failure;
    EXPECT_FALSE(test::processWithArgument(marker));
    EXPECT_EQ(failureOf(host.command("mcp.list")), "workspace_required: Open a workspace first");

    // The same configuration in an open that succeeds starts the server when
    // it is first needed, and the check sees its process.
    JSON params = host.openParams();
    JSON::setMember(params, "mcp", configuration);
    (void)resultOf(host.command("workspace.open", params));
    (void)resultOf(host.command("mcp.list", JSON::makeObject({ { "server", JSON("files") } })));
    EXPECT_TRUE(test::processWithArgument(marker));
    EXPECT_TRUE(host.finish(host.service->workspaceMCP()->close()));
    EXPECT_TRUE(waitUntil([&] { return !test::processWithArgument(marker); }));
}

TEST(MCPCommands, ShuttingDownEndsTheServersOfTheWorkspace)
{
    if (const auto missing = missingServers())
        GTEST_SKIP() << *missing;
    WorkspaceHarness host;
    const std::string marker = host.primary.native();
    JSON params = host.openParams();
    JSON::setMember(params, "mcp", servers(JSON::makeObject({ { "files", stdioServer("mcp-server-filesystem", { marker }) } })));
    (void)resultOf(host.command("workspace.open", params));
    (void)resultOf(host.command("mcp.list", JSON::makeObject({ { "server", JSON("files") } })));
    ASSERT_TRUE(test::processWithArgument(marker));
    EXPECT_TRUE(host.finish(host.service->shutdown()));
    EXPECT_TRUE(waitUntil([&] { return !test::processWithArgument(marker); }));
}

} // namespace
} // namespace quix
