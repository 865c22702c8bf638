// The message version store over a small simulated chat: edits cut the
// visible chat at the edited message, add a branch marker and the
// replacement, as the session and the journal replay do.

#include "History/Versions/MessageVersionStore.h"

#include <gtest/gtest.h>

namespace quix::test {
namespace {

ChatMessage message(const std::string& id, const std::string& role)
{
    ChatMessage made(role, { textContentPart(id) });
    made.id = id;
    return made;
}

struct Chat {
    std::vector<ChatMessage> history;
    std::vector<ChatMessage> visible;
    MessageVersionStore store;
    int branches { 0 };

    void add(const std::string& id, const std::string& role)
    {
        history.push_back(message(id, role));
        visible.push_back(history.back());
        if (role == "user")
            store.ledger.adopt(id);
    }
    // "u1 a1 u2 a2": user and assistant turns.
    void turns(const std::string& prefix, int count)
    {
        for (int turn = 1; turn <= count; ++turn) {
            add(prefix + "u" + std::to_string(turn), "user");
            add(prefix + "a" + std::to_string(turn), "assistant");
        }
    }
    std::optional<std::size_t> edit(const std::string& id, const std::string& replacement)
    {
        const std::optional<std::size_t> at = store.record(id, visible, history);
        if (at)
            visible.resize(*at);
        ChatMessage marker = message("b" + std::to_string(++branches), "custom");
        marker.kind = "branch";
        history.push_back(marker);
        visible.push_back(marker);
        add(replacement, "user");
        return at;
    }
};

std::vector<std::string> ids(const std::optional<std::vector<const ChatMessage*>>& rows)
{
    std::vector<std::string> out;
    for (const ChatMessage* row : rows.value_or(std::vector<const ChatMessage*> {}))
        out.push_back(row->id);
    return out;
}

TEST(MessageVersionStore, AnEditKeepsTheRowsItLeavesBehind)
{
    Chat chat;
    chat.turns("", 3);
    EXPECT_EQ(chat.edit("u2", "u2b"), std::optional<std::size_t>(2));
    chat.add("a2b", "assistant");

    ASSERT_EQ(chat.store.timelines.size(), 1u);
    EXPECT_EQ(chat.store.timelines[0], (std::vector<std::size_t> { 2, 3, 4, 5 }));
    EXPECT_EQ(chat.store.starts.at("u2"), (MessageVersionTimelines::Start { 0, 0 }));
    EXPECT_EQ(ids(chat.store.versionRows("u2", chat.visible, chat.history)),
        (std::vector<std::string> { "u2", "a2", "u3", "a3" }));
    // The live version: the visible rows from it on, branch markers left out.
    EXPECT_EQ(ids(chat.store.versionRows("u2b", chat.visible, chat.history)),
        (std::vector<std::string> { "u2b", "a2b" }));
    EXPECT_EQ(chat.store.versionRows("a1", {}, chat.history), std::nullopt);
    ASSERT_NE(chat.store.group("u2b"), nullptr);
    EXPECT_EQ(*chat.store.group("u2"), (std::vector<std::string> { "u2", "u2b" }));
    EXPECT_EQ(chat.store.group("u1"), nullptr);
}

TEST(MessageVersionStore, EditOfAnInvisibleMessageTellsOnlyTheLedger)
{
    Chat chat;
    chat.turns("", 1);
    EXPECT_EQ(chat.store.record("gone", chat.visible, chat.history), std::nullopt);
    EXPECT_TRUE(chat.store.timelines.empty());
    EXPECT_EQ(chat.store.ledger.awaiting, std::optional<std::string>("gone"));
}

TEST(MessageVersionStore, StartsAreRecordedOnceAndEmptyTimelinesDropped)
{
    Chat chat;
    chat.turns("", 2);
    chat.edit("u2", "u2b");
    // Editing u1 now: u2b already has its group but no start, so it gets one
    // in the new timeline; u1 gets its first.
    chat.edit("u1", "u1b");
    ASSERT_EQ(chat.store.timelines.size(), 2u);
    EXPECT_EQ(chat.store.starts.at("u2"), (MessageVersionTimelines::Start { 0, 0 }));
    EXPECT_EQ(chat.store.starts.at("u1"), (MessageVersionTimelines::Start { 1, 0 }));
    EXPECT_EQ(chat.store.starts.at("u2b"), (MessageVersionTimelines::Start { 1, 2 }));
    EXPECT_EQ(ids(chat.store.versionRows("u1", chat.visible, chat.history)),
        (std::vector<std::string> { "u1", "a1", "u2b" }));

    // A timeline in which no row gets a new start is dropped: u2b and u1
    // keep their starts, a1 starts no version.
    const MessageVersionStore before = chat.store;
    chat.store.MessageVersionTimelines::record("u1", chat.store.ledger, { chat.history[0], chat.history[1], chat.history[5] }, chat.history);
    EXPECT_EQ(chat.store, before);
    chat.store.MessageVersionTimelines::record("a1", chat.store.ledger, { chat.history[1] }, chat.history);
    EXPECT_EQ(chat.store, before);
}

TEST(MessageVersionStore, AnchorIsTheNearestStartBeforeThePosition)
{
    Chat chat;
    chat.turns("", 3);
    chat.edit("u1", "u1b");
    // Timeline 0 holds u1 a1 u2 a2 u3 a3 (history 0..5); only u1 starts a
    // version in it.
    EXPECT_EQ(chat.store.anchor(4, {}), std::optional<std::string>("u1"));
    EXPECT_EQ(chat.store.anchor(4, { "u1" }), std::nullopt);
    EXPECT_EQ(chat.store.anchor(7, {}), std::nullopt);

    chat.edit("u1b", "u1c");
    // u1b's timeline: [u1b] at history 7; position 7 is anchored to it.
    EXPECT_EQ(chat.store.anchor(7, {}), std::optional<std::string>("u1b"));
}

} // namespace
} // namespace quix::test
