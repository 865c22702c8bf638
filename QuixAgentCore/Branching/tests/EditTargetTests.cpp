#include "Branching/EditTarget.h"

#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

namespace EPI = EditPreparationIndex;
namespace HB = HistoricalBranch;
using test::ReplayJournal;
using test::ThrowsAgentError;

// Three exchanges on a real journal; the session holds the last one.
struct PartialChat {
    ReplayJournal journal;
    std::vector<ChatMessage> window;
    JournalReplay whole;
    EPI::Index index;

    PartialChat()
    {
        for (const auto& [id, role, text] : std::vector<std::tuple<std::string, std::string, std::string>> {
                 { "u1", "user", "one" }, { "a1", "assistant", "first" }, { "u2", "user", "two" },
                 { "a2", "assistant", "second" }, { "u3", "user", "three" }, { "a3", "assistant", "third" } })
            journal.append(test::message(id, role, text));
        whole = journal.replay();
        window = { whole.history[4], whole.history[5] };
        const HistoryLoadCancellation cancellation;
        index = EPI::scan(journal.path(), *JournalSource::of(&journal.writer()), journal.writer().bytes(),
            journal.sessionID(), std::nullopt, test::standardAppliers(), cancellation);
    }

    [[nodiscard]] EditTarget::Target resolve(const std::string& id, const EPI::Index& from) const
    {
        return EditTarget::resolve(id, from, journal.path(), window, whole.context, *test::standardAppliers());
    }
};

// The plan over the light replay is the plan over the whole chat.
TEST(EditTarget, PlansAsOverTheWholeChatAndReadsTheMessageBack)
{
    PartialChat chat;
    const EditTarget::Target target = chat.resolve("u2", chat.index);
    const HB::ReplayPlan wholePlan = HB::planEdit("u2", chat.whole.history, chat.whole.visible, chat.whole.context);
    EXPECT_EQ(target.plan.keptIds, wholePlan.keptIds);
    EXPECT_EQ(target.plan.selectedTimelinePrefix, wholePlan.selectedTimelinePrefix);
    EXPECT_EQ(target.plan.sourceTimelineDigest, wholePlan.sourceTimelineDigest);
    EXPECT_EQ(target.plan.prefixDigest, wholePlan.prefixDigest);
    EXPECT_EQ(target.message.id, "u2");
    EXPECT_EQ(target.message.text(), "two");
}

TEST(EditTarget, AHeldMessageIsTheLaterHeldCopy)
{
    PartialChat chat;
    chat.window = { test::message("u3", "user", "older copy"), test::message("u3", "user", "newer copy") };
    EXPECT_EQ(chat.resolve("u3", chat.index).message.text(), "newer copy");
}

TEST(EditTarget, Refusals)
{
    PartialChat chat;
    EPI::Index unindexed = chat.index;
    unindexed.spans.erase("u2");
    EXPECT_THAT([&] { (void)chat.resolve("u2", unindexed); },
        ThrowsAgentError("edit_target", "The message is not retained."));
    EPI::Index misplaced = chat.index;
    misplaced.spans["u2"].offset = 0;
    EXPECT_THAT([&] { (void)chat.resolve("u2", misplaced); },
        ThrowsAgentError("edit_target", "The original input could not be read."));
    EPI::Index moved = chat.index;
    moved.source.inode += 1;
    EXPECT_THAT([&] { (void)chat.resolve("u2", moved); },
        ThrowsAgentError("edit_changed", "The edit's source journal changed"));
    EXPECT_THROW((void)chat.resolve("nobody", chat.index), AgentError);
}

} // namespace
} // namespace quix
