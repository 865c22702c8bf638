#include "Accounting/AttemptAccounting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quix {
namespace {

constexpr std::string_view attempt = AttemptAccounting::attemptType;
constexpr std::string_view cost = AttemptAccounting::costType;
constexpr std::string_view update = AttemptAccounting::costUpdateType;

JSON admission(const char* state, int revision = 1, const char* owner = "S")
{
    return JSON::makeObject({
        { "attemptId", JSON("A") },
        { "sourceSessionId", JSON("S") },
        { "budgetOwnerSessionId", JSON(owner) },
        { "purpose", JSON("turn") },
        { "state", JSON(state) },
        { "scope", JSON::makeObject({ { "turnID", JSON("T") } }) },
        { "accountingRevision", JSON(revision) },
    });
}

JSON costOf(double usd, int reported, int revision, const char* attemptID = "A")
{
    JSON data = JSON::makeObject({
        { "sourceSessionId", JSON("S") },
        { "budgetOwnerSessionId", JSON("S") },
        { "usd", JSON(usd) },
        { "reported", JSON(reported) },
        { "unreported", JSON(1 - reported) },
        { "accountingRevision", JSON(revision) },
        { "usage", JSON::makeObject({ { "input", JSON(10) }, { "output", JSON(5) } }) },
    });
    if (attemptID)
        JSON::setMember(data, "attemptId", JSON(attemptID));
    return data;
}

struct Step {
    std::string_view type;
    JSON data;
    // Changed, unchanged, or damage.
    enum class Result { changed, unchanged, damage } result;
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    SessionSpend spend;
    std::int64_t revision;
};

using R = Step::Result;

TEST(AttemptAccounting, RecordSequences)
{
    const SequenceCase cases[] = {
        { "admitted, dispatched, reported cost",
            { { attempt, admission("admitted", 1), R::changed }, { attempt, admission("dispatched", 2), R::changed },
                { cost, costOf(0.25, 1, 3), R::changed } },
            { 0.25, 1, 0 }, 3 },
        { "a repeated state with a higher revision is a repeat",
            { { attempt, admission("admitted", 1), R::changed }, { attempt, admission("admitted", 7), R::unchanged } },
            { 0, 0, 1 }, 1 },
        { "admitted then not dispatched counts nothing",
            { { attempt, admission("admitted", 1), R::changed }, { attempt, admission("not_dispatched", 2), R::changed } },
            { 0, 0, 0 }, 2 },
        { "dispatched back to admitted is damage",
            { { attempt, admission("dispatched", 1), R::changed }, { attempt, admission("admitted", 2), R::damage } },
            { 0, 0, 1 }, 1 },
        { "nothing follows not dispatched",
            { { attempt, admission("not_dispatched", 1), R::changed }, { attempt, admission("dispatched", 2), R::damage },
                { cost, costOf(1, 1, 3), R::damage } },
            { 0, 0, 0 }, 1 },
        { "no change of state after a cost",
            { { attempt, admission("dispatched", 1), R::changed }, { cost, costOf(1, 1, 2), R::changed },
                { attempt, admission("not_dispatched", 3), R::damage } },
            { 1, 1, 0 }, 2 },
        { "a cost before its admission is kept and not counted twice",
            { { cost, costOf(0.5, 1, 1), R::changed }, { attempt, admission("dispatched", 2), R::changed } },
            { 0.5, 1, 0 }, 2 },
        { "a second first cost that differs only in revision is a repeat",
            { { cost, costOf(0.5, 1, 1), R::changed }, { cost, costOf(0.5, 1, 9), R::unchanged } },
            { 0.5, 1, 0 }, 1 },
        { "a second, different first cost is damage",
            { { cost, costOf(0.5, 1, 1), R::changed }, { cost, costOf(0.7, 1, 2), R::damage } },
            { 0.5, 1, 0 }, 1 },
        { "an update replaces an unreported cost; stale and equal revisions",
            { { attempt, admission("dispatched", 1), R::changed }, { cost, costOf(0, 0, 2), R::changed },
                { update, costOf(0.4, 1, 3), R::changed }, { update, costOf(0.9, 1, 2), R::unchanged },
                { update, costOf(0.8, 1, 3), R::damage } },
            { 0.4, 1, 0 }, 3 },
        { "an update without cost or admission is damage",
            { { update, costOf(0.4, 1, 3), R::damage } }, { 0, 0, 0 }, 0 },
        { "a cost naming another owner than its admission is damage",
            { { attempt, admission("dispatched", 1, "O"), R::changed }, { cost, costOf(0.4, 1, 2), R::damage } },
            { 0, 0, 1 }, 1 },
        { "an admission that differs in its scope is damage",
            { { attempt, admission("admitted", 1), R::changed }, { attempt, admission("dispatched", 2, "O"), R::damage } },
            { 0, 0, 1 }, 1 },
        { "an attempt record without attempt id is damage",
            { { attempt, JSON::membersExcluding(admission("admitted"), { "attemptId" }), R::damage } }, { 0, 0, 0 }, 0 },
        { "an attempt record of an unknown state is damage",
            { { attempt, admission("sent"), R::damage } }, { 0, 0, 0 }, 0 },
        { "an attempt record without its source is damage",
            { { attempt, JSON::membersExcluding(admission("admitted"), { "sourceSessionId" }), R::damage } },
            { 0, 0, 0 }, 0 },
        { "a reset starts again from its own totals",
            { { attempt, admission("dispatched", 4), R::changed }, { cost, costOf(2, 1, 5), R::changed },
                { cost, JSON::makeObject({ { "reset", JSON(true) }, { "usd", JSON(1.5) }, { "reported", JSON(4) },
                              { "unreported", JSON(0) }, { "source", JSON("fork") } }), R::changed } },
            { 1.5, 4, 0 }, 0 },
        { "a reset given as 1 resets nothing",
            { { cost, costOf(2, 1, 5), R::changed },
                { cost, JSON::makeObject({ { "reset", JSON(1) }, { "usd", JSON(1) } }), R::changed } },
            { 3, 1, 0 }, 5 },
        { "a cost whose data is not an object is an unkeyed cost of nothing",
            { { cost, JSON("spend"), R::changed } }, { 0, 0, 0 }, 0 },
        { "an unkeyed cost adds to the spend but not to the revision",
            { { cost, JSON::makeObject({ { "usd", JSON(3) }, { "reported", JSON(2) }, { "accountingRevision", JSON(9) } }),
                R::changed } },
            { 3, 2, 0 }, 0 },
        { "other records are not accounting",
            { { "quix-app.other.v1", costOf(1, 1, 1), R::unchanged } }, { 0, 0, 0 }, 0 },
    };
    for (const SequenceCase& c : cases) {
        AttemptAccounting accounting;
        SessionSpend spend;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const AttemptAccounting before = accounting;
            const SessionSpend spendBefore = spend;
            if (step.result == R::damage) {
                try {
                    accounting.applyRecord(step.type, step.data, spend);
                    ADD_FAILURE() << c.name << ": step " << i << " was accepted";
                } catch (const AgentError& error) {
                    EXPECT_EQ(error.code, "accounting_damaged") << c.name;
                    EXPECT_EQ(error.message, "Attempt accounting is inconsistent; no further family requests may be sent");
                }
                // Nothing of a refused record is kept.
                EXPECT_EQ(accounting.coding, before.coding) << c.name << ": step " << i;
                EXPECT_EQ(spend, spendBefore) << c.name << ": step " << i;
                continue;
            }
            EXPECT_EQ(accounting.applyRecord(step.type, step.data, spend), step.result == R::changed)
                << c.name << ": step " << i;
            if (step.result == R::unchanged) {
                EXPECT_EQ(spend, spendBefore) << c.name << ": step " << i;
            }
        }
        EXPECT_EQ(spend, c.spend) << c.name << ": " << JSON::encodedText(spend.jsonValue());
        EXPECT_EQ(accounting.revision(), c.revision) << c.name;
    }
}

struct NormalizeCase {
    const char* name;
    JSON data;
    double usd;
    int reported;
    int unreported;
};

TEST(AttemptAccounting, NormalizedCosts)
{
    const NormalizeCase cases[] = {
        { "reported", JSON::makeObject({ { "usd", JSON(0.5) }, { "reported", JSON(1) } }), 0.5, 1, 0 },
        { "exactly 1e12", JSON::makeObject({ { "usd", JSON(1e12) }, { "reported", JSON(1) } }), 1e12, 1, 0 },
        { "above 1e12", JSON::makeObject({ { "usd", JSON(1.5e12) }, { "reported", JSON(1) } }), 0, 0, 1 },
        { "negative", JSON::makeObject({ { "usd", JSON(-1) }, { "reported", JSON(1) } }), 0, 0, 1 },
        { "reported 2", JSON::makeObject({ { "usd", JSON(0.5) }, { "reported", JSON(2) } }), 0, 0, 1 },
        { "reported and unreported", JSON::makeObject({ { "usd", JSON(0.5) }, { "reported", JSON(1) }, { "unreported", JSON(1) } }),
            0, 0, 1 },
        { "side-history aggregate above 1e12",
            JSON::makeObject({ { "source", JSON("side-history") }, { "attemptId", JSON("side-history:X") },
                { "usd", JSON(2e12) }, { "reported", JSON(3) }, { "unreported", JSON(0) } }),
            2e12, 3, 0 },
    };
    for (const NormalizeCase& c : cases) {
        const JSON n = AttemptAccounting::normalizedCost(c.data);
        EXPECT_EQ(JSON::numberValue(JSON::member(n, "usd")), c.usd) << c.name;
        EXPECT_EQ(JSON::integerValue(JSON::member(n, "reported")), c.reported) << c.name;
        EXPECT_EQ(JSON::integerValue(JSON::member(n, "unreported")), c.unreported) << c.name;
    }
    const JSON broken = AttemptAccounting::normalizedCost(JSON::makeObject({ { "source", JSON("side-history") },
        { "attemptId", JSON("side-history:X") }, { "usd", JSON(1) }, { "reported", JSON(-1) }, { "unreported", JSON(0) } }));
    EXPECT_EQ(JSON::encodedText(broken), R"({"unreported":1,"usd":0})");
}

TEST(AttemptAccounting, UsageTotalsFollowTheEntries)
{
    AttemptAccounting accounting;
    SessionSpend spend;
    accounting.applyRecord(attempt, admission("dispatched"), spend);
    EXPECT_EQ(JSON::encodedText(accounting.usageSummary()), R"({"reportedFields":{},"unknownRequests":1})");

    JSON first = costOf(0, 0, 2);
    JSON::setMember(first, "usage", JSON::makeObject({ { "cacheRead", JSON(7) } }));
    accounting.applyRecord(cost, first, spend);
    EXPECT_EQ(JSON::encodedText(accounting.usageSummary()),
        R"({"cacheRead":7,"reportedFields":{"cacheRead":1},"unknownRequests":0})");

    // The update no longer reports "cacheRead": no zero entries remain.
    accounting.applyRecord(update, costOf(0.1, 1, 3), spend);
    EXPECT_EQ(JSON::encodedText(accounting.usageSummary()),
        R"({"input":10,"output":5,"reportedFields":{"input":1,"output":1},"unknownRequests":0})");
    EXPECT_EQ(accounting.countReportedUsage(0), 1);
}

TEST(AttemptAccounting, UnkeyedCostsOfAnOlderStateKeepUnkeyedDollarsAbsent)
{
    AttemptAccounting fresh;
    SessionSpend spend;
    fresh.applyRecord(cost, JSON::makeObject({ { "usd", JSON(3) }, { "reported", JSON(2) } }), spend);
    EXPECT_EQ(JSON::numberValue(JSON::member(fresh.coding, "unkeyedUSD")), 3);
    EXPECT_EQ(JSON::integerValue(JSON::member(fresh.coding, "usageUnknownRequests")), 2);

    AttemptAccounting older { JSON::membersExcluding(AttemptAccounting::newCoding(), { "unkeyedUSD" }) };
    older.applyRecord(cost, JSON::makeObject({ { "usd", JSON(3) }, { "reported", JSON(2) } }), spend);
    EXPECT_TRUE(JSON::isNull(JSON::member(older.coding, "unkeyedUSD")));
}

TEST(AttemptAccounting, SideHistoryIdsAreDerivedAndNotStored)
{
    const JSON record = JSON::makeObject({ { "source", JSON("side-history") }, { "attemptId", JSON("side-history:X") },
        { "sourceSessionId", JSON("X") }, { "purpose", JSON("legacy") }, { "usd", JSON(2) }, { "reported", JSON(3) },
        { "unreported", JSON(1) } });
    const JSON written = AttemptAccounting::stripDerivedAttemptID(record);
    EXPECT_TRUE(JSON::isNull(JSON::member(written, "attemptId")));

    AttemptAccounting accounting;
    SessionSpend spend;
    EXPECT_TRUE(accounting.applyRecord(cost, written, spend));
    EXPECT_FALSE(JSON::isNull(accounting.entry("side-history:X")));
    EXPECT_EQ(spend, (SessionSpend { 2, 3, 1 }));
    // Replayed again it is a repeat.
    EXPECT_FALSE(accounting.applyRecord(cost, written, spend));
    EXPECT_EQ(JSON::integerValue(JSON::member(accounting.coding, "usageUnknownRequests")), 4);
}

TEST(AttemptAccounting, SpendNeverGoesBelowZero)
{
    AttemptAccounting accounting;
    SessionSpend spend;
    accounting.applyRecord(attempt, admission("dispatched"), spend);
    accounting.applyRecord(cost, costOf(0, 0, 2), spend);
    spend.usd = 0;
    // The stored cost was 0: taking it out and adding the update gives 0.4.
    accounting.applyRecord(update, costOf(0.4, 1, 3), spend);
    EXPECT_DOUBLE_EQ(spend.usd, 0.4);
    SessionSpend low { 0.1, 1, 0 };
    AttemptAccounting replaced = accounting;
    replaced.applyRecord(update, costOf(0.2, 1, 4), low);
    EXPECT_DOUBLE_EQ(low.usd, 0.2);
}

TEST(AttemptAccounting, AdoptionSeedsOfTheChatAreCosts)
{
    const JSON seed = JSON::makeObject({ { "usd", JSON(1.25) }, { "reported", JSON(1) } });
    const JSON call = JSON::makeObject({ { "type", JSON("custom") }, { "customType", JSON("quix-app.subagent-call.v1") },
        { "data", JSON::makeObject({ { "adoptionSeed", seed },
                      { "origin", JSON::makeObject({ { "link", JSON::makeObject({ { "call",
                                      JSON::makeObject({ { "parentSessionID", JSON("P") } }) } }) } }) } }) } });
    AttemptAccounting accounting;
    SessionSpend spend;
    EXPECT_FALSE(accounting.applyJournalEntry(call, "other", spend));
    EXPECT_TRUE(accounting.applyJournalEntry(call, "P", spend));
    EXPECT_DOUBLE_EQ(spend.usd, 1.25);

    const JSON operation = JSON::makeObject({ { "customType", JSON("quix-app.agent-operation.v1") },
        { "data", JSON::makeObject({ { "ownerID", JSON("P") }, { "plan", JSON::makeObject({ { "adoptionSeed", seed } }) } }) } });
    EXPECT_TRUE(accounting.applyJournalEntry(operation, "P", spend));
    EXPECT_DOUBLE_EQ(spend.usd, 2.5);
    EXPECT_FALSE(accounting.applyJournalEntry(JSON::makeObject({ { "type", JSON("message") } }), "P", spend));
}

// An entry explains a request when its contribution, other than spend carried
// over from side chats, reports a usable usage figure.
TEST(AttemptAccounting, EntriesThatReportAFigureExplainARequest)
{
    const AttemptAccounting accounting { JSON::parse(R"({"attempts":{)"
                                                     R"("a":{"contribution":{"usage":{"input":10}}},)"
                                                     R"("b":{"contribution":{"usage":{"input":-1,"total":"5"}}},)"
                                                     R"("c":{"contribution":{"source":"side-history","usage":{"input":3}}},)"
                                                     R"("d":{"admission":{"state":"dispatched"}},)"
                                                     R"("e":{"contribution":{"usage":{"reasoning":0}}}}})") };
    EXPECT_EQ(accounting.countReportedUsage(0), 2);
    EXPECT_EQ(accounting.countReportedUsage(5), 7);
    EXPECT_EQ(AttemptAccounting().countReportedUsage(0), 0);
}

TEST(AttemptAccounting, UnknownUsageIsRecountedFromARestoredSpend)
{
    AttemptAccounting accounting;
    SessionSpend spend;
    accounting.applyRecord(attempt, admission("dispatched"), spend);
    accounting.applyRecord(cost, costOf(0.2, 1, 2), spend);
    accounting.reconcileUnknownUsage(5, 2, 0.2);
    EXPECT_EQ(JSON::integerValue(JSON::member(accounting.coding, "usageUnknownRequests")), 6);
    accounting.reconcileUnknownUsage(0, 0, 0);
    EXPECT_EQ(JSON::integerValue(JSON::member(accounting.coding, "usageUnknownRequests")), 0);
}

} // namespace
} // namespace quix
