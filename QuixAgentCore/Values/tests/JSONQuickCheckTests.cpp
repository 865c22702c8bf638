#include "Values/JSON.h"

#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using namespace std::string_literals;
using Mode = JSON::QuickCheckMode;

std::string nestedArrays(int levels)
{
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JSONQuickCheck, AnswersPerMode)
{
    struct Case {
        const char* name;
        std::string input;
        bool basic;
        bool extended;
    };
    const Case cases[] = {
        { "mixed document", R"({"a":[1,2.5,true,null,"x"]})", true, true },
        { "trailing comma", "[1,]", true, true },
        { "trailing comma in an object", R"({"a":1 , })", true, true },
        { "whitespace around", " \t\r\n{ \"a\" : [ ] }\n", true, true },
        { "lone scalar", "-0", true, true },
        { "repeated keys are not looked at", R"({"a":1,"a":2})", true, true },
        { "short escapes", R"("\"\\\/\b\f\n\r\t")", true, true },
        { "unicode escape", R"("\u0041")", false, false },
        { "unknown escape", R"("\x")", false, false },
        { "non-ASCII string", "\"\xC3\xA9\"", false, true },
        { "non-ASCII key", "{\"\xC3\xA9\":1}", false, true },
        { "malformed UTF-8", "\"\xC3(\"", false, false },
        { "encoded surrogate", "\"\xED\xA0\x80\"", false, false },
        { "control byte", "\"a\tb\"", false, false },
        { "unterminated string", "\"abc", false, false },
        { "escape at the end", "\"abc\\", false, false },
        { "exponent", "1e5", false, true },
        { "overflow", "1e400", false, false },
        { "underflow to zero", "1e-400", false, false },
        { "zero with a large exponent", "0e-400", false, true },
        { "subnormal", "1e-310", false, true },
        { "15-digit integer", "123456789012345", true, true },
        { "0. and 14 digits", "0.12345678901234", true, true },
        { "16-digit integer", "1234567890123456", false, true },
        { "16 digits with a fraction", "1234567890.123456", false, true },
        { "leading zero", "01", false, false },
        { "lone minus", "-", false, false },
        { "missing fraction", "1.", false, false },
        { "missing exponent digits", "1e+", false, false },
        { "UTF-8 mark", "\xEF\xBB\xBF{}", false, false },
        { "UTF-16 mark", "\xFF\xFE[\0]\0"s, false, false },
        { "UTF-16 big-endian mark", "\xFE\xFF\0[\0]"s, false, false },
        { "leading zero byte", "\0[\0]"s, false, false },
        { "empty", "", false, false },
        { "only whitespace", "  ", false, false },
        { "two values", "1 2", false, false },
        { "empty slot", "[1,,2]", false, false },
        { "comma first", "[,1]", false, false },
        { "non-string key", "{1:2}", false, false },
        { "missing colon", R"({"a" 1})", false, false },
        { "cut-off object", R"({"a":1)", false, false },
        { "literal", "[true,false,null]", true, true },
        { "cut-off literal", "tru", false, false },
        { "wrong literal", "trUe", false, false },
        { "512 levels", nestedArrays(512), true, true },
        { "513 levels", nestedArrays(513), false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::quickCheck(c.input, Mode::Basic), c.basic);
        EXPECT_EQ(JSON::quickCheck(c.input, Mode::Extended), c.extended);
    }
}

// What the check vouches for, the parser must accept.
TEST(JSONQuickCheck, AcceptedTextsParse)
{
    const std::string texts[] = {
        R"({"a":[1,2.5,true,null,"x"],"b":{"c":-0.000000000001}})",
        "\"\xF0\x9F\x98\x80 caf\xC3\xA9\"",
        "[1e308,-4.9e-324,0e-99999]",
        nestedArrays(512),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        ASSERT_TRUE(JSON::quickCheck(text, Mode::Extended));
        EXPECT_NO_THROW((void)JSON::parse(text));
    }
}

TEST(JSONQuickCheck, StorageLessInputIsFalse)
{
    EXPECT_FALSE(JSON::quickCheck(std::string_view(), Mode::Basic));
    EXPECT_FALSE(JSON::quickCheck(std::string_view(), Mode::Extended));
}

} // namespace
} // namespace quix
