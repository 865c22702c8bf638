#include "ProviderValues/ToolArgumentParsing.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using QuixProviderRules::closePartialJSON;
using QuixProviderRules::parseToolArguments;
using QuixProviderRules::repairStringEscapes;

TEST(ParseToolArguments, RepairsWhatModelsGetWrong)
{
    struct Case { const char* name; std::optional<std::string> text; const char* expected; };
    const Case cases[] = {
        {"absent", std::nullopt, "{}"},
        {"empty", "", "{}"},
        {"white space and line breaks", " \t\r\n ", "{}"},
        {"a number", "5", "5"},
        {"a whole object", R"({"path":"a.txt","limit":3})", R"({"limit":3,"path":"a.txt"})"},
        {"cut after the first value", R"({"path":"a.txt")", R"({"path":"a.txt"})"},
        {"cut inside a string", R"({"path":"a.t)", R"({"path":"a.t"})"},
        {"cut inside a bare word", R"({"path":"a.txt","recursive":tr)", R"({"path":"a.txt"})"},
        {"cut inside a nested array", R"({"paths":["a","b)", R"({"paths":["a","b"]})"},
        {"windows path", R"({"path":"C:\Users\me"})", R"({"path":"C:\\Users\\me"})"},
        {"raw tab and line feed", "{\"text\":\"a\tb\nc\"}", R"({"text":"a\tb\nc"})"},
        {"raw control and cut off", "{\"text\":\"a\x01", R"({"text":"a\u0001"})"},
        {"garbage", "not json at all", "{}"},
        {"a closer too many", R"({"a":1}})", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedText(parseToolArguments(c.text)), c.expected);
    }
}

TEST(RepairStringEscapes, EscapesInsideLiteralsOnly)
{
    struct Case { const char* name; std::string text; std::string expected; };
    const Case cases[] = {
        {"valid escapes kept", R"({"a":"\u00e9\n\"\\\/"})", R"({"a":"\u00e9\n\"\\\/"})"},
        {"upper-case unicode escape kept", R"("\u00E9")", R"("\u00E9")"},
        {"raw U+0001", "\"a\x01z\"", R"("a\u0001z")"},
        {"raw U+001F", "\"\x1f\"", R"("\u001F")"},
        {"raw backspace, form feed, return", "\"\b\f\r\"", R"("\b\f\r")"},
        {"stray backslash doubled", R"("C:\Users")", R"("C:\\Users")"},
        {"backslash u without four digits", R"("\u12")", R"("\u12")"},
        {"lone backslash at the end", "\"abc\\", "\"abc\\\\"},
        {"outside literals untouched", "{\n\t\"a\" :\\ 1}", "{\n\t\"a\" :\\ 1}"},
        {"non-ASCII copied", "\"\xC3\xA9\t\"", "\"\xC3\xA9\\t\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairStringEscapes(c.text), c.expected);
    }
}

TEST(ClosePartialJSON, ClosesOrFallsBackToTheLastComma)
{
    struct Case { const char* name; const char* text; const char* expected; };  // expected null: no result
    const Case cases[] = {
        {"open object and array", R"({"a":[1,{"b":2)", R"({"a":[1,{"b":2}]})"},
        {"open string ending in an escaped quote", R"({"a":"x\")", R"({"a":"x\""})"},
        {"comma fallback", R"({"a":1,"b":nu)", R"({"a":1})"},
        {"last comma inside a string is ignored", R"({"a":"x,y","b":tr)", R"({"a":"x,y"})"},
        {"nothing to parse", "tr", nullptr},
        {"already whole", "[1,2]", "[1,2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<JSON> value = closePartialJSON(c.text);
        if (!c.expected) {
            EXPECT_FALSE(value.has_value());
            continue;
        }
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(JSON::encodedText(*value), c.expected);
    }
}

} // namespace
} // namespace quix
