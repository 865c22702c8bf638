// The command table: lookup, the classes admission reads from it, and that a
// method not built yet is routed exactly like an unknown one.

#include "Protocol/CommandTable.h"

#include "ServiceHarness.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quix {
namespace {

using test::failureOf;
using test::ServiceHarness;

TEST(CommandTable, ExactNamesWinOverPrefixesAndLongerPrefixesOverShorter)
{
    const CommandTable table {
        { "a.", Command::Match::Prefix, CommandGroup::Host, CommandFlag::Mutation, nullptr },
        { "a.b.", Command::Match::Prefix, CommandGroup::Workspace, CommandFlag::Read, nullptr },
        { "a.b.c", Command::Match::Exact, CommandGroup::Run, CommandFlag::Mutation, nullptr },
        { "x", Command::Match::Exact, CommandGroup::Session, CommandFlag::Mutation, nullptr },
    };
    struct Case { const char* name; const char* method; const char* found; };
    const Case cases[] = {
        {"exact name", "a.b.c", "a.b.c"},
        {"longest prefix", "a.b.d", "a.b."},
        {"exact name extended", "a.b.cd", "a.b."},
        {"shorter prefix", "a.c", "a."},
        {"prefix itself", "a.", "a."},
        {"prefix without its dot", "a", nullptr},
        {"exact name is no prefix", "xy", nullptr},
        {"empty method", "", nullptr},
        {"unknown", "b.a", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Command* command = table.find(c.method);
        if (!c.found) {
            EXPECT_EQ(command, nullptr);
            continue;
        }
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->method, c.found);
    }
}

TEST(CommandTable, FlagsCombine)
{
    const Command cancellable { "m", Command::Match::Exact, CommandGroup::LoadedSession,
        CommandFlag::Read | CommandFlag::Cancellable, nullptr };
    EXPECT_TRUE(cancellable.isRead());
    EXPECT_TRUE(cancellable.isCancellable());
    EXPECT_TRUE(cancellable.isCounted());
    EXPECT_FALSE(cancellable.isUnlimited());
    const Command uncounted { "m", Command::Match::Exact, CommandGroup::Run, CommandFlag::Uncounted, nullptr };
    EXPECT_FALSE(uncounted.isRead());
    EXPECT_FALSE(uncounted.isCancellable());
    EXPECT_FALSE(uncounted.isCounted());
}

// The host's reads, as the application relies on them: any other method is a
// mutation whose id is remembered.
TEST(CommandTable, TheHostsReadsAreExactlyTheseMethods)
{
    const std::set<std::string> reads {
        "display.result.read", "clock.sync", "runtime.info", "resources.inspect", "resources.skill.read",
        "session.status", "session.snapshot", "session.history", "session.versions", "session.version.page",
        "session.message.read", "session.edit.prepare", "session.tool.input", "budget.attempts", "subagent.list",
        "queue.read", "queue.edit.status", "session.events", "session.event-page", "context.info", "context.preview",
        "context.preview.read", "context.preview.clear", "mcp.list", "mcp.describe", "debug.list", "debug.body",
        "debug.attempt", "debug.raw-events", "session.portable.preview", "session.import.inspect",
    };
    std::set<std::string> flagged;
    for (const Command& command : NativeHostService::commandTable().commands()) {
        if (command.isRead() && command.match == Command::Match::Exact && !command.method.starts_with("session.content."))
            flagged.emplace(command.method);
    }
    EXPECT_EQ(flagged, reads);
    for (const std::string& read : reads)
        EXPECT_TRUE(NativeHostService::isReadCommand(read)) << read;
    for (const char* read : { "session.content.search", "session.content.page", "session.content.", "session.content.x.y" })
        EXPECT_TRUE(NativeHostService::isReadCommand(read)) << read;
    for (const char* mutation : { "session.content", "debug.", "debug.other", "session.forget", "turn.stop", "mcp.invoke", "" })
        EXPECT_FALSE(NativeHostService::isReadCommand(mutation)) << mutation;

    std::set<std::string> cancellable;
    for (const Command& command : NativeHostService::commandTable().commands()) {
        if (command.isCancellable())
            cancellable.emplace(command.method);
    }
    EXPECT_EQ(cancellable, (std::set<std::string> { "session.history", "session.version.page" }));
}

TEST(CommandTable, OnlyTurnStopIsUnlimitedAndOnlyMCPInvokeIsUncounted)
{
    std::set<std::string> unlimited;
    std::set<std::string> uncounted;
    for (const Command& command : NativeHostService::commandTable().commands()) {
        if (command.isUnlimited())
            unlimited.emplace(command.method);
        if (!command.isCounted()) {
            uncounted.emplace(command.method);
            EXPECT_EQ(command.group, CommandGroup::Run) << command.method;
        }
    }
    EXPECT_EQ(unlimited, (std::set<std::string> { "turn.stop" }));
    EXPECT_EQ(uncounted, (std::set<std::string> { "mcp.invoke" }));
}

// With no workspace open, every method the host cannot serve before one is
// open, unknown or not built, ends at the same guard with the same words.
TEST(CommandTable, MethodsNotBuiltMeetTheGuardsOfAnUnknownMethod)
{
    ServiceHarness host;
    host.handshake();
    const JSON params = JSON::makeObject({ { "sessionId", JSON("s-1") } });
    host.send(host.commandFrame("unknown", "no.such.method", params));
    const std::string unknown = failureOf(host.takeOne());
    ASSERT_EQ(unknown, "workspace_required: Open a workspace first");

    int index = 0;
    for (const Command& command : NativeHostService::commandTable().commands()) {
        const std::string method = command.match == Command::Match::Prefix ? std::string(command.method) + "x"
                                                                           : std::string(command.method);
        SCOPED_TRACE(method);
        host.send(host.commandFrame("c-" + std::to_string(index++), method, params));
        const JSON reply = host.takeOne();
        const bool servedWithoutWorkspace = command.handler
            && (command.group == CommandGroup::Unguarded || command.group == CommandGroup::Host);
        if (servedWithoutWorkspace)
            EXPECT_NE(failureOf(reply), unknown);
        else
            EXPECT_EQ(failureOf(reply), unknown);
    }
}

} // namespace
} // namespace quix
