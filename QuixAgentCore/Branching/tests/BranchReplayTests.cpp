#include "Branching/BranchReplay.h"

#include "Branching/HistoricalBranch.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::message;
using test::ReplayJournal;
using test::ThrowsAgentError;
namespace HB = HistoricalBranch;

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

std::vector<ChatMessage> chat()
{
    return { message("u1", "user", "one"), message("a1", "assistant", "first"), message("u2", "user", "two"),
        message("a2", "assistant", "second") };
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

TEST(BranchReplay, AReplayedBranchGivesTheStateTheEditLeft)
{
    ReplayJournal journal;
    std::vector<ChatMessage> history = chat();
    for (const ChatMessage& m : history)
        journal.append(m);
    std::vector<ChatMessage> visible = history;
    std::vector<ChatMessage> context = history;
    const HB::ReplayPlan plan = HB::planEdit("u2", history, visible, context);
    journal.record(branchEntry(plan, "u2"), "B1");
    HB::apply(plan, history, visible, context, "B1");
    const ChatMessage edited = message("u2b", "user", "two, edited");
    journal.append(edited);
    for (std::vector<ChatMessage>* list : { &history, &visible, &context })
        list->push_back(edited);

    const JournalReplay replayed = journal.replay(JournalReplay::Resume::No, branchAppliers());
    EXPECT_EQ(ids(replayed.context), (std::vector<std::string> { "u1", "a1", "u2b" }));
    EXPECT_EQ(ids(replayed.visible), (std::vector<std::string> { "u1", "a1", "B1", "u2b" }));
    EXPECT_EQ(ids(replayed.history), ids(history));
    EXPECT_EQ(ids(replayed.visible), ids(visible));
    EXPECT_EQ(ids(replayed.context), ids(context));
    EXPECT_EQ(replayed.visible[2].kind, std::optional<std::string>("branch"));
}

TEST(BranchReplay, ACheckpointThatNoLongerMatchesStopsTheReplay)
{
    ReplayJournal journal;
    std::vector<ChatMessage> history = chat();
    for (const ChatMessage& m : history)
        journal.append(m);
    HB::ReplayPlan plan = HB::planEdit("u2", history, history, history);
    plan.keptIds = { "a1", "u1" };
    journal.record(branchEntry(plan, "u2"), "B1");
    EXPECT_THAT([&] { (void)journal.replay(JournalReplay::Resume::No, branchAppliers()); },
        ThrowsAgentError("session_damaged",
            "The branch checkpoint does not match its historical sources. History is preserved; no edit was applied."));
}

TEST(BranchReplay, OlderBranchEntriesKeepTheirRule)
{
    ReplayJournal journal;
    for (const ChatMessage& m : chat())
        journal.append(m);
    journal.record(JSON::makeObject({ { "type", "branch" }, { "fromMessageId", "u2" },
                       { "keptIds", JSON::makeArray({ JSON("u1"), JSON("a1") }) } }),
        "B1");
    const JournalReplay standard = journal.replay(JournalReplay::Resume::No);
    const JournalReplay withBranches = journal.replay(JournalReplay::Resume::No, branchAppliers());
    EXPECT_EQ(withBranches.history, standard.history);
    EXPECT_EQ(withBranches.visible, standard.visible);
    EXPECT_EQ(withBranches.context, standard.context);
    EXPECT_EQ(ids(withBranches.visible), (std::vector<std::string> { "u1", "a1", "B1" }));
}

} // namespace
} // namespace quix
