// The display row of a message: the state chosen for each tool call and the
// recorded and queued states' members.

#include "History/Rows/ToolCallStates.h"

#include <gtest/gtest.h>

namespace quix::test {
namespace {

JSON toolCall(const std::string& id, std::optional<JSON> arguments = JSON::makeObject({ { "path", JSON("a.txt") } }))
{
    JSON call = JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(id) }, { "name", JSON("read") } });
    if (arguments)
        JSON::setMember(call, "arguments", *arguments);
    return call;
}

ChatMessage reply(const std::string& id, std::vector<JSON> content)
{
    ChatMessage message("assistant", std::move(content));
    message.id = id;
    return message;
}

ChatMessage result(const std::string& text, bool isError, std::optional<JSON> stats)
{
    ChatMessage message("toolResult", { textContentPart(text) });
    message.isError = isError;
    message.toolStats = std::move(stats);
    return message;
}

const JSON& stateOf(const JSON& row, std::size_t item = 0)
{
    return JSON::arrayElements(JSON::member(row, "tools"))[item];
}

class ToolCallStatesTest : public ::testing::Test {
protected:
    ToolCallSources sources()
    {
        return ToolCallSources {
            .liveStates = &live,
            .liveOwners = &owners,
            .recordedPositions = &positions,
            .history = &history,
            .results = nullptr,
            .costPendingCalls = &pending,
            .reportsUnknownToolOutcomes = false,
        };
    }

    std::map<std::string, JSON> live;
    std::map<std::string, std::string> owners;
    std::map<std::string, std::size_t> positions;
    std::vector<ChatMessage> history;
    std::vector<std::string> pending;
};

TEST_F(ToolCallStatesTest, ALiveStateOfAnotherMessageGivesWayToTheRecordedResult)
{
    live["call-1"] = JSON::makeObject({ { "state", JSON("running") } });
    owners["call-1"] = "later-reply";
    history.push_back(result("file text", false, std::nullopt));
    positions["call-1"] = 0;

    const JSON row = messageDisplayRow(reply("reply-1", { toolCall("call-1") }), sources(), std::nullopt);
    EXPECT_EQ(JSON::member(stateOf(row), "state"), JSON("completed"));
    EXPECT_EQ(JSON::member(stateOf(row), "output"), JSON("file text"));

    owners["call-1"] = "reply-1";
    const JSON liveRow = messageDisplayRow(reply("reply-1", { toolCall("call-1") }), sources(), std::nullopt);
    EXPECT_EQ(stateOf(liveRow), JSON::makeObject({ { "state", JSON("running") } }));
}

TEST_F(ToolCallStatesTest, APositionOutsideTheHistoryGivesNoStateEvenWhenHeldAtTheCostLimit)
{
    positions["call-1"] = 3;
    pending.push_back("call-1");
    const JSON row = messageDisplayRow(reply("reply-1", { toolCall("call-1") }), sources(), std::nullopt);
    EXPECT_EQ(JSON::member(stateOf(row), "state"), JSON("prepared")) << "a call without a state is only prepared";

    positions.clear();
    const JSON queued = messageDisplayRow(reply("reply-1", { toolCall("call-1") }), sources(), std::nullopt);
    EXPECT_EQ(stateOf(queued), JSON::makeObject({
        { "id", JSON("call-1") },
        { "name", JSON("read") },
        { "state", JSON("queued") },
        { "output", JSON("") },
        { "durationMs", JSON() },
        { "truncated", JSON(false) },
        { "input", JSON(R"({"path":"a.txt"})") },
        { "inputTruncated", JSON(false) },
        { "inputBytes", JSON(16) },
    }));
}

TEST(ToolCallStateTest, RecordedStateMembers)
{
    ChatMessage recorded = result("plain", false, JSON::makeObject({
        { "durationMs", JSON(12) },
        { "path", JSON("a.txt") },
        { "line", JSON(3) },
        { "lastLine", JSON() },
    }));
    recorded.displayText = "shown";
    EXPECT_EQ(recordedToolState(toolCall("call-1", std::nullopt), recorded, false), JSON::makeObject({
        { "id", JSON("call-1") },
        { "name", JSON("read") },
        { "state", JSON("completed") },
        { "output", JSON("shown") },
        { "durationMs", JSON(12) },
        { "truncated", JSON(false) },
        { "path", JSON("a.txt") },
        { "added", JSON() },
        { "removed", JSON() },
        { "line", JSON(3) },
        { "input", JSON("null") },
        { "inputTruncated", JSON(false) },
        { "inputBytes", JSON(4) },
    }));
}

TEST(ToolCallStateTest, OutcomeWords)
{
    struct Case {
        std::optional<std::string> outcome;
        bool isError;
        bool reportsUnknown;
        const char* expected;
    };
    const Case cases[] = {
        { "unknown", false, false, "completed" },
        { "unknown", true, false, "failed" },
        { "unknown", false, true, "unknown" },
        { "not_executed", false, true, "cancelled" },
        { "failed", false, true, "failed" },
        { "completed", true, true, "completed" },
        { "odd", true, true, "failed" },
        { std::nullopt, false, true, "completed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome.value_or("(none)") + (c.isError ? " error" : "") + (c.reportsUnknown ? " unknown" : ""));
        std::optional<JSON> stats;
        if (c.outcome)
            stats = JSON::makeObject({ { "outcome", JSON(*c.outcome) } });
        const JSON state = recordedToolState(toolCall("call-1"), result("x", c.isError, stats), c.reportsUnknown);
        EXPECT_EQ(JSON::member(state, "state"), JSON(c.expected));
    }
}

TEST(ToolCallStateTest, ANullNativeSubagentIsLeftOut)
{
    ChatMessage recorded = result("x", false, std::nullopt);
    recorded.nativeSubagent = JSON();
    EXPECT_EQ(JSON::member(recordedToolState(toolCall("call-1"), recorded, false), "nativeSubagent").kind(),
        JSON::Kind::Null);
    EXPECT_FALSE(JSON::objectMembers(recordedToolState(toolCall("call-1"), recorded, false)).contains("nativeSubagent"));
}

TEST(ToolCallStateTest, VersionsAreAddedToTheRow)
{
    const JSON versions = JSON::makeObject({ { "index", JSON(1) }, { "count", JSON(2) } });
    const JSON row = messageDisplayRow(reply("reply-1", { textContentPart("hi") }), ToolCallSources {}, versions);
    EXPECT_EQ(JSON::member(row, "versions"), versions);
}

} // namespace
} // namespace quix::test

namespace quix::test {
namespace {

MessageVersionLedger ledgerOf(const std::string& group, std::size_t count)
{
    MessageVersionLedger ledger;
    std::vector<std::string>& ids = ledger.groups[group];
    for (std::size_t index = 0; index < count; ++index) {
        ids.push_back("v" + std::to_string(index));
        ledger.groupOf[ids.back()] = group;
    }
    ledger.order.push_back(group);
    return ledger;
}

ChatMessage withID(std::string role, std::string id)
{
    ChatMessage message(std::move(role), { textContentPart("x") });
    message.id = std::move(id);
    return message;
}

TEST(RowVersionsTest, AGroupOfSixtyFourListsItsIdsAndOneOfSixtyFiveDoesNot)
{
    const std::optional<JSON> small = rowVersions(withID("user", "v1"), ledgerOf("g", 64));
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(JSON::member(*small, "index"), JSON(2));
    EXPECT_EQ(JSON::member(*small, "count"), JSON(64));
    EXPECT_EQ(JSON::arrayElements(JSON::member(*small, "ids")).size(), 64u);

    const std::optional<JSON> large = rowVersions(withID("user", "v64"), ledgerOf("g", 65));
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(*large, JSON::makeObject({ { "index", JSON(65) }, { "count", JSON(65) } }));
}

TEST(RowVersionsTest, OnlyUserMessagesOfAGroupOfTwoOrMoreHaveVersions)
{
    EXPECT_FALSE(rowVersions(withID("assistant", "v0"), ledgerOf("g", 2)).has_value());
    EXPECT_FALSE(rowVersions(withID("user", "v0"), ledgerOf("g", 1)).has_value());
    EXPECT_FALSE(rowVersions(withID("user", "other"), ledgerOf("g", 2)).has_value());
    EXPECT_TRUE(rowVersions(withID("user", "v0"), ledgerOf("g", 2)).has_value());
}

} // namespace
} // namespace quix::test
