// The identifiers and titles the records accept, and the decoder's errors.

#include "Records/RecordJSON.h"
#include "Records/RecordText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix::app {
namespace {

TEST(RecordTextTests, Identifiers)
{
    struct Case {
        std::string text;
        bool valid;
    };
    for (const Case& c : std::vector<Case> { { "a", true }, { std::string(128, 'a'), true },
             { "\xC3\xA9t\xC3\xA9", true }, { "", false }, { std::string(129, 'a'), false }, { "a b", false },
             { "a\tb", false }, { "a\nb", false }, { "a\x7F", false }, { "a\xC2\x85", false },
             { "a\xC2\xA0z", false }, { "a\xE2\x80\xA8z", false }, { "a\x01", false } }) {
        EXPECT_EQ(isValidIdentifier(c.text), c.valid) << c.text;
    }
}

TEST(RecordTextTests, TitlesJoinWordsAndKeepTheFirst120Characters)
{
    EXPECT_EQ(normalizedTitle(" a \u2028 b\u00A0\tc ", "none"), "a b c");
    EXPECT_EQ(normalizedTitle(std::string(121, 'x'), "none"), std::string(120, 'x'));
    try {
        (void)normalizedTitle("\n \u3000", "Nothing left.");
        FAIL() << "no failure";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "failure");
        EXPECT_EQ(error.message, "Nothing left.");
    }
}

TEST(RecordTextTests, AnInvalidByteIsOneUnit)
{
    std::size_t length = 0;
    EXPECT_EQ(codePointAt("\xFF" "a", 0, length), U'\uFFFD');
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(codePointAt("\xE2\x80\xA8", 0, length), U'\u2028');
    EXPECT_EQ(length, 3u);
}

TEST(RecordJSONTests, MembersInOrderAndTheDecodersErrors)
{
    EXPECT_EQ(ObjectWriter().text("b", "x").integer("a", 9'007'199'254'740'993).finish(),
        R"({"b":"x","a":9007199254740993})");
    const JSON value = parseRecordJSON(R"({"n":1.5})", "thing");
    RecordReader reader(value, "thing");
    try {
        (void)reader.integer("n");
        FAIL() << "no failure";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "undecodable_record");
        EXPECT_EQ(error.message, "Invalid thing: n");
    }
    try {
        (void)parseRecordJSON("{", "thing");
        FAIL() << "no failure";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.message, "Invalid thing");
    }
}

} // namespace
} // namespace quix::app
