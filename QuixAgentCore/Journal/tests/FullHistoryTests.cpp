#include "Journal/FullHistory.h"

#include "Journal/tests/ReplayFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

TaskPresentationRecord task(const std::string& root, const std::string& lastSource, const std::string& detail = "")
{
    TaskPresentationRecord record(root, "exec", 1000, 1000);
    record.lastSourceID = lastSource;
    if (!detail.empty())
        record.detail = detail;
    return record;
}

std::vector<std::string> roots(const std::vector<TaskPresentationRecord>& records)
{
    std::vector<std::string> result;
    for (const TaskPresentationRecord& record : records)
        result.push_back(record.rootID);
    return result;
}

TEST(FullHistoryMerge, NewerContentTakesTheOlderPositionAndOnlyVisibleAnchorsStay)
{
    const std::vector<TaskPresentationRecord> older
        = { task("r1", "M1", "old"), task("r2", "M2"), task("r3", "gone"), task("r4", "M4") };
    std::vector<TaskPresentationRecord> newer = { task("r5", "M5"), task("r1", "M1", "new"), task("r6", "M6") };
    newer.back().lastSourceID.reset();

    std::vector<TaskPresentationRecord> merged
        = FullHistory::mergeTaskPresentations(older, newer, { "M1", "M2", "M4", "M5", "M6" });
    EXPECT_EQ(roots(merged), (std::vector<std::string> { "r1", "r2", "r4", "r5" }));
    EXPECT_EQ(merged[0].detail, "new");
}

TEST(FullHistoryMerge, KeepsTheLast64)
{
    std::vector<TaskPresentationRecord> records;
    std::set<std::string> keep;
    for (int index = 0; index < 70; ++index) {
        records.push_back(task("r" + std::to_string(index), "M" + std::to_string(index)));
        keep.insert("M" + std::to_string(index));
    }
    std::vector<TaskPresentationRecord> merged = FullHistory::mergeTaskPresentations(records, {}, keep);
    ASSERT_EQ(merged.size(), 64u);
    EXPECT_EQ(merged.front().rootID, "r6");
    EXPECT_EQ(merged.back().rootID, "r69");
}

TEST(FullHistory, LoadsEveryMessageAndPrefersTheLiveCopies)
{
    test::ReplayJournal journal;
    journal.append(test::message("U1", "user", "q"));
    journal.append(test::message("A1", "assistant", "a"));
    journal.append(test::message("U2", "user", "q2"));
    journal.nativeContext({ "U1", "A1", "U2" });

    JournalReplay replay = FullHistory::load(journal.writer(), "S1", journal.journalBinding(), false, test::standardAppliers()).finish();
    EXPECT_FALSE(replay.resumed);
    ChatMessage edited = replay.history[1];
    edited.detail = "changed in memory";
    ChatMessage earlier = edited;
    earlier.detail = "an older live copy";
    const std::vector<ChatMessage> live = { earlier, edited };
    std::vector<TaskPresentationRecord> liveTasks = { task("r1", "U2") };

    FullHistory full = FullHistory::make(replay, live, liveTasks);
    ASSERT_EQ(full.history.size(), 3u);
    EXPECT_EQ(full.history[1].detail, "changed in memory");
    EXPECT_EQ(full.visible[1].detail, "changed in memory");
    EXPECT_EQ(full.history[0], replay.history[0]);
    EXPECT_EQ(full.rowSpans, replay.rowSpans);
    EXPECT_EQ(roots(full.recentTaskPresentations), (std::vector<std::string> { "r1" }));
}

} // namespace
} // namespace quix
