#include "Accounting/FamilyCharge.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace quix {
namespace {

using test::ThrowsAgentError;
using FamilyCharge::Entry;

constexpr const char* damagedText = "Attempt accounting is inconsistent; no further family requests may be sent";

const AgentError& damage()
{
    static const AgentError error { "accounting_damaged", damagedText };
    return error;
}

// Stand-ins for the rules of the other records, just strict enough for the
// cases below.
const FamilyCharge::Rules& rules()
{
    static const FamilyCharge::Rules r {
        .normalizedCost =
            [](const JSON& data) {
                JSON result = data;
                const double* usd = JSON::member(data, "usd").numberIfAny();
                if (JSON::integerValue(JSON::member(data, "reported")) == 1 && usd && std::isfinite(*usd) && *usd >= 0) {
                    JSON::setMember(result, "reported", JSON(1));
                    JSON::setMember(result, "unreported", JSON(0));
                } else {
                    JSON::setMember(result, "usd", JSON(0));
                    JSON::setMember(result, "reported", JSON(0));
                    JSON::setMember(result, "unreported", JSON(1));
                }
                return result;
            },
        .validScope =
            [](const JSON& scope) -> std::optional<FamilyCharge::ScopeFacts> {
                const auto source = JSON::stringValue(JSON::member(scope, "sourceSessionID"));
                const auto owner = JSON::stringValue(JSON::member(scope, "budgetOwnerSessionID"));
                const auto purpose = JSON::stringValue(JSON::member(scope, "purpose"));
                if (!source || !owner || !purpose)
                    return std::nullopt;
                const JSON& link = JSON::member(scope, "delegation");
                if (JSON::isNull(link) && *source != *owner)
                    return std::nullopt;
                return FamilyCharge::ScopeFacts { .sourceSessionID = *source, .budgetOwnerSessionID = *owner,
                    .purpose = *purpose,
                    .delegation = JSON::isNull(link) ? std::nullopt : std::optional<JSON>(link) };
            },
        .originsAgree = [](const JSON& observed, const JSON& accepted) { return JSON::equals(observed, accepted); },
        .isValidLink = [](const JSON& link) { return JSON::isObject(link); },
    };
    return r;
}

JSON parse(std::string_view text) { return JSON::parse(text); }

const char* scopeText = R"({"sourceSessionID":"s","budgetOwnerSessionID":"s","purpose":"turn"})";

JSON admission(const char* state = "dispatched")
{
    JSON a = parse(R"({"attemptId":"a1","sourceSessionId":"s","budgetOwnerSessionId":"s","purpose":"turn",)"
                   R"("sideParents":["p","root"]})");
    JSON::setMember(a, "state", JSON(state));
    JSON::setMember(a, "scope", parse(scopeText));
    return a;
}

JSON cost(std::string_view extra)
{
    JSON record = parse(std::string(R"({"attemptId":"a1","sourceSessionId":"s","budgetOwnerSessionId":"s",)")
        + R"("purpose":"turn")" + std::string(extra) + "}");
    return record;
}

std::optional<FamilyCharge::Update> charge(const JSON& record, const std::optional<Entry>& entry,
    std::int64_t revision = 0, const std::optional<FamilyCharge::Child>& child = std::nullopt,
    const std::optional<std::string>& legacy = std::nullopt)
{
    return FamilyCharge::charge(record, entry, revision, std::nullopt, JSON(), child, legacy, damage(), rules());
}

TEST(FamilyCharge, FirstChargeOfAnAdmittedAttempt)
{
    const Entry entry { .admission = admission(), .contribution = std::nullopt, .revision = 9 };
    const std::optional<FamilyCharge::Update> update = charge(cost(R"(,"usd":0.5,"reported":1)"), entry, 4);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->kind, "quix-app.cost.v1");
    EXPECT_EQ(JSON::encodedData(update->data),
        R"({"accountingRevision":10,"attemptId":"a1","budgetOwnerSessionId":"s","purpose":"turn","reported":1,)"
        R"("scope":{"budgetOwnerSessionID":"s","purpose":"turn","sourceSessionID":"s"},"sideParents":["p","root"],)"
        R"("sourceSessionId":"s","unreported":0,"usd":0.5})");
    // The chat's revision when it is the larger.
    EXPECT_EQ(JSON::integerValue(JSON::member(charge(cost(R"(,"usd":0.5,"reported":1)"), entry, 20)->data,
                  "accountingRevision")),
        21);
}

TEST(FamilyCharge, RepeatedChargeChangesNothing)
{
    Entry entry { .admission = admission(), .contribution = std::nullopt, .revision = 1 };
    entry.contribution = charge(cost(R"(,"usd":0.5,"reported":1)"), entry)->data;
    EXPECT_FALSE(charge(cost(R"(,"usd":0.5,"reported":1)"), entry));

    // Without an admission the record is still offered; the append finds it
    // changes nothing.
    Entry bare { .admission = std::nullopt, .contribution = cost(R"(,"usd":0.5,"reported":1,"unreported":0)"),
        .revision = 1 };
    const auto update = charge(cost(R"(,"usd":0.5,"reported":1)"), bare);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->kind, "quix-app.cost-update.v1");
}

TEST(FamilyCharge, ReportedChargesAreFinal)
{
    Entry entry { .admission = admission(), .contribution = std::nullopt, .revision = 1 };
    entry.contribution = charge(cost(R"(,"usd":0.5,"reported":1)"), entry)->data;
    // An estimate after a report.
    EXPECT_FALSE(charge(cost(R"(,"usd":0.1)"), entry));
    // Another report.
    EXPECT_THAT([&] { (void)charge(cost(R"(,"usd":0.7,"reported":1)"), entry); },
        ThrowsAgentError("accounting_damaged", damagedText));

    // A report replaces an estimate.
    Entry estimated { .admission = admission(), .contribution = std::nullopt, .revision = 1 };
    estimated.contribution = charge(cost(R"(,"usage":{"input":10})"), estimated)->data;
    const auto update = charge(cost(R"(,"usd":0.5,"reported":1)"), estimated);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->kind, "quix-app.cost-update.v1");
    EXPECT_EQ(JSON::numberValue(JSON::member(update->data, "usd")), 0.5);
    EXPECT_TRUE(JSON::isNull(JSON::member(update->data, "usage")));
}

TEST(FamilyCharge, UsageFiguresOnlyGrowMissingOnes)
{
    Entry entry { .admission = admission(), .contribution = std::nullopt, .revision = 1 };
    entry.contribution
        = charge(cost(R"(,"usage":{"input":10,"output":2},"usageStatus":{"input":"reported","output":"reported"})"),
            entry)
              ->data;
    const auto update = charge(cost(R"(,"usage":{"cacheRead":4},"usageStatus":{"cacheRead":"reported"})"), entry);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->kind, "quix-app.cost-update.v1");
    EXPECT_EQ(JSON::encodedData(JSON::member(update->data, "usage")), R"({"cacheRead":4,"input":10,"output":2})");
    EXPECT_EQ(JSON::encodedData(JSON::member(update->data, "usageStatus")),
        R"({"cacheRead":"reported","input":"reported","output":"reported"})");

    EXPECT_THAT([&] { (void)charge(cost(R"(,"usage":{"input":11})"), entry); },
        ThrowsAgentError("accounting_damaged", damagedText));
    // The same figures again: nothing to write.
    EXPECT_FALSE(charge(cost(R"(,"usage":{"input":10},"usageStatus":{"input":"reported"})"), entry));
}

TEST(FamilyCharge, Refusals)
{
    const Entry admitted { .admission = admission(), .contribution = std::nullopt, .revision = 1 };
    struct Case {
        const char* name;
        JSON record;
        Entry entry;
    };
    JSON otherScope = cost("");
    JSON::setMember(otherScope, "scope", parse(R"({"sourceSessionID":"s","budgetOwnerSessionID":"s","purpose":"x"})"));
    const Case cases[] = {
        { "no attempt id", parse(R"({"sourceSessionId":"s","budgetOwnerSessionId":"s"})"), admitted },
        { "empty attempt id", parse(R"({"attemptId":"","sourceSessionId":"s","budgetOwnerSessionId":"s"})"), admitted },
        { "another owner", parse(R"({"attemptId":"a1","sourceSessionId":"s","budgetOwnerSessionId":"o"})"), admitted },
        { "a delegation the admission lacks", cost(R"(,"delegationId":"d")"), admitted },
        { "never dispatched", cost(""), Entry { .admission = admission("not_dispatched"), .contribution = std::nullopt, .revision = 0 } },
        { "scope differs by one member", otherScope, admitted },
        { "purpose differs from the scope", parse(R"({"attemptId":"a1","sourceSessionId":"s","budgetOwnerSessionId":"s","purpose":"compaction"})"), admitted },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)charge(c.record, c.entry); }, ThrowsAgentError("accounting_damaged", damagedText));
    }
}

TEST(FamilyCharge, LegacyIdentity)
{
    const JSON legacy = parse(R"({"attemptId":"a1","usd":0.2,"reported":1})");
    const auto update = charge(legacy, std::nullopt, 0, std::nullopt, std::string("side"));
    ASSERT_TRUE(update);
    EXPECT_EQ(JSON::stringValue(JSON::member(update->data, "sourceSessionId")), "side");
    EXPECT_EQ(JSON::stringValue(JSON::member(update->data, "budgetOwnerSessionId")), "side");

    EXPECT_THAT([&] { (void)FamilyCharge::fillLegacyIdentity(parse(R"({"attemptId":"a1","delegationId":"d"})"), "side", damage()); },
        ThrowsAgentError("accounting_damaged", damagedText));
    EXPECT_THAT([&] { (void)FamilyCharge::fillLegacyIdentity(parse(R"({"sourceSessionId":"x"})"), "side", damage()); },
        ThrowsAgentError("accounting_damaged", damagedText));
    const JSON complete = parse(R"({"sourceSessionId":"x","budgetOwnerSessionId":"y","delegationId":"d"})");
    EXPECT_EQ(JSON::encodedData(FamilyCharge::fillLegacyIdentity(complete, "side", damage())),
        JSON::encodedData(complete));
    EXPECT_EQ(JSON::encodedData(FamilyCharge::fillLegacyIdentity(legacy, std::nullopt, damage())),
        JSON::encodedData(legacy));
}

TEST(FamilyCharge, DelegatedChildCharges)
{
    const JSON link = parse(R"({"childSessionID":"c","budgetOwnerSessionID":"o","delegationID":"d"})");
    JSON origin = JSON::makeObject({ { "link", link } });
    JSON scope = JSON::makeObject({ { "sourceSessionID", JSON("c") }, { "budgetOwnerSessionID", JSON("o") },
        { "purpose", JSON("turn") }, { "delegation", link } });
    JSON record = parse(R"({"attemptId":"a1","sourceSessionId":"c","budgetOwnerSessionId":"o","delegationId":"d",)"
                        R"("purpose":"turn","usd":0.1,"reported":1})");
    JSON::setMember(record, "scope", scope);
    const FamilyCharge::Child child { .accepted = origin, .observed = origin };
    EXPECT_TRUE(charge(record, std::nullopt, 0, child));

    JSON otherDelegation = record;
    JSON::setMember(otherDelegation, "delegationId", JSON("e"));
    EXPECT_THAT([&] { (void)charge(otherDelegation, std::nullopt, 0, child); },
        ThrowsAgentError("accounting_damaged", damagedText));
    const FamilyCharge::Child unobserved { .accepted = origin, .observed = std::nullopt };
    EXPECT_THAT([&] { (void)charge(record, std::nullopt, 0, unobserved); },
        ThrowsAgentError("accounting_damaged", damagedText));
}

TEST(FamilyCharge, SideParentCovers)
{
    const Entry entry { .admission = std::nullopt,
        .contribution = parse(R"({"budgetOwnerSessionId":"side","sideParents":["p","root"]})"), .revision = 0 };
    const JSON record = parse(R"({"budgetOwnerSessionId":"side"})");
    EXPECT_TRUE(FamilyCharge::sideParentCovers(record, entry, "root"));
    EXPECT_FALSE(FamilyCharge::sideParentCovers(record, entry, "other"));
    EXPECT_FALSE(FamilyCharge::sideParentCovers(parse(R"({"budgetOwnerSessionId":"x"})"), entry, "root"));
    EXPECT_FALSE(FamilyCharge::sideParentCovers(record, Entry {}, "root"));
}

TEST(FamilyCharge, EntryFromCoding)
{
    const Entry entry = Entry::fromCoding(parse(R"({"admission":{"state":"admitted"},"contribution":null,"revision":3})"));
    EXPECT_TRUE(entry.admission);
    EXPECT_FALSE(entry.contribution);
    EXPECT_EQ(entry.revision, 3);
}

} // namespace
} // namespace quix
