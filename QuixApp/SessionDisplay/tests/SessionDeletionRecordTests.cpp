// Which deletion work items are a side conversation's, and their JSON form.

#include "SessionDisplay/SessionDeletionRecord.h"

#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quix::app {
namespace {

TEST(SessionDeletionRecordTests, SideEntries)
{
    struct Case {
        std::string id;
        std::optional<std::int64_t> depth;
        bool side;
    };
    for (const Case& c : std::vector<Case> { { "side", 1, true }, { "side", 128, true }, { "side", 0, false },
             { "side", 129, false }, { std::string(129, 'a'), 1, false }, { "..", 1, false }, { "a:b", 1, false },
             { "a\nb", 1, false }, { "side", std::nullopt, false } }) {
        SessionDeletionRecord record { c.id, "o", "w", {}, {}, c.depth };
        EXPECT_EQ(record.isSideEntry(), c.side) << c.id;
    }
}


TEST(SessionDeletionRecordTests, TheJSONForm)
{
    const SessionDeletionRecord full { "s", "o", "w", "/j/s.jsonl", true, 2 };
    EXPECT_EQ(full.jsonText(),
        R"({"id":"s","ownerID":"o","workspaceID":"w","path":"/j/s.jsonl","repairCompleted":true,"sideDepth":2})");
    EXPECT_EQ(SessionDeletionRecord::decode(full.jsonText()), full);
    const SessionDeletionRecord bare { "s", "o", "w", {}, {}, {} };
    EXPECT_EQ(bare.jsonText(), R"({"id":"s","ownerID":"o","workspaceID":"w"})");
    EXPECT_EQ(SessionDeletionRecord::decode(bare.jsonText()), bare);
    EXPECT_THROW((void)SessionDeletionRecord::decode(R"({"id":"s","ownerID":"o"})"), AgentError);
}

TEST(SessionDeletionRecordTests, SideEntryIdentifiersAreCheckedByCharacter)
{
    struct Case {
        std::string id;
        bool side;
    };
    for (const Case& c : std::vector<Case> { { ".", false }, { "...", true }, { "a/b", false }, { "a\\b", false },
             { "a\rb", false }, { "a\xC2\x85z", false }, { "a\xE2\x80\xA8z", false }, { "a\xE2\x80\xA9z", false },
             { "\xC3\xA9t\xC3\xA9", true }, { "a\tb", true }, { std::string(128, 'a'), true } }) {
        SessionDeletionRecord record { c.id, "o", "w", {}, {}, 1 };
        EXPECT_EQ(record.isSideEntry(), c.side) << c.id;
    }
}

} // namespace
} // namespace quix::app
