#include "Accounting/MemberMirroring.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr const char* damagedText = "Attempt accounting is inconsistent; no further family requests may be sent";

const FamilyCharge::Rules& rules()
{
    static const FamilyCharge::Rules r {
        .normalizedCost = [](const JSON& data) { return data; },
        .validScope = [](const JSON&) -> std::optional<FamilyCharge::ScopeFacts> { return std::nullopt; },
        .originsAgree = [](const JSON&, const JSON&) { return true; },
        .isValidLink = [](const JSON&) { return true; },
    };
    return r;
}

JSON attempt(const char* state, const char* extra = "")
{
    return JSON::parse(std::string(R"({"attemptId":"a1","sourceSessionId":"side","budgetOwnerSessionId":"side",)")
        + R"("purpose":"turn","state":")" + state + "\"" + extra + "}");
}

JSON accountingHolding(const JSON& entry)
{
    return JSON::makeObject({ { "attempts", JSON::makeObject({ { "a1", entry } }) }, { "revision", JSON(5) } });
}

std::optional<FamilyCharge::Update> mirror(const JSON& data, const JSON& accounting)
{
    return MemberMirroring::mirroredUpdate({ MemberMirroring::attemptKind, data }, accounting, rules());
}

TEST(MemberMirroring, AttemptRecordsOnlyMoveForward)
{
    // Never seen: copied as it is.
    const auto first = mirror(attempt("admitted"), JSON(JSON::Object {}));
    ASSERT_TRUE(first);
    EXPECT_EQ(JSON::encodedData(first->data), JSON::encodedData(attempt("admitted")));

    struct Case {
        const char* name;
        const char* held;
        const char* incoming;
        const char* copied; // null: nothing
    };
    const Case cases[] = {
        { "repeat", "admitted", "admitted", nullptr },
        { "forward", "admitted", "dispatched", "dispatched" },
        { "regression", "dispatched", "admitted", nullptr },
        { "after never sent", "not_dispatched", "dispatched", nullptr },
        { "taken back", "dispatched", "not_dispatched", "not_dispatched" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON held = attempt(c.held, R"(,"accountingRevision":3,"scope":{"k":1})");
        const auto copy = mirror(attempt(c.incoming, R"(,"accountingRevision":9,"scope":{"k":1})"),
            accountingHolding(JSON::makeObject({ { "admission", held } })));
        ASSERT_EQ(copy.has_value(), c.copied != nullptr);
        if (copy) {
            // The chat's own admission with the new state only.
            JSON expected = held;
            JSON::setMember(expected, "state", JSON(c.copied));
            EXPECT_EQ(JSON::encodedData(copy->data), JSON::encodedData(expected));
        }
    }
}

TEST(MemberMirroring, DisagreementsAreDamage)
{
    const JSON held = accountingHolding(JSON::makeObject({ { "admission", attempt("admitted", R"(,"scope":{"k":1})") } }));
    struct Case {
        const char* name;
        JSON data;
    };
    const Case cases[] = {
        { "no attempt id", JSON("text") },
        { "another owner", JSON::parse(R"({"attemptId":"a1","sourceSessionId":"side","budgetOwnerSessionId":"x",)"
                                       R"("purpose":"turn","state":"dispatched","scope":{"k":1}})") },
        { "another scope", attempt("dispatched", R"(,"scope":{"k":2})") },
        { "another purpose", JSON::parse(R"({"attemptId":"a1","sourceSessionId":"side","budgetOwnerSessionId":"side",)"
                                         R"("purpose":"compaction","state":"dispatched","scope":{"k":1}})") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)mirror(c.data, held); }, ThrowsAgentError("accounting_damaged", damagedText));
    }

    // A settled attempt takes no attempt records, but its identity still counts.
    const JSON settled = accountingHolding(JSON::makeObject({ { "contribution",
        JSON::parse(R"({"attemptId":"a1","sourceSessionId":"side","budgetOwnerSessionId":"side"})") } }));
    EXPECT_FALSE(mirror(attempt("dispatched"), settled));
    EXPECT_THAT([&] { (void)mirror(attempt("dispatched", R"(,"delegationId":"d")"), settled); },
        ThrowsAgentError("accounting_damaged", damagedText));
    // Absent and null compare equal.
    EXPECT_FALSE(mirror(attempt("dispatched", R"(,"delegationId":null)"), settled));
}

TEST(MemberMirroring, CostRecordsGoThroughTheCharge)
{
    const auto update = MemberMirroring::mirroredUpdate(
        { FamilyCharge::costKind, JSON::parse(R"({"attemptId":"a9","sourceSessionId":"s","budgetOwnerSessionId":"s","usd":1})") },
        accountingHolding(JSON(JSON::Object {})), rules());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->kind, "quix-app.cost.v1");
    EXPECT_EQ(JSON::integerValue(JSON::member(update->data, "accountingRevision")), 6);
}

TEST(MemberMirroring, DispatchedAttemptOfADelegation)
{
    const JSON accounting = JSON::parse(R"({"attempts":{"a":{"admission":{"delegationId":"d","state":"admitted"}},)"
                                        R"("b":{"contribution":{"delegationId":"e","state":"dispatched"}},)"
                                        R"("c":{"admission":{"delegationId":"f","state":"dispatched"}}}})");
    EXPECT_FALSE(MemberMirroring::hasDispatchedAttempt(accounting, "d"));
    EXPECT_FALSE(MemberMirroring::hasDispatchedAttempt(accounting, "e"));
    EXPECT_TRUE(MemberMirroring::hasDispatchedAttempt(accounting, "f"));
}

} // namespace
} // namespace quix
