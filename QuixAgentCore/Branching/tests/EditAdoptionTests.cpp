#include "Branching/EditAdoption.h"

#include "Branching/BranchReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/ReplayMessages.h"
#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_map>

namespace quix {
namespace {

namespace EPI = EditPreparationIndex;
namespace HB = HistoricalBranch;
using test::ReplayJournal;
using test::ThrowsAgentError;

std::shared_ptr<const JournalReplayAppliers> branchAppliers()
{
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    addBranchReplay(appliers);
    return std::make_shared<const JournalReplayAppliers>(std::move(appliers));
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> out;
    for (const ChatMessage& m : messages)
        out.push_back(m.id);
    return out;
}

std::vector<std::string> texts(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> out;
    for (const ChatMessage& m : messages)
        out.push_back(m.text());
    return out;
}

JSON branchEntry(const HB::ReplayPlan& plan, const std::string& from)
{
    HB::Checkpoint checkpoint;
    checkpoint.fromMessageId = from;
    checkpoint.keptIds = plan.keptIds;
    checkpoint.selectedTimelinePrefix = plan.selectedTimelinePrefix;
    checkpoint.sourceTimelineDigest = plan.sourceTimelineDigest;
    JSON entry = checkpoint.json();
    entry.objectIfAny()->set("type", JSON("branch"));
    return entry;
}

// A chat of three exchanges on a real journal, of which the session holds
// only the last exchange in memory.
struct PartialChat {
    ReplayJournal journal;
    std::vector<ChatMessage> window;
    EPI::Index index;

    PartialChat()
    {
        const std::vector<ChatMessage> chat { test::message("u1", "user", "one"),
            test::message("a1", "assistant", "first"), test::message("u2", "user", "two"),
            test::message("a2", "assistant", "second"), test::message("u3", "user", "three"),
            test::message("a3", "assistant", "third") };
        for (const ChatMessage& m : chat)
            journal.append(m);
        window = { chat[4], chat[5] };
        const HistoryLoadCancellation cancellation;
        index = EPI::scan(journal.path(), *JournalSource::of(&journal.writer()), journal.writer().bytes(),
            journal.sessionID(), std::nullopt, branchAppliers(), cancellation);
    }

    [[nodiscard]] HB::ReplayPlan plan(const std::string& from) const
    {
        std::unordered_map<std::string, ChatMessage> held;
        for (const ChatMessage& m : window)
            held.insert_or_assign(m.id, m);
        return HB::planEdit(from, EPI::overlay(index.replay.history, held), EPI::overlay(index.replay.visible, held),
            EPI::overlay(index.replay.context, held));
    }

    [[nodiscard]] EditAdoption adopt(const HB::ReplayPlan& plan) const
    {
        const HistoryLoadCancellation cancellation;
        return EditAdoption::build(index, plan, journal.path(), window, {}, *branchAppliers(), cancellation);
    }
};

// The state an adoption gives is the state a replay of the journal gives
// once the branch entry is written: the same rows, the same context, each
// message once.
TEST(EditAdoption, GivesTheStateAReplayOfTheBranchedJournalGives)
{
    PartialChat chat;
    const HB::ReplayPlan plan = chat.plan("u2");
    const EditAdoption adoption = chat.adopt(plan);
    chat.journal.record(branchEntry(plan, "u2"), "B1");
    const JournalReplay reopened = chat.journal.replay(JournalReplay::Resume::No, branchAppliers());

    // The rows of the branch: the older prefix, then the kept messages (here
    // every row up to the edited message is kept), then the marker.
    std::vector<ChatMessage> visible = adoption.visible;
    visible.insert(visible.end(), adoption.context.begin(), adoption.context.end());
    visible.push_back(ReplayMessages::branchMarker("B1"));
    EXPECT_EQ(ids(visible), ids(reopened.visible));
    EXPECT_EQ(texts(visible), texts(reopened.visible));
    EXPECT_EQ(ids(adoption.context), ids(reopened.context));
    EXPECT_EQ(texts(adoption.context), texts(reopened.context));
    EXPECT_EQ(ids(adoption.context), (std::vector<std::string> { "u1", "a1" }));
    EXPECT_EQ(texts(adoption.context), (std::vector<std::string> { "one", "first" }));
    EXPECT_TRUE(adoption.visible.empty());
    // Each required message once, in journal order; the replies after the
    // edited message are not part of the branch.
    EXPECT_EQ(ids(adoption.history), (std::vector<std::string> { "u1", "a1" }));
    EXPECT_EQ(adoption.olderRows, 0);
    EXPECT_EQ(adoption.lineage, std::nullopt);
    EXPECT_EQ(adoption.covered, chat.index.covered);
    EXPECT_EQ(adoption.spans.size(), 2u);
}

// A message the session holds is taken as it is, not as its row reads.
TEST(EditAdoption, MessagesHeldInMemoryAreTakenAsTheyAre)
{
    PartialChat chat;
    chat.window = { test::message("u1", "user", "one, as held"), test::message("u3", "user", "three") };
    const EditAdoption adoption = chat.adopt(chat.plan("u2"));
    EXPECT_EQ(texts(adoption.context), (std::vector<std::string> { "one, as held", "first" }));
    EXPECT_EQ(texts(adoption.history), (std::vector<std::string> { "one, as held", "first" }));
}

TEST(EditAdoption, AnEditOfTheFirstMessageHasNoOlderRows)
{
    PartialChat chat;
    const EditAdoption adoption = chat.adopt(chat.plan("u1"));
    EXPECT_TRUE(adoption.visible.empty());
    EXPECT_TRUE(adoption.context.empty());
    EXPECT_EQ(adoption.olderRows, 0);
}

TEST(EditAdoption, Refusals)
{
    PartialChat chat;
    const HB::ReplayPlan plan = chat.plan("u2");
    const HistoryLoadCancellation cancellation;
    {
        EPI::Index index = chat.index;
        index.replay.rowSpans.erase("a1");
        EXPECT_THAT([&] { (void)EditAdoption::build(index, plan, chat.journal.path(), chat.window, {}, *branchAppliers(), cancellation); },
            ThrowsAgentError("edit_target", "A required historical input is not retained."));
    }
    {
        // A span that names another line than the message's.
        EPI::Index index = chat.index;
        index.replay.rowSpans["a1"].offset = 0;
        index.spans.erase("a1");
        EXPECT_THAT([&] { (void)EditAdoption::build(index, plan, chat.journal.path(), chat.window, {}, *branchAppliers(), cancellation); },
            ThrowsAgentError("edit_target", "A required historical input could not be read."));
    }
    {
        EPI::Index index = chat.index;
        index.source.inode += 1;
        EXPECT_THAT([&] { (void)EditAdoption::build(index, plan, chat.journal.path(), chat.window, {}, *branchAppliers(), cancellation); },
            ThrowsAgentError("edit_changed", "The edit's source journal changed"));
    }
    HistoryLoadCancellation cancelled;
    cancelled.cancel();
    EXPECT_THROW((void)EditAdoption::build(chat.index, plan, chat.journal.path(), chat.window, {}, *branchAppliers(), cancelled),
        Cancelled);
}

} // namespace
} // namespace quix
