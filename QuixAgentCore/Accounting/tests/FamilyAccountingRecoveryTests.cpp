#include "Accounting/FamilyAccountingRecovery.h"

#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/ParameterChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quix {
namespace {

using test::ThrowsAgentError;
namespace Recovery = FamilyAccountingRecovery;

constexpr const char* recoveryText
    = "The parent and child journals disagree. No delegated task was restarted; inspect their saved history before "
      "continuing.";

JSON originOf(const std::string& child, const std::string& delegation, const std::string& owner = "parent")
{
    return JSON::makeObject({ { "link",
        JSON::makeObject({ { "childSessionID", JSON(child) }, { "delegationID", JSON(delegation) },
            { "budgetOwnerSessionID", JSON(owner) } }) } });
}

JSON scopeOf(const std::string& child, const JSON& origin, const char* extra = "")
{
    JSON scope = JSON::parse(std::string(R"({"sourceSessionID":")") + child
        + R"(","budgetOwnerSessionID":"parent","purpose":"turn")" + extra + "}");
    JSON::setMember(scope, "delegation", JSON::member(origin, "link"));
    return scope;
}

JSON contributionOf(const std::string& attempt, const std::string& child, const std::string& delegation, double usd)
{
    JSON c = JSON::makeObject({ { "attemptId", JSON(attempt) }, { "sourceSessionId", JSON(child) },
        { "budgetOwnerSessionId", JSON("parent") }, { "delegationId", JSON(delegation) }, { "purpose", JSON("turn") },
        { "usd", JSON(usd) }, { "reported", JSON(1) } });
    return c;
}

// A parent with an accounting the test holds, and children the test writes.
class FamilyAccountingRecoveryTest : public ::testing::Test {
public:
    void admit(const std::string& attempt, const std::string& child, const std::string& delegation, const char* state,
        const char* scopeExtra = "")
    {
        JSON admission = JSON::makeObject({ { "attemptId", JSON(attempt) }, { "sourceSessionId", JSON(child) },
            { "budgetOwnerSessionId", JSON("parent") }, { "delegationId", JSON(delegation) },
            { "purpose", JSON("turn") }, { "state", JSON(state) },
            { "scope", scopeOf(child, originOf(child, delegation), scopeExtra) } });
        JSON::setMember(attempts, attempt, JSON::makeObject({ { "admission", admission }, { "revision", JSON(1) } }));
    }
    void childWith(const std::string& child, Recovery::ChildJournal journal)
    {
        folder.write(child + ".jsonl", "{}\n");
        children[resolvedFileURL((folder.path() / (child + ".jsonl")).native()).string()] = std::move(journal);
    }
    Recovery::ChildJournal started(const std::string& child, const std::string& delegation,
        std::vector<JSON> contributions, const char* scopeExtra = "")
    {
        JSON childAttempts = JSON(JSON::Object {});
        for (JSON& c : contributions) {
            JSON::setMember(c, "scope", scopeOf(child, originOf(child, delegation), scopeExtra));
            const std::string id = *JSON::stringValue(JSON::member(c, "attemptId"));
            JSON::setMember(childAttempts, id, JSON::makeObject({ { "contribution", c } }));
        }
        return { .pristine = false, .origin = originOf(child, delegation),
            .accounting = JSON::makeObject({ { "attempts", childAttempts } }) };
    }
    void recover(std::vector<JSON> plans, bool delegatedChild = false)
    {
        const Recovery::Parent parent { .delegatedChild = delegatedChild, .planOrigins = std::move(plans),
            .turnHolds = [](const std::string& child, std::int64_t turn, const std::string& execution) {
                return child == "c1" && turn == 3 && execution == "exec-1";
            } };
        const Recovery::Seams seams {
            .readChild = [this](const std::filesystem::path& path) -> std::optional<Recovery::ChildJournal> {
                const auto found = children.find(path.string());
                if (found == children.end())
                    return std::nullopt;
                return found->second;
            },
            .accounting = [this] { return JSON::makeObject({ { "attempts", attempts }, { "revision", JSON(revision) } }); },
            .applyCharge = [this](const FamilyCharge::Update& update) {
                applied.push_back(update);
                revision = *JSON::integerValue(JSON::member(update.data, "accountingRevision"));
                const std::string id = *JSON::stringValue(JSON::member(update.data, "attemptId"));
                JSON entry = JSON::member(attempts, id);
                JSON::setMember(entry, "contribution", update.data);
                JSON::setMember(attempts, id, entry);
            },
            .isValidLink = [](const JSON& link) { return JSON::isObject(link); },
            .rules = {
                .normalizedCost = [](const JSON& data) { return data; },
                .validScope = [](const JSON& scope) -> std::optional<FamilyCharge::ScopeFacts> {
                    return FamilyCharge::ScopeFacts { .sourceSessionID = *JSON::stringValue(JSON::member(scope, "sourceSessionID")),
                        .budgetOwnerSessionID = *JSON::stringValue(JSON::member(scope, "budgetOwnerSessionID")),
                        .purpose = *JSON::stringValue(JSON::member(scope, "purpose")),
                        .delegation = JSON::member(scope, "delegation") };
                },
                .originsAgree = [](const JSON& a, const JSON& b) { return JSON::equals(a, b); },
                .isValidLink = [](const JSON& link) { return JSON::isObject(link); },
            },
        };
        Recovery::recover(parent, "parent", folder.path(), seams);
    }

protected:
    test::TempDir folder;
    JSON attempts { JSON::Object {} };
    std::int64_t revision { 4 };
    std::map<std::string, Recovery::ChildJournal> children;
    std::vector<FamilyCharge::Update> applied;
};

TEST_F(FamilyAccountingRecoveryTest, ChargesWhatTheChildJournalsJustify)
{
    admit("a1", "c1", "d1", "dispatched");
    admit("a2", "c1", "d1", "dispatched");
    childWith("c1", started("c1", "d1", { contributionOf("a1", "c1", "d1", 0.5), contributionOf("a2", "c1", "d1", 0.25) }));
    recover({ originOf("c1", "d1") });
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].kind, "quix-app.cost.v1");
    // The second charge is made against the revision the first raised.
    EXPECT_EQ(JSON::integerValue(JSON::member(applied[0].data, "accountingRevision")), 5);
    EXPECT_EQ(JSON::integerValue(JSON::member(applied[1].data, "accountingRevision")), 6);

    // Already charged: nothing more.
    applied.clear();
    recover({ originOf("c1", "d1") });
    EXPECT_TRUE(applied.empty());
}

TEST_F(FamilyAccountingRecoveryTest, MissingChildJournals)
{
    admit("a1", "c1", "d1", "admitted");
    recover({ originOf("c1", "d1") });
    EXPECT_TRUE(applied.empty());
    admit("a1", "c1", "d1", "dispatched");
    EXPECT_THAT([&] { recover({ originOf("c1", "d1") }); }, ThrowsAgentError("subagent_recovery", recoveryText));
}

TEST_F(FamilyAccountingRecoveryTest, Disagreements)
{
    struct Case {
        const char* name;
        std::function<void(FamilyAccountingRecoveryTest&)> arrange;
        std::vector<JSON> plans;
        bool delegatedChild;
    };
    const Case cases[] = {
        { "the parent is a delegated child", [](auto&) {}, {}, true },
        { "another budget owner", [](auto&) {}, { originOf("c1", "d1", "other") }, false },
        { "a started child without an origin",
            [](FamilyAccountingRecoveryTest& t) {
                t.childWith("c1", { .pristine = false, .origin = std::nullopt, .accounting = JSON() });
            },
            { originOf("c1", "d1") }, false },
        { "another origin",
            [](FamilyAccountingRecoveryTest& t) { t.childWith("c1", t.started("c1", "d2", {})); },
            { originOf("c1", "d1") }, false },
        { "a cost the parent never sent",
            [](FamilyAccountingRecoveryTest& t) {
                t.admit("a1", "c1", "d1", "admitted");
                t.childWith("c1", t.started("c1", "d1", { contributionOf("a1", "c1", "d1", 0.5) }));
            },
            { originOf("c1", "d1") }, false },
        { "a cost of an attempt the parent does not hold",
            [](FamilyAccountingRecoveryTest& t) {
                t.childWith("c1", t.started("c1", "d1", { contributionOf("a9", "c1", "d1", 0.5) }));
            },
            { originOf("c1", "d1") }, false },
        { "a child turn the family does not know",
            [](FamilyAccountingRecoveryTest& t) {
                const char* turn = R"(,"childTurn":4,"parentExecutionID":"exec-1")";
                t.admit("a1", "c1", "d1", "dispatched", turn);
                t.childWith("c1", t.started("c1", "d1", { contributionOf("a1", "c1", "d1", 0.5) }, turn));
            },
            { originOf("c1", "d1") }, false },
        { "a child turn without its parent execution",
            [](FamilyAccountingRecoveryTest& t) {
                const char* turn = R"(,"childTurn":3)";
                t.admit("a1", "c1", "d1", "dispatched", turn);
                t.childWith("c1", t.started("c1", "d1", { contributionOf("a1", "c1", "d1", 0.5) }, turn));
            },
            { originOf("c1", "d1") }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attempts = JSON(JSON::Object {});
        children.clear();
        c.arrange(*this);
        EXPECT_THAT([&] { recover(c.plans, c.delegatedChild); }, ThrowsAgentError("subagent_recovery", recoveryText));
    }
}

TEST_F(FamilyAccountingRecoveryTest, KnownChildTurnsAndUnstartedChildrenPass)
{
    const char* turn = R"(,"childTurn":3.0,"parentExecutionID":"exec-1")";
    admit("a1", "c1", "d1", "dispatched", turn);
    childWith("c1", started("c1", "d1", { contributionOf("a1", "c1", "d1", 0.5) }, turn));
    childWith("c2", { .pristine = true, .origin = std::nullopt, .accounting = JSON() });
    recover({ originOf("c1", "d1"), originOf("c2", "d2") });
    EXPECT_EQ(applied.size(), 1u);

    EXPECT_THAT([&] { recover({ originOf("..", "d3") }); }, ThrowsAgentError("invalid_identity", "Invalid identity"));
}

} // namespace
} // namespace quix
