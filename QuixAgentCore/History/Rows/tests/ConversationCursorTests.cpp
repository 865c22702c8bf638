// The cursor's object form, read back and refused.

#include "History/Rows/ConversationCursor.h"

#include <gtest/gtest.h>

namespace quix::test {
namespace {

TEST(ConversationCursor, WritesOptionalMembersOnlyWhenPresent)
{
    const ConversationCursor plain { "E", "root", "m1", std::nullopt, std::nullopt };
    EXPECT_EQ(JSON::encodedText(plain.jsonValue()), R"({"entry":"m1","incarnation":"E","lineage":"root"})");
    const ConversationCursor full { "E", "root", "m1", 42, "f" };
    EXPECT_EQ(JSON::encodedText(full.jsonValue()),
        R"({"committedBytes":42,"entry":"m1","fingerprint":"f","incarnation":"E","lineage":"root"})");
    EXPECT_EQ(ConversationCursor::decode(full.jsonValue()), full);
    EXPECT_EQ(ConversationCursor::decode(plain.jsonValue()), plain);
}

TEST(ConversationCursor, AbsentAndEmptyFingerprintDiffer)
{
    const ConversationCursor absent { "E", "root", "m1", std::nullopt, std::nullopt };
    const ConversationCursor empty { "E", "root", "m1", std::nullopt, "" };
    EXPECT_NE(absent, empty);
}

TEST(ConversationCursor, Decoding)
{
    struct Case {
        const char* name;
        const char* json;
        bool accepted;
    };
    const Case cases[] = {
        { "all three strings", R"({"incarnation":"E","lineage":"L","entry":"m"})", true },
        { "unknown keys ignored", R"({"incarnation":"E","lineage":"L","entry":"m","x":1})", true },
        { "committedBytes null", R"({"incarnation":"E","lineage":"L","entry":"m","committedBytes":null})", true },
        { "fingerprint null", R"({"incarnation":"E","lineage":"L","entry":"m","fingerprint":null})", true },
        { "no entry", R"({"incarnation":"E","lineage":"L"})", false },
        { "entry a number", R"({"incarnation":"E","lineage":"L","entry":3})", false },
        { "entry null", R"({"incarnation":"E","lineage":"L","entry":null})", false },
        { "negative committedBytes", R"({"incarnation":"E","lineage":"L","entry":"m","committedBytes":-1})", false },
        { "fractional committedBytes", R"({"incarnation":"E","lineage":"L","entry":"m","committedBytes":1.5})", false },
        { "fingerprint a number", R"({"incarnation":"E","lineage":"L","entry":"m","fingerprint":1})", false },
        { "not an object", R"(["E","L","m"])", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON value = JSON::parse(c.json);
        if (c.accepted)
            EXPECT_NO_THROW((void)ConversationCursor::decode(value));
        else
            EXPECT_THROW((void)ConversationCursor::decode(value), CursorDecodingError);
    }
    const ConversationCursor nulled
        = ConversationCursor::decode(JSON::parse(R"({"incarnation":"E","lineage":"L","entry":"m","committedBytes":null})"));
    EXPECT_FALSE(nulled.committedBytes);
}

} // namespace
} // namespace quix::test
