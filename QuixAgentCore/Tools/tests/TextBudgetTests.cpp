#include "Tools/TextBudget.h"
#include "Tools/ToolInputDisplay.h"
#include "Tools/ToolTextResult.h"

#include <gtest/gtest.h>

using namespace quix;

namespace {

const std::string replacement = "\xEF\xBF\xBD";

} // namespace

TEST(Utf8Prefix, CutsOnCharacterBoundariesAndDropsReplacementsAtTheEnds)
{
    struct Case {
        const char* name;
        std::string text;
        std::int64_t maxBytes;
        std::string expected;
    };
    const Case cases[] = {
        { "fits", "hello", 10, "hello" },
        { "cut ASCII", "hello", 3, "hel" },
        { "zero budget", "hello", 0, "" },
        { "negative budget", "hello", -4, "" },
        { "two-byte character cut in half", "a\xC3\xA9", 2, "a" },
        { "three-byte character cut after two", "ab\xE2\x82\xAC", 4, "ab" },
        { "whole multi-byte character", "ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC" },
        { "replacement at the start and end though it fits", replacement + "x" + replacement, 100, "x" },
        { "invalid byte inside stays replaced", "a\xFF" "b", 10, "a" + replacement + "b" },
        { "only replacements", replacement + replacement, 100, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8Prefix(c.text, c.maxBytes), c.expected);
    }
}

TEST(JsonStringPrefix, KeepsTheEncodedFormWithinTheBudget)
{
    EXPECT_EQ(jsonStringPrefix("hello", 7), "hello");
    EXPECT_EQ(jsonStringPrefix("hello", 6), "hell");
    EXPECT_EQ(jsonStringPrefix("hello", 1), "");

    // Every quote costs two bytes inside the string form.
    const std::string quotes(100, '"');
    const std::string cut = jsonStringPrefix(quotes, 50);
    EXPECT_EQ(cut, std::string(24, '"'));
    EXPECT_LT(cut.size(), utf8Prefix(quotes, 50).size());

    const std::string controls(40, '\x01');
    const std::string shortControls = jsonStringPrefix(controls, 64);
    EXPECT_LE(JSON::encodedText(JSON(shortControls)).size(), 64u);
    EXPECT_EQ(shortControls, std::string(10, '\x01'));
}

TEST(ToolInputDisplay, GivesTheCanonicalTextWhole)
{
    const JSON arguments = JSON::makeObject({ { "b", JSON(true) }, { "a", JSON("x/y") } });
    const JSONFields fields = ToolInputDisplay::clamp(arguments);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].first, "input");
    EXPECT_EQ(fields[0].second, JSON("{\"a\":\"x/y\",\"b\":true}"));
    EXPECT_EQ(fields[1].first, "inputTruncated");
    EXPECT_EQ(fields[1].second, JSON(false));
    EXPECT_EQ(fields[2].first, "inputBytes");
    EXPECT_EQ(fields[2].second, JSON(20));
}

TEST(AddingFields, MergesIntoObjectsAndReplacesOtherKinds)
{
    EXPECT_EQ(addingFields(JSON("text"), {}), JSON("text"));
    EXPECT_EQ(addingFields(JSON("text"), { { "a", JSON(1) } }), JSON::makeObject({ { "a", JSON(1) } }));
    const JSON object = JSON::makeObject({ { "a", JSON(1) }, { "b", JSON(2) } });
    EXPECT_EQ(addingFields(object, { { "a", JSON(3) }, { "c", JSON(4) }, { "c", JSON(5) } }),
        JSON::makeObject({ { "a", JSON(3) }, { "b", JSON(2) }, { "c", JSON(5) } }));
}

TEST(ToolTextResult, HasOneTextPartAndTheErrorFlag)
{
    EXPECT_EQ(JSON::encodedText(toolTextResult("hi", true)), "{\"content\":[{\"text\":\"hi\",\"type\":\"text\"}],\"isError\":true}");
}
