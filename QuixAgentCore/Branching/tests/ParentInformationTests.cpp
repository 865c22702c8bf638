#include "Branching/ParentInformation.h"
#include "Conversation/EditPreparationIndex.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix::test {
namespace {

// Opens the existing chat "s-1" from its journal.
std::shared_ptr<AgentSession> reopen(SessionHarness& h, const std::filesystem::path& file)
{
    AgentSession::OpenParameters p = h.parameters("s-1");
    p.journalPath = file.string();
    return h.open(std::move(p));
}

using Row = JournalCheckpoint::Row;

TEST(ParentInformation, AnEmptyParent)
{
    SessionHarness h;
    auto parent = h.openWithHistory({});
    const ParentInformation info = h.on(parent, [](AgentSession& s) { return parentInformation(s); });
    EXPECT_TRUE(info.boundary.empty());
    const JSON& o = info.object;
    EXPECT_EQ(JSON::stringValue(JSON::member(o, "parentSessionId")), "s-1");
    ASSERT_NE(JSON::objectMembers(o).find("cutoffEntryId"), nullptr);
    EXPECT_TRUE(JSON::isNull(JSON::member(o, "cutoffEntryId")));
    // The SHA-256 of zero bytes.
    EXPECT_EQ(JSON::stringValue(JSON::member(o, "contextRevision")),
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ASSERT_NE(JSON::objectMembers(o).find("instructionRevision"), nullptr);
    EXPECT_TRUE(JSON::isNull(JSON::member(o, "instructionRevision")));
    EXPECT_EQ(JSON::stringValue(JSON::member(o, "parentToolMode")), "editing");
    EXPECT_TRUE(JSON::stringValue(JSON::member(o, "cacheSessionId")).has_value());
    EXPECT_TRUE(JSON::stringValue(JSON::member(o, "capturedAt")).has_value());
    EXPECT_EQ(JSON::objectMembers(o).find("reasoningWithheld"), nullptr);
}

TEST(ParentInformation, ToolModeOfReadOnlyParents)
{
    struct Case {
        std::string name;
        JSON parentInfo;
        std::string mode;
    };
    const std::vector<Case> cases {
        { "plain read-only chat", JSON(), "read-only" },
        { "read-only fork of a writable chat",
            JSON::makeObject({ { "relationship", JSON("fork") }, { "parentToolMode", JSON("editing") } }), "editing" },
        { "read-only side of a writable chat",
            JSON::makeObject({ { "parentSessionId", JSON("p") }, { "parentToolMode", JSON("editing") } }), "read-only" },
        { "fork with another value", JSON::makeObject({ { "relationship", JSON("fork") }, { "parentToolMode", JSON(1) } }),
            "read-only" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        AgentSession::OpenParameters p = h.parameters();
        p.history = std::vector<ChatMessage> {};
        p.readOnly = true;
        p.parentInfo = c.parentInfo;
        auto parent = h.open(std::move(p));
        const JSON o = h.on(parent, [](AgentSession& s) { return parentInformation(s).object; });
        EXPECT_EQ(JSON::stringValue(JSON::member(o, "parentToolMode")), c.mode);
    }
}

TEST(ParentInformation, TheCutoffIsTheBoundarysLastMessage)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    {
        JournalAppender appender(file);
        appender.message(message("u1", "user", "hi"));
        appender.message(message("a1", "assistant", "hello"));
    }
    auto parent = reopen(h, file);
    const ParentInformation info = h.on(parent, [](AgentSession& s) { return parentInformation(s); });
    const std::vector<std::string> ids = messageIDs(info.boundary);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(JSON::stringValue(JSON::member(info.object, "cutoffEntryId")), ids.back());
    EXPECT_EQ(JSON::stringValue(JSON::member(info.object, "contextRevision")), EditPreparationIndex::timelineDigest(ids));
}

TEST(ParentInformation, RowsBeyondCutKeepCompactionsAndBranchesBeforeTheCut)
{
    const std::vector<Row> rows {
        { "m1", Row::Kind::message, 10, 5 },
        { "b1", Row::Kind::branch, 20, 5 },
        { "c1", Row::Kind::compaction, 30, 5 },
        { "m2", Row::Kind::message, 40, 5 },
        { "u1", Row::Kind::update, 50, 5 },
    };
    EXPECT_THAT(rowIDs(rowsBeyondCut(rows, 40)), testing::ElementsAre("b1", "c1", "m2", "u1"));
    EXPECT_THAT(rowIDs(rowsBeyondCut(rows, 0)), testing::ElementsAre("m1", "b1", "c1", "m2", "u1"));
    EXPECT_EQ(jsonStrings({ "a", "b" }), JSON::makeArray({ JSON("a"), JSON("b") }));
}

} // namespace
} // namespace quix::test
