#include "QuixHost/HostJournalAppliers.h"

#include "Journal/JournalReplay.h"
#include "Journal/SessionJournal.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/JSON.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON custom(const char* customType, JSON data)
{
    return JSON::makeObject({ { "type", JSON("custom") }, { "customType", JSON(customType) }, { "data", std::move(data) } });
}

// The host's set counts the chat's cost records and refuses delegated work,
// whatever the process did before.
TEST(HostJournalAppliers, CountTheChatsSpendAndRefuseDelegatedWork)
{
    test::TempDir folder;
    const JSON binding = JSON::makeObject({ { "model", JSON("m") } });
    auto journal = SessionJournal::create(folder.path() / "s.jsonl", "s", folder.path(), binding);
    journal->append(custom("quix-app.cost.v1",
                        JSON::makeObject({ { "usd", JSON(0.75) }, { "reported", JSON(2) }, { "unreported", JSON(0) },
                            { "source", JSON("app-request-log") } })),
        "cost-1", SessionJournal::Sync::No);

    const std::shared_ptr<const JournalReplayAppliers> appliers = hostJournalAppliers();
    ASSERT_TRUE(appliers);
    EXPECT_FALSE(appliers->appliesFamilyRecords());
    const JournalReplay replay
        = JournalReplay::replayAndFinish(*journal, "s", binding, false, JournalReplay::Resume::No, appliers);
    EXPECT_TRUE(replay.spendTracked);
    EXPECT_DOUBLE_EQ(replay.spend.usd, 0.75);
    EXPECT_EQ(replay.spend.reported, 2);

    journal->append(custom("quix-app.subagent-call.v1", JSON::makeObject({})), "call-1", SessionJournal::Sync::No);
    EXPECT_THAT([&] { (void)JournalReplay::replayAndFinish(*journal, "s", binding, false, JournalReplay::Resume::No, appliers); },
        ThrowsAgentError("subagent_recovery",
            "The parent and child journals disagree. No delegated task was restarted; inspect their saved history "
            "before continuing."));
}

// A chat restored from a checkpoint gets its count of requests with unknown
// usage from its spend again, as a full replay would count it.
TEST(HostJournalAppliers, RestoredAccountingCountsRequestsWithUnknownUsage)
{
    const std::shared_ptr<const JournalReplayAppliers> appliers = hostJournalAppliers();
    ASSERT_TRUE(appliers->restoredAccounting());
    const JSON accounting = JSON::parse(R"({"attempts":{"a":{"contribution":{"usage":{"input":4}}}},"revision":1})");
    const JSON restored = appliers->restoredAccounting()(accounting, JSON::parse(R"({"usd":1,"reported":2,"unreported":1})"));
    EXPECT_EQ(JSON::integerValue(JSON::member(restored, "usageUnknownRequests")), 2);
    EXPECT_EQ(JSON::integerValue(JSON::member(restored, "revision")), 1);
}

} // namespace
} // namespace quix
