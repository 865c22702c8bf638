// "workspace.open", "workspace.quiesce" and "workspace.resume" on the service,
// with real folders.

#include "WorkspaceHarness.h"

#include "Capture/CaptureDelivery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quix {
namespace {

using test::failureOf;
using test::resultOf;
using test::runToEnd;
using test::WorkspaceHarness;

JSON pathArray(std::initializer_list<std::string> paths)
{
    JSON::Array list;
    for (const std::string& path : paths)
        list.emplace_back(path);
    return JSON(std::move(list));
}

bool captureEnabled(WorkspaceHarness& host)
{
    bool enabled = false;
    EXPECT_TRUE(runToEnd(host.context, [](std::shared_ptr<CaptureDelivery> capture, bool* enabled) -> asio::awaitable<void> {
        *enabled = co_await capture->isEnabled();
    }(host.service->capture(), &enabled)));
    return enabled;
}

TEST(WorkspaceOpen, BindsTheRootsAndMakesAPrivateSessionDirectory)
{
    WorkspaceHarness host;
    // A repeated root, written with a trailing slash, is dropped; an empty cwd
    // is ignored.
    JSON params = JSON::makeObject({
        { "roots", pathArray({ host.primary.native(), host.other.native(), host.primary.native() + "/" }) },
        { "cwd", JSON("") },
        { "directory", JSON(host.sessions.native()) },
    });
    const JSON result = resultOf(host.command("workspace.open", params));
    EXPECT_EQ(JSON::encodedText(result),
        JSON::encodedText(JSON::makeObject({
            { "opened", JSON(true) },
            { "cwd", JSON(host.primary.native()) },
            { "roots", pathArray({ host.primary.native(), host.other.native() }) },
            { "directory", JSON(host.sessions.native()) },
        })));
    struct stat status {};
    ASSERT_EQ(::stat(host.sessions.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // The workspace group is served now.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("mcp.list"))),
        R"({"configurationSource":"native vault via private IPC","outcomeUnknown":false,"servers":[]})");
}

TEST(WorkspaceOpen, RefusalsNameTheFirstFaultAndLeaveTheHostUnbound)
{
    WorkspaceHarness host;
    const std::string file = host.folder.write("plain.txt", "x").native();
    const std::string missing = (host.base / "missing").native();
    const std::string primary = host.primary.native();
    const std::string other = host.other.native();
    const std::string sessions = host.sessions.native();
    const std::string retryFault
        = "invalid_params: Retry settings need enabled, maxRetries 0\xE2\x80\x93" "10 and baseDelayMs from 1 to 60000";
    const std::string rootCount = "invalid_params: Workspace roots must list 1 to 16 directories";
    JSON::Array seventeen(17, JSON(primary));

    struct Case { const char* name; JSON params; std::string failure; };
    const Case cases[] = {
        {"bad retry, checked before the roots",
            JSON::makeObject({ { "retry", JSON::makeObject({ { "enabled", JSON(true) } }) }, { "roots", JSON::Array {} } }),
            retryFault},
        {"no roots", JSON::makeObject({ { "roots", JSON::Array {} }, { "directory", JSON(sessions) } }), rootCount},
        {"roots as a text", JSON::makeObject({ { "roots", JSON("x") }, { "directory", JSON(sessions) } }), rootCount},
        {"17 roots, all the same", JSON::makeObject({ { "roots", JSON(seventeen) }, { "directory", JSON(sessions) } }), rootCount},
        {"an empty root", JSON::makeObject({ { "roots", pathArray({ "" }) }, { "directory", JSON(sessions) } }),
            "invalid_params: Invalid workspace root"},
        {"a root of another type", JSON::makeObject({ { "roots", JSON::makeArray({ JSON(5) }) }, { "directory", JSON(sessions) } }),
            "invalid_params: Invalid workspace root"},
        {"a relative root", JSON::makeObject({ { "roots", pathArray({ "project" }) }, { "directory", JSON(sessions) } }),
            "invalid_params: Workspace roots must be absolute paths"},
        {"a root holding NUL", JSON::makeObject({ { "roots", pathArray({ primary + std::string(1, '\0') + "x" }) }, { "directory", JSON(sessions) } }),
            "invalid_params: Invalid workspace root: contains a NUL byte"},
        {"cwd other than the primary root",
            JSON::makeObject({ { "roots", pathArray({ primary, other }) }, { "cwd", JSON(other) }, { "directory", JSON(sessions) } }),
            "invalid_params: cwd must be the primary workspace root"},
        {"neither roots nor cwd", JSON::makeObject({ { "directory", JSON(sessions) } }), "invalid_params: Invalid workspace"},
        {"cwd of 4097 bytes", JSON::makeObject({ { "cwd", JSON("/" + std::string(4096, 'a')) }, { "directory", JSON(sessions) } }),
            "invalid_params: Invalid workspace"},
        {"no directory", JSON::makeObject({ { "cwd", JSON(primary) } }), "invalid_params: Invalid session directory"},
        {"an MCP configuration file",
            JSON::makeObject({ { "cwd", JSON(primary) }, { "directory", JSON(sessions) },
                { "resources", JSON::makeObject({ { "mcpConfigSHA256", JSON("abc") } }) } }),
            "vault_configuration_required: External MCP configuration files are retired. Configure servers in the native vault."},
        {"a root that is a file", JSON::makeObject({ { "roots", pathArray({ primary, file }) }, { "directory", JSON(sessions) } }),
            "workspace_missing: Workspace directory does not exist: " + file},
        {"a missing root", JSON::makeObject({ { "cwd", JSON(missing) }, { "directory", JSON(sessions) } }),
            "workspace_missing: Workspace directory does not exist: " + missing},
        {"an MCP configuration of another shape",
            JSON::makeObject({ { "cwd", JSON(primary) }, { "directory", JSON(sessions) },
                { "mcp", JSON::makeObject({ { "servers", JSON::Object {} }, { "extra", JSON(1) } }) } }),
            "mcp_config: Expected {servers:{name:configuration}} with at most 32 servers within 256 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(host.command("workspace.open", c.params)), c.failure);
        EXPECT_EQ(failureOf(host.command("mcp.list")), "workspace_required: Open a workspace first");
    }

    // A corrected open then succeeds, and "mcpConfigPath": null is no file.
    JSON params = host.openParams();
    JSON::setMember(params, "resources", JSON::makeObject({ { "mcpConfigPath", JSON() } }));
    EXPECT_EQ(JSON::member(resultOf(host.command("workspace.open", params)), "opened"), JSON(true));
}

TEST(WorkspaceOpen, ARelativeCwdWithoutRootsResolvesAgainstTheWorkingFolder)
{
    WorkspaceHarness host;
    const JSON result = resultOf(host.command("workspace.open",
        JSON::makeObject({ { "cwd", JSON(".") }, { "directory", JSON(host.sessions.native()) } })));
    EXPECT_EQ(JSON::stringValue(JSON::member(result, "cwd")), resolvedFileURL(std::filesystem::current_path().native()).native());
}

TEST(WorkspaceOpen, TheSameBindingAgainChangesNothingAndAnyOtherIsAConflict)
{
    WorkspaceHarness host;
    const JSON first = resultOf(host.open());

    // The repeat's retry settings and MCP configuration are not applied; an
    // MCP configuration of the wrong shape is not even looked at.
    JSON again = host.openParams();
    JSON::setMember(again, "retry", JSON::makeObject({ { "enabled", JSON(false) }, { "maxRetries", JSON(0) }, { "baseDelayMs", JSON(5) } }));
    JSON::setMember(again, "mcp", JSON::makeObject({ { "servers", JSON::Object {} }, { "extra", JSON(1) } }));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.open", again))), JSON::encodedText(first));
    EXPECT_EQ(JSON::encodedText(JSON::member(resultOf(host.command("runtime.info")), "retry")),
        R"({"baseDelayMs":2000,"enabled":true,"maxRetries":3})");

    struct Case { const char* name; JSON params; std::string failure; };
    const std::string conflict = "workspace_conflict: Host is already bound to a different workspace";
    const Case cases[] = {
        {"one more root",
            JSON::makeObject({ { "roots", pathArray({ host.primary.native(), host.other.native(), host.base.native() }) },
                { "directory", JSON(host.sessions.native()) } }),
            conflict},
        {"the roots in another order",
            JSON::makeObject({ { "roots", pathArray({ host.other.native(), host.primary.native() }) },
                { "directory", JSON(host.sessions.native()) } }),
            conflict},
        {"another directory",
            JSON::makeObject({ { "roots", pathArray({ host.primary.native(), host.other.native() }) },
                { "directory", JSON((host.base / "elsewhere").native()) } }),
            conflict},
        {"an MCP configuration file, even for the same binding",
            [&] {
                JSON params = host.openParams();
                JSON::setMember(params, "resources", JSON::makeObject({ { "mcpConfigSHA256", JSON("abc") } }));
                return params;
            }(),
            "vault_configuration_required: External MCP configuration files are retired. Configure servers in the native vault."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(host.command("workspace.open", c.params)), c.failure);
    }
    EXPECT_FALSE(std::filesystem::exists(host.base / "elsewhere"));
}

TEST(WorkspaceOpen, AFreshOpenAppliesItsRetrySettings)
{
    WorkspaceHarness host;
    JSON params = host.openParams();
    JSON::setMember(params, "retry", JSON::makeObject({ { "enabled", JSON(false) }, { "maxRetries", JSON(1) }, { "baseDelayMs", JSON(2.5) } }));
    (void)resultOf(host.command("workspace.open", params));
    EXPECT_EQ(JSON::encodedText(JSON::member(resultOf(host.command("runtime.info")), "retry")),
        R"({"baseDelayMs":2.5,"enabled":false,"maxRetries":1})");
}

TEST(WorkspaceOpen, OnlyTheNumberOneTurnsCaptureDeliveryOn)
{
    struct Case { const char* name; std::optional<JSON> value; bool enabled; };
    const Case cases[] = {
        {"1", JSON(1), true},
        {"1.0", JSON::parse("1.0"), true},
        {"absent", std::nullopt, false},
        {"the text 1", JSON("1"), false},
        {"2", JSON(2), false},
        {"1.5", JSON(1.5), false},
        {"true", JSON(true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceHarness host;
        JSON params = host.openParams();
        if (c.value)
            JSON::setMember(params, "captureProtocol", *c.value);
        (void)resultOf(host.command("workspace.open", params));
        EXPECT_EQ(captureEnabled(host), c.enabled);
    }
}

TEST(WorkspaceOpen, RemovesALeftoverCaptureOutboxWithoutFollowingLinks)
{
    WorkspaceHarness host;
    const std::filesystem::path outbox = host.sessions / ".capture-outbox";
    // Outside the session directory: what links inside the outbox point at.
    const std::filesystem::path outside = host.folder.write("outside/keep.txt", "keep").parent_path();
    host.folder.write("state/sessions/.capture-outbox/packets/1.json", "{}");
    std::filesystem::create_directory_symlink(outside, outbox / "packets" / "linked");
    std::filesystem::create_symlink(outside / "keep.txt", outbox / "file-link");

    (void)resultOf(host.open());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outbox)));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
}

TEST(WorkspaceOpen, ACaptureOutboxThatIsALinkIsRemovedAsTheLink)
{
    struct Case { const char* name; bool dangling; };
    for (const Case c : { Case { "to a folder", false }, Case { "dangling", true } }) {
        SCOPED_TRACE(c.name);
        WorkspaceHarness host;
        const std::filesystem::path target = host.base / "target";
        if (!c.dangling)
            host.folder.write("target/keep.txt", "keep");
        std::filesystem::create_directories(host.sessions);
        std::filesystem::create_directory_symlink(target, host.sessions / ".capture-outbox");

        (void)resultOf(host.open());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(host.sessions / ".capture-outbox")));
        if (!c.dangling) {
            std::ifstream kept(target / "keep.txt");
            std::string text;
            std::getline(kept, text);
            EXPECT_EQ(text, "keep");
        }
    }
}

TEST(WorkspaceOpen, ASecondOpenWhileTheFirstWaitsIsBusyAndNothingIsOpenYet)
{
    WorkspaceHarness host;
    // All three are handed over before the open's first suspension (it waits
    // for the MCP manager) ends.
    host.sendTogether({
        host.commandFrame("first", "workspace.open", host.openParams()),
        host.commandFrame("second", "workspace.open", host.openParams()),
        host.commandFrame("list", "mcp.list"),
    });
    std::map<std::string, JSON> replies;
    for (const JSON& reply : host.take())
        replies[test::text(reply, "commandId")] = reply;
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(JSON::member(resultOf(replies["first"]), "opened"), JSON(true));
    EXPECT_EQ(failureOf(replies["second"]), "workspace_busy: Workspace initialization is already in progress");
    EXPECT_EQ(failureOf(replies["list"]), "workspace_required: Open a workspace first");
    // Once it has ended, the same binding may be asked for again.
    EXPECT_EQ(JSON::member(resultOf(host.open()), "opened"), JSON(true));
}

TEST(WorkspaceQuiesce, QuiescesAndResumesAnIdleWorkspace)
{
    WorkspaceHarness host;
    for (const char* method : { "workspace.quiesce", "workspace.resume" }) {
        SCOPED_TRACE(method);
        EXPECT_EQ(failureOf(host.command(method)), "workspace_required: Open a workspace first");
    }
    (void)resultOf(host.open());

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.quiesce"))), R"({"quiesced":true})");
    // A connection test is refused before its profile is looked at; the run
    // group is closed; reads of the workspace still answer.
    EXPECT_EQ(failureOf(host.command("connection.test", JSON::makeObject({ { "sessionId", JSON("s-1") } }))),
        "quiesced: Workspace is quiesced for update");
    EXPECT_EQ(JSON::member(resultOf(host.command("mcp.list")), "configurationSource"), JSON("native vault via private IPC"));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.quiesce"))), R"({"quiesced":true})");

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.resume"))), R"({"resumed":true})");
    EXPECT_EQ(failureOf(host.command("connection.test", JSON::makeObject({ { "sessionId", JSON("s-1") } }))),
        "invalid_profile: Profile must be an object");
    // Resuming a host that is not quiesced is fine too.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.resume"))), R"({"resumed":true})");
}

} // namespace
} // namespace quix
