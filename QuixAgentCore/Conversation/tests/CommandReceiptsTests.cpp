#include "Conversation/CommandReceipts.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON receipt(const std::string& turnID, const std::string& status)
{
    return JSON::makeObject({ { "turnId", turnID }, { "status", status } });
}

std::string encoded(const JSON::Array& list)
{
    return JSON::encodedData(JSON(list));
}

std::string stateLine(const JSON::Array& commands, bool isDelta)
{
    JSON data = JSON::makeObject({ { "commands", JSON(commands) } });
    if (isDelta)
        JSON::setMember(data, "commandsDelta", true);
    return JSON::encodedData(JSON::makeObject({
        { "type", "custom" },
        { "customType", "quix-app.native.state.v1" },
        { "data", data },
    }));
}

TEST(CommandReceipts, DeltaOfAChangedReceiptAndItsReplay)
{
    const JSON::Array base { receipt("t1", "A"), receipt("t2", "B") };
    const JSON::Array current { receipt("t1", "A"), receipt("t2", "B'") };
    const auto changes = CommandReceipts::delta(base, current);
    ASSERT_TRUE(changes.has_value());
    EXPECT_EQ(encoded(*changes), encoded({ receipt("t2", "B'") }));

    const std::string deltaLine = stateLine(*changes, true);
    EXPECT_TRUE(CommandReceipts::isDeltaLine(deltaLine));
    const JSON::Array resolved
        = CommandReceipts::resolve(CommandReceipts::Base::line(stateLine(base, false)), { deltaLine });
    EXPECT_EQ(encoded(resolved), encoded(current));
}

TEST(CommandReceipts, DeltaCases)
{
    const JSON a = receipt("t1", "A");
    const JSON c = receipt("t3", "C");
    const JSON anonymous = JSON::makeObject({ { "status", "no id" } });
    struct Case {
        const char* name;
        JSON::Array base;
        JSON::Array current;
        std::optional<JSON::Array> delta;
    };
    const Case cases[] = {
        { "appended receipt", { a }, { a, c }, JSON::Array { c } },
        { "dropped receipt", { a, c }, { c }, std::nullopt },
        { "reordered receipts", { a, c }, { c, a }, std::nullopt },
        { "unchanged list", { a, c }, { a, c }, JSON::Array {} },
        { "receipt without identity is always sent", { a, anonymous }, { a, anonymous }, std::nullopt },
        { "new receipt without identity", { a }, { a, anonymous }, JSON::Array { anonymous } },
        { "from nothing", {}, { a }, JSON::Array { a } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto delta = CommandReceipts::delta(c.base, c.current);
        ASSERT_EQ(delta.has_value(), c.delta.has_value());
        if (delta) {
            EXPECT_EQ(encoded(*delta), encoded(*c.delta));
        }
    }
}

TEST(CommandReceipts, MergeReplacesInPlaceAppendsAndKeepsTheNewest128)
{
    JSON::Array full;
    for (int i = 0; i < 128; ++i)
        full.push_back(receipt("t" + std::to_string(i), "old"));
    const JSON::Array merged = CommandReceipts::merge({ receipt("t5", "new"), receipt("fresh", "x") }, full);
    ASSERT_EQ(merged.size(), 128u);
    EXPECT_EQ(JSON::stringValue(JSON::member(merged.front(), "turnId")), "t1") << "t0 was the oldest";
    EXPECT_EQ(JSON::stringValue(JSON::member(merged[4], "status")), "new") << "t5 stayed in its place";
    EXPECT_EQ(JSON::stringValue(JSON::member(merged.back(), "turnId")), "fresh");

    JSON::Array current = full;
    current.erase(current.begin());
    current.push_back(receipt("fresh", "x"));
    const auto delta = CommandReceipts::delta(full, current);
    ASSERT_TRUE(delta.has_value());
    EXPECT_EQ(encoded(*delta), encoded({ receipt("fresh", "x") }));
}

TEST(CommandReceipts, MergeMatchesCanonicallyEquivalentTurnIDs)
{
    const JSON::Array merged
        = CommandReceipts::merge({ receipt("cafe\u0301", "new") }, { receipt("caf\u00E9", "old") });
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(JSON::stringValue(JSON::member(merged[0], "status")), "new");
}

TEST(CommandReceipts, ResolveReplaysCompleteAndDeltaRecordsInOrder)
{
    const JSON a = receipt("t1", "A");
    const JSON b = receipt("t2", "B");
    const JSON c = receipt("t3", "C");
    const std::vector<std::string> changes {
        stateLine({ b }, true),
        stateLine({ c }, false),
        stateLine({ a }, true),
    };
    EXPECT_EQ(encoded(CommandReceipts::resolve(CommandReceipts::Base::list({ a }), changes)), encoded({ c, a }));
    EXPECT_EQ(encoded(CommandReceipts::resolve(CommandReceipts::Base::none(), { stateLine({ b }, true) })),
        encoded({ b }));
    EXPECT_EQ(encoded(CommandReceipts::resolve(CommandReceipts::Base::line(R"({"data":{"commands":{}}})"), {})),
        "[]");
    EXPECT_EQ(encoded(CommandReceipts::resolve(CommandReceipts::Base::none(), { R"({"data":5})" })), "[]");
}

TEST(CommandReceipts, ResolveFailsOnALineThatIsNotJSON)
{
    EXPECT_THAT([] { (void)CommandReceipts::resolve(CommandReceipts::Base::none(), { "{\"data\":" }); },
        ThrowsAgentError("invalid_json", "Invalid JSON: unexpected end"));
}

TEST(CommandReceipts, IsDeltaLineNeedsTheExactBytes)
{
    struct Case {
        const char* line;
        bool isDelta;
    };
    const Case cases[] = {
        { R"({"data":{"commands":[],"commandsDelta":true}})", true },
        { R"({"data":{"commands":[],"commandsDelta":false}})", false },
        { R"({"data":{"commands":[],"commandsDelta": true}})", false },
        { R"({"data":{"commands":[]}})", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommandReceipts::isDeltaLine(c.line), c.isDelta);
    }
}

} // namespace
} // namespace quix
