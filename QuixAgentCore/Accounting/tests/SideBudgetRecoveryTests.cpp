#include "Accounting/SideBudgetRecovery.h"

#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/ParameterChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quix {
namespace {

using test::ThrowsAgentError;
namespace Recovery = SideBudgetRecovery;

constexpr const char* damagedText = "Attempt accounting is inconsistent; no further family requests may be sent";

// The side journals of these tests hold their origin as one JSON line
// {"id", "parent"}; a file holding "unreadable" cannot be read.
std::optional<Recovery::Origin> readOrigin(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str() == "unreadable")
        throw AgentError("file_unavailable", "Cannot read saved side origin");
    if (text.str().empty())
        return std::nullopt;
    const JSON origin = JSON::parse(text.str());
    return Recovery::Origin { .id = *JSON::stringValue(JSON::member(origin, "id")),
        .parent = *JSON::stringValue(JSON::member(origin, "parent")), .file = file };
}

class SideBudgetRecoveryTest : public ::testing::Test {
protected:
    std::filesystem::path side(const std::string& id, const std::string& parent)
    {
        return folder.write("side_" + id + ".jsonl", R"({"id":")" + id + R"(","parent":")" + parent + R"("})");
    }
    std::vector<Recovery::Member> members(const std::string& owner)
    {
        return Recovery::sideMembers(owner, root(), readOrigin);
    }
    std::filesystem::path root() const { return resolvedFileURL(folder.path().native()); }

    test::TempDir folder;
};

TEST_F(SideBudgetRecoveryTest, JournalURLTriesEachName)
{
    folder.write("owner.jsonl", "");
    side("a", "owner");
    folder.write("fork_f.jsonl", "");
    EXPECT_EQ(Recovery::journalURL("owner", root()), root() / "owner.jsonl");
    EXPECT_EQ(Recovery::journalURL("a", root()), root() / "side_a.jsonl");
    EXPECT_EQ(Recovery::journalURL("f", root()), root() / "fork_f.jsonl");
    EXPECT_FALSE(Recovery::journalURL("none", root()));
    EXPECT_THAT([&] { (void)Recovery::journalURL("..", root()); }, ThrowsAgentError("invalid_identity", "Invalid identity"));

    // A journal that leads out of the folder is damage, not a missing one.
    test::TempDir elsewhere;
    const std::filesystem::path outside = elsewhere.write("x.jsonl", "");
    std::filesystem::create_symlink(outside, folder.path() / "escape.jsonl");
    EXPECT_THAT([&] { (void)Recovery::journalURL("escape", root()); },
        ThrowsAgentError("accounting_damaged", damagedText));
}

TEST_F(SideBudgetRecoveryTest, MembersAreTheSidesWhoseChainReachesTheOwner)
{
    folder.write("owner.jsonl", "");
    side("b", "a");
    side("a", "owner");
    side("c", "stranger");
    side("x", "y");
    side("y", "x");
    folder.write("side_broken.jsonl", "unreadable");
    folder.write("side_plain.jsonl", "");
    const std::vector<Recovery::Member> found = members("owner");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].origin.id, "a");
    EXPECT_EQ(found[0].chain, std::vector<std::string> { "owner" });
    EXPECT_EQ(found[1].origin.id, "b");
    EXPECT_EQ(found[1].chain, (std::vector<std::string> { "a", "owner" }));

    EXPECT_EQ(Recovery::subtree("a", found).size(), 2u);
    EXPECT_EQ(Recovery::subtree("b", found).size(), 1u);
    EXPECT_TRUE(Recovery::subtree("zz", found).empty());

    EXPECT_THAT([&] { (void)Recovery::sideMembers("owner", root() / "missing", readOrigin); },
        ThrowsAgentError("file_unavailable", "Cannot read saved side origin"));
}

TEST_F(SideBudgetRecoveryTest, ChainsAreBounded)
{
    // A line of 130 sides below the owner: the sides more than 128 links
    // away are not members.
    side("s0", "owner");
    for (int i = 1; i < 130; ++i)
        side("s" + std::to_string(i), "s" + std::to_string(i - 1));
    const std::vector<Recovery::Member> found = members("owner");
    EXPECT_EQ(found.size(), 128u);
    for (const Recovery::Member& member : found)
        EXPECT_LE(member.chain.size(), 128u);
}

TEST_F(SideBudgetRecoveryTest, ParentChainFromTheJournals)
{
    folder.write("owner.jsonl", "");
    side("a", "owner");
    side("b", "a");
    EXPECT_EQ(Recovery::parentChain("b", root(), readOrigin), (std::vector<std::string> { "a", "owner" }));
    EXPECT_TRUE(Recovery::parentChain("owner", root(), readOrigin).empty());

    // A parent without a journal ends the chain before it.
    side("lost", "gone");
    EXPECT_TRUE(Recovery::parentChain("lost", root(), readOrigin).empty());

    side("x", "y");
    side("y", "x");
    EXPECT_THAT([&] { (void)Recovery::parentChain("x", root(), readOrigin); },
        ThrowsAgentError("accounting_damaged", damagedText));
    // An origin that names another chat than its file.
    folder.write("side_m.jsonl", R"({"id":"n","parent":"owner"})");
    EXPECT_THAT([&] { (void)Recovery::parentChain("m", root(), readOrigin); },
        ThrowsAgentError("accounting_damaged", damagedText));
}

TEST(SideBudgetRecovery, MemberRecordKeepsTheCostKeysAndFillsTheIdentity)
{
    const JSON record = Recovery::memberRecord(
        JSON::parse(R"({"attemptId":"a1","usd":0.5,"reported":1,"unreported":0,"accountingRevision":4,"extra":1})"),
        "side", { "p", "owner" });
    EXPECT_EQ(JSON::encodedData(record),
        R"({"attemptId":"a1","budgetOwnerSessionId":"side","reported":1,"sideParents":["p","owner"],)"
        R"("sourceSessionId":"side","unreported":0,"usd":0.5})");
    const JSON kept = Recovery::memberRecord(
        JSON::parse(R"({"attemptId":"a1","sourceSessionId":"c","budgetOwnerSessionId":"side","sideParents":["q"]})"),
        "side", { "p" });
    EXPECT_EQ(JSON::encodedData(JSON::member(kept, "sideParents")), R"(["q"])");
    EXPECT_EQ(JSON::stringValue(JSON::member(kept, "sourceSessionId")), "c");
}

TEST(SideBudgetRecovery, WhichRecordsConcernAMember)
{
    EXPECT_TRUE(Recovery::concerns(JSON::parse(R"({"budgetOwnerSessionId":"a"})"), "a"));
    EXPECT_TRUE(Recovery::concerns(JSON::parse(R"({"budgetOwnerSessionId":"b","sideParents":["x","a"]})"), "a"));
    EXPECT_FALSE(Recovery::concerns(JSON::parse(R"({"budgetOwnerSessionId":"b","sideParents":"a"})"), "a"));
    EXPECT_FALSE(Recovery::concerns(JSON::parse(R"({"sourceSessionId":"a"})"), "a"));
    EXPECT_FALSE(Recovery::concerns(JSON::parse(R"(["a"])"), "a"));
}

TEST(SideBudgetRecovery, LegacyRemainder)
{
    Recovery::SideAccounting accounting;
    accounting.attempts["a1"] = FamilyCharge::Entry { .admission = std::nullopt,
        .contribution = JSON::parse(R"({"usd":0.25,"reported":1,"unreported":0})"), .revision = 1 };
    accounting.attempts["a2"] = FamilyCharge::Entry { .admission = JSON::parse(R"({"state":"dispatched"})"),
        .contribution = std::nullopt, .revision = 2 };
    accounting.attempts["a3"] = FamilyCharge::Entry { .admission = JSON::parse(R"({"state":"not_dispatched"})"),
        .contribution = std::nullopt, .revision = 3 };
    accounting.usd = 0.25;
    accounting.reported = 1;
    accounting.unreported = 1;
    EXPECT_FALSE(Recovery::legacyRemainder(accounting, "side", { "owner" }));

    accounting.usd = 0.75;
    const std::optional<JSON> remainder = Recovery::legacyRemainder(accounting, "side", { "owner" });
    ASSERT_TRUE(remainder);
    EXPECT_EQ(JSON::encodedData(*remainder),
        R"({"attemptId":"side-history:side","budgetOwnerSessionId":"side","outcome":"completed","purpose":"legacy",)"
        R"("reported":0,"sideParents":["owner"],"source":"side-history","sourceSessionId":"side","unreported":0,"usd":0.5})");

    accounting.usd = 0.05;
    accounting.reported = 2;
    EXPECT_EQ(JSON::numberValue(JSON::member(*Recovery::legacyRemainder(accounting, "side", { "owner" }), "usd")), 0.0);

    // Costs of the chat as a whole replace the computed dollars.
    accounting.reported = 1;
    accounting.usd = 0.25;
    accounting.unkeyedUSD = 0.1;
    EXPECT_EQ(JSON::numberValue(JSON::member(*Recovery::legacyRemainder(accounting, "side", { "owner" }), "usd")), 0.1);
}

TEST_F(SideBudgetRecoveryTest, MemberUpdates)
{
    folder.write("owner.jsonl", "");
    side("a", "owner");
    side("b", "a");
    const auto readAccounting = [](const Recovery::Origin& origin, const std::filesystem::path&) {
        Recovery::SideAccounting accounting;
        if (origin.id == "a") {
            accounting.attempts["a-2"] = FamilyCharge::Entry {
                .admission = JSON::parse(R"({"attemptId":"a-2","sourceSessionId":"a","budgetOwnerSessionId":"a","delegationId":"d",)"
                                         R"("purpose":"turn","state":"dispatched","scope":{},"accountingRevision":2})"),
                .contribution = std::nullopt, .revision = 2 };
            accounting.attempts["a-1"] = FamilyCharge::Entry { .admission = JSON::parse(R"({"state":"dispatched"})"),
                .contribution = JSON::parse(R"({"attemptId":"a-1","usd":0.5,"reported":1,"unreported":0})"),
                .revision = 1 };
            accounting.usd = 0.5;
            accounting.reported = 1;
            accounting.unreported = 1;
        } else {
            accounting.usd = 2;
            accounting.reported = 3;
        }
        return accounting;
    };
    const std::vector<FamilyCharge::Update> updates
        = Recovery::memberUpdates(root(), Recovery::sideMembers("owner", root(), readOrigin), readAccounting);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].kind, "quix-app.cost.v1");
    EXPECT_EQ(JSON::stringValue(JSON::member(updates[0].data, "attemptId")), "a-1");
    EXPECT_EQ(updates[1].kind, "quix-app.budget-attempt.v1");
    EXPECT_EQ(JSON::objectMembers(updates[1].data).size(), 7u);
    EXPECT_FALSE(JSON::objectMembers(updates[1].data).contains("accountingRevision"));
    EXPECT_EQ(updates[2].kind, "quix-app.cost.v1");
    EXPECT_EQ(JSON::stringValue(JSON::member(updates[2].data, "attemptId")), "side-history:b");
    EXPECT_EQ(JSON::encodedData(JSON::member(updates[2].data, "sideParents")), R"(["a","owner"])");

    EXPECT_EQ(Recovery::subtreeUpdates("b", "owner", root(), readOrigin, readAccounting).size(), 1u);
    EXPECT_THAT([&] { (void)Recovery::subtreeUpdates("zz", "owner", root(), readOrigin, readAccounting); },
        ThrowsAgentError("accounting_damaged", damagedText));
}

// A member journal in memory: the test gives its accounting and plans and
// reads what was appended.
struct FakeMemberJournal final : Recovery::MemberJournal {
    JSON coding;
    bool child { false };
    std::map<std::string, JSON> plans;
    std::vector<FamilyCharge::Update>* appended { nullptr };

    JSON accounting() const override { return coding; }
    bool delegatedChild() const override { return child; }
    std::optional<JSON> planOrigin(const std::string& delegationID) const override
    {
        const auto found = plans.find(delegationID);
        return found == plans.end() ? std::nullopt : std::optional<JSON>(found->second);
    }
    void append(const FamilyCharge::Update& update) override
    {
        appended->push_back(update);
        const std::string id = *JSON::stringValue(JSON::member(update.data, "attemptId"));
        JSON attempts = JSON::member(coding, "attempts");
        JSON entry = JSON::member(attempts, id);
        JSON::setMember(entry, "contribution", update.data);
        JSON::setMember(attempts, id, entry);
        JSON::setMember(coding, "attempts", attempts);
        JSON::setMember(coding, "revision", JSON::member(update.data, "accountingRevision"));
    }
};

const FamilyCharge::Rules& plainRules()
{
    static const FamilyCharge::Rules r {
        .normalizedCost = [](const JSON& data) { return data; },
        .validScope = [](const JSON&) -> std::optional<FamilyCharge::ScopeFacts> { return std::nullopt; },
        .originsAgree = [](const JSON&, const JSON&) { return true; },
        .isValidLink = [](const JSON&) { return true; },
    };
    return r;
}

class UnloadedMembersTest : public SideBudgetRecoveryTest {
protected:
    void SetUp() override
    {
        folder.write("owner.jsonl", "");
        side("a", "owner");
        side("b", "a");
    }
    // Member "a" holds an admission of attempt "x1" and a plan for "d1".
    std::map<std::string, JSON> charge(const std::vector<JSON>& records, std::set<std::string> loaded = {},
        bool delegatedChild = false)
    {
        const auto open = [&, delegatedChild](const std::filesystem::path& file) {
            opened.push_back(file.filename().string());
            auto journal = std::make_unique<FakeMemberJournal>();
            journal->coding = JSON::parse(
                R"({"attempts":{)"
                R"("x1":{"admission":{"attemptId":"x1","sourceSessionId":"a","budgetOwnerSessionId":"a","state":"dispatched"}},)"
                R"("x2":{"admission":{"attemptId":"x2","sourceSessionId":"b","budgetOwnerSessionId":"b","state":"dispatched"}},)"
                R"("x3":{"admission":{"attemptId":"x3","sourceSessionId":"kid","budgetOwnerSessionId":"a","delegationId":"d1",)"
                R"("state":"dispatched"}},)"
                R"("x4":{"admission":{"attemptId":"x4","sourceSessionId":"kid","budgetOwnerSessionId":"a","delegationId":"d9",)"
                R"("state":"dispatched"}},)"
                R"("x5":{"admission":{"attemptId":"x5","sourceSessionId":"other","budgetOwnerSessionId":"a","delegationId":"d1",)"
                R"("state":"dispatched"}}},"revision":7})");
            journal->child = delegatedChild;
            journal->plans["d1"] = JSON::parse(R"({"link":{"childSessionID":"kid"}})");
            journal->appended = &appended;
            return journal;
        };
        const auto reconcile = [&](const std::string& child, const Recovery::ChildBatch& batch) {
            reconciled.emplace_back(child, batch.records.size());
            return JSON::makeObject({ { "spentUSD", JSON(1) } });
        };
        return Recovery::chargeUnloadedMembers(records, "owner", root(), loaded, readOrigin, open, reconcile, plainRules());
    }

    std::vector<std::string> opened;
    std::vector<FamilyCharge::Update> appended;
    std::vector<std::pair<std::string, std::size_t>> reconciled;
};

TEST_F(UnloadedMembersTest, NothingToChargeOpensNothing)
{
    EXPECT_TRUE(charge({}).empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(UnloadedMembersTest, ChargesTheMembersARecordConcerns)
{
    const JSON record = JSON::parse(R"({"attemptId":"x1","sourceSessionId":"a","budgetOwnerSessionId":"a","usd":0.5,"reported":1})");
    const JSON unknown = JSON::parse(R"({"attemptId":"zz","sourceSessionId":"a","budgetOwnerSessionId":"a","usd":0.5,"reported":1})");
    EXPECT_TRUE(charge({ record, unknown }).empty());
    EXPECT_EQ(opened, std::vector<std::string> { "side_a.jsonl" });
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(appended[0].kind, "quix-app.cost.v1");
    EXPECT_EQ(JSON::integerValue(JSON::member(appended[0].data, "accountingRevision")), 8);

    // A loaded member is its session's to charge.
    opened.clear();
    appended.clear();
    EXPECT_TRUE(charge({ record }, { "a" }).empty());
    EXPECT_TRUE(opened.empty());

    // A charge of a side chat below the member belongs to it too.
    opened.clear();
    const JSON below = JSON::parse(
        R"({"attemptId":"x2","sourceSessionId":"b","budgetOwnerSessionId":"b","sideParents":["a","owner"],"usd":1,"reported":1})");
    (void)charge({ below });
    EXPECT_EQ(opened, (std::vector<std::string> { "side_a.jsonl", "side_b.jsonl" }));
}

TEST_F(UnloadedMembersTest, DelegatedChildrenAreReconciledInTheirOwnJournals)
{
    const JSON record = JSON::parse(
        R"({"attemptId":"x3","budgetOwnerSessionId":"a","sourceSessionId":"kid","delegationId":"d1","usd":0.5,"reported":1})");
    const std::map<std::string, JSON> summaries = charge({ record });
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_TRUE(summaries.contains("kid"));
    EXPECT_EQ(reconciled, (std::vector<std::pair<std::string, std::size_t>> { { "kid", 1 } }));
    // A loaded child charges itself.
    reconciled.clear();
    EXPECT_TRUE(charge({ record }, { "kid" }).empty());
    EXPECT_TRUE(reconciled.empty());
}

TEST_F(UnloadedMembersTest, ChargesTheOwnerHoldsForItsSides)
{
    std::vector<std::string> openedFiles;
    const auto open = [&](const std::filesystem::path& file) {
        openedFiles.push_back(file.filename().string());
        auto journal = std::make_unique<FakeMemberJournal>();
        journal->coding = JSON::parse(R"({"attempts":{"s1":{"contribution":{"attemptId":"s1","sideParents":["owner"]}},)"
                                      R"("s2":{"contribution":{"attemptId":"s2","sideParents":["a","other"]}},)"
                                      R"("s3":{"contribution":{"attemptId":"s3"}}}})");
        return journal;
    };
    const std::vector<JSON> charges = Recovery::sideCharges("owner", root(), readOrigin, open);
    ASSERT_EQ(charges.size(), 1u);
    EXPECT_EQ(JSON::stringValue(JSON::member(charges[0], "attemptId")), "s1");
    EXPECT_EQ(openedFiles, std::vector<std::string> { "owner.jsonl" });

    // Without side members the owner's journal is not opened.
    openedFiles.clear();
    EXPECT_TRUE(Recovery::sideCharges("lonely", root(), readOrigin, open).empty());
    EXPECT_TRUE(openedFiles.empty());
}

TEST_F(UnloadedMembersTest, Refusals)
{
    struct Case {
        const char* name;
        JSON record;
        bool delegatedChild;
    };
    const Case cases[] = {
        { "a delegation the member did not plan",
            JSON::parse(R"({"attemptId":"x4","budgetOwnerSessionId":"a","sourceSessionId":"kid","delegationId":"d9"})"),
            false },
        { "a source that is not the planned child",
            JSON::parse(R"({"attemptId":"x5","budgetOwnerSessionId":"a","sourceSessionId":"other","delegationId":"d1"})"),
            false },
        { "a charge that is not the member's",
            JSON::parse(R"({"attemptId":"x1","budgetOwnerSessionId":"stranger","sideParents":["a"]})"), false },
        { "a member journal of a delegated child",
            JSON::parse(R"({"attemptId":"x1","sourceSessionId":"a","budgetOwnerSessionId":"a"})"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)charge({ c.record }, {}, c.delegatedChild); },
            ThrowsAgentError("accounting_damaged", damagedText));
    }
    // A delegated record is charged to the member before its plan is
    // checked; that charge stays when the check then fails.
    appended.clear();
    EXPECT_THAT([&] { (void)charge({ cases[0].record }); }, ThrowsAgentError("accounting_damaged", damagedText));
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(JSON::stringValue(JSON::member(appended[0].data, "attemptId")), "x4");
}

} // namespace
} // namespace quix
