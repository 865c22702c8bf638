#include "Shared/MessageVersionLedger.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;
using Versions = std::vector<std::string>;

TEST(MessageVersionLedger, EditsOfReplacementsStayInTheFirstMessagesGroup)
{
    MessageVersionLedger ledger;
    ledger.expectVersion("A");
    EXPECT_EQ(ledger.awaiting, "A");
    ledger.adopt("B");
    EXPECT_FALSE(ledger.awaiting.has_value());
    ledger.expectVersion("B");
    EXPECT_EQ(ledger.awaiting, "A") << "B already belongs to A's group";
    ledger.adopt("C");

    EXPECT_EQ(ledger.versions("C"), (Versions { "A", "B", "C" }));
    EXPECT_EQ(ledger.versions("A"), (Versions { "A", "B", "C" }));
    EXPECT_EQ(ledger.order, (Versions { "A" }));
    EXPECT_EQ(ledger.groupOf.at("C"), "A");
    EXPECT_EQ(ledger.versionGroups(), (std::vector<Versions> { { "A", "B", "C" } }));
}

TEST(MessageVersionLedger, AdoptingWithoutAnAwaitedGroupChangesNothing)
{
    MessageVersionLedger ledger;
    ledger.adopt("X");
    EXPECT_EQ(ledger, MessageVersionLedger {});

    ledger.expectVersion("A");
    ledger.adopt("B");
    ledger.expectVersion("A");
    ledger.adopt("B");
    EXPECT_FALSE(ledger.awaiting.has_value()) << "an already grouped id only clears awaiting";
    EXPECT_EQ(ledger.groups.at("A"), (Versions { "A", "B" }));
}

TEST(MessageVersionLedger, EmptyIDClearsAwaiting)
{
    MessageVersionLedger ledger;
    ledger.expectVersion("A");
    ledger.expectVersion("");
    EXPECT_FALSE(ledger.awaiting.has_value());
    EXPECT_EQ(ledger.groups.size(), 1u);
}

TEST(MessageVersionLedger, StopsCreatingGroupsAtTheLimit)
{
    MessageVersionLedger ledger;
    for (int i = 0; i < 4096; ++i) {
        ledger.expectVersion("m" + std::to_string(i));
        ledger.adopt("r" + std::to_string(i));
    }
    ledger.expectVersion("m0");
    const MessageVersionLedger before = ledger;

    ledger.expectVersion("new");
    EXPECT_FALSE(ledger.awaiting.has_value());
    MessageVersionLedger expected = before;
    expected.awaiting.reset();
    EXPECT_EQ(ledger, expected);

    ledger.expectVersion("r7");
    EXPECT_EQ(ledger.awaiting, "m7") << "a grouped message can still be edited";
    ledger.adopt("s7");
    EXPECT_EQ(ledger.versions("s7"), (Versions { "m7", "r7", "s7" }));
}

TEST(MessageVersionLedger, SingleMemberGroupsAreNotReported)
{
    MessageVersionLedger ledger;
    ledger.expectVersion("A");
    ledger.expectVersion("B");
    ledger.adopt("C");
    EXPECT_FALSE(ledger.versions("A").has_value());
    EXPECT_EQ(ledger.versions("C"), (Versions { "B", "C" }));
    EXPECT_EQ(ledger.versionGroups(), (std::vector<Versions> { { "B", "C" } }));
    EXPECT_FALSE(ledger.versions("unknown").has_value());
}

TEST(MessageVersionLedger, CanonicallyEquivalentIDsNameOneMessage)
{
    MessageVersionLedger ledger;
    ledger.expectVersion("caf\u00E9");
    ledger.adopt("v2");
    EXPECT_EQ(ledger.versions("cafe\u0301"), (Versions { "caf\u00E9", "v2" }));
}

TEST(MessageVersionLedger, StoredFormRoundTrips)
{
    MessageVersionLedger ledger;
    ledger.expectVersion("A");
    ledger.adopt("B");
    ledger.expectVersion("B");
    EXPECT_EQ(JSON::encodedData(ledger.jsonValue()),
        R"({"awaiting":"A","groupOf":{"A":"A","B":"A"},"groups":{"A":["A","B"]},"order":["A"]})");
    EXPECT_EQ(MessageVersionLedger::decode(ledger.jsonValue()), ledger);

    ledger.adopt("C");
    const JSON stored = ledger.jsonValue();
    EXPECT_EQ(JSON::member(stored, "awaiting").kind(), JSON::Kind::Null) << "absent awaiting is not written";
    EXPECT_EQ(MessageVersionLedger::decode(stored), ledger);
}

TEST(MessageVersionLedger, DecodingRefusesMissingAndMistypedMembers)
{
    const auto empty = MessageVersionLedger::decode(JSON::parse(R"({"groups":{},"groupOf":{},"order":[]})"));
    EXPECT_EQ(empty, MessageVersionLedger {});

    struct Case {
        const char* name;
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        { "no order", R"({"groups":{},"groupOf":{}})", "Invalid message version ledger: order" },
        { "groups an array", R"({"groups":[],"groupOf":{},"order":[]})", "Invalid message version ledger: groups" },
        { "group member a number", R"({"groups":{"A":[1]},"groupOf":{},"order":[]})",
            "Invalid message version ledger: groups" },
        { "groupOf value an array", R"({"groups":{},"groupOf":{"A":["A"]},"order":[]})",
            "Invalid message version ledger: groupOf" },
        { "awaiting a number", R"({"groups":{},"groupOf":{},"order":[],"awaiting":1})",
            "Invalid message version ledger: awaiting" },
        { "not an object", R"("ledger")", "Invalid message version ledger" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON value = JSON::parse(c.json);
        EXPECT_THAT([&] { (void)MessageVersionLedger::decode(value); }, ThrowsAgentError("invalid_record", c.message));
    }
}

} // namespace
} // namespace quix
