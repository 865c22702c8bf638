#include "Shared/PrettyJSON.h"
#include "Shared/TextPage.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quix {
namespace {

using test::ThrowsAgentError;

TEST(TextPage, PagesInUTF16Units)
{
    // "a😀b": a is one unit, the emoji a surrogate pair, b one unit.
    const std::string text = "a\xF0\x9F\x98\x80" "b";
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t limit;
        const char* page;
    };
    const Case cases[] = {
        { "whole text", 0, 100, R"({"next":null,"offset":0,"text":"a😀b","total":4,"totalCharacters":4})" },
        { "end inside the pair moves back", 0, 2, R"({"next":1,"offset":0,"text":"a","total":4,"totalCharacters":4})" },
        { "end after the pair", 0, 3, R"({"next":3,"offset":0,"text":"a😀","total":4,"totalCharacters":4})" },
        { "from the pair", 1, 2, R"({"next":3,"offset":1,"text":"😀","total":4,"totalCharacters":4})" },
        { "at the end", 4, 10, R"({"next":null,"offset":4,"text":"","total":4,"totalCharacters":4})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedData(textPage(text, c.offset, c.limit)), c.page);
    }
}

TEST(TextPage, RefusesOffsetsOutsideOrInsideACharacter)
{
    const std::string text = "a\xF0\x9F\x98\x80";
    EXPECT_THAT([&] { (void)textPage(text, -1, 10); },
        ThrowsAgentError("invalid_range", "Text offset is outside the retained content"));
    EXPECT_THAT([&] { (void)textPage(text, 4, 10); },
        ThrowsAgentError("invalid_range", "Text offset is outside the retained content"));
    EXPECT_THAT([&] { (void)textPage(text, 2, 10); },
        ThrowsAgentError("invalid_range", "Offset splits a Unicode character"));
}

TEST(PrettyJSON, FixedIndentedForm)
{
    EXPECT_EQ(prettyPrintedJSON(JSON::parse(R"({"b":[1,{}],"a":"x/y","c":{"d":null,"e":[]}})")),
        "{\n"
        "  \"a\" : \"x/y\",\n"
        "  \"b\" : [\n"
        "    1,\n"
        "    {}\n"
        "  ],\n"
        "  \"c\" : {\n"
        "    \"d\" : null,\n"
        "    \"e\" : []\n"
        "  }\n"
        "}");
    EXPECT_EQ(prettyPrintedJSON(JSON::parse("[]")), "[]");
    EXPECT_EQ(prettyPrintedJSON(JSON("line\nbreak \"q\"")), R"("line\nbreak \"q\"")");
    EXPECT_EQ(prettyPrintedJSON(JSON(0.5)), "0.5");
    EXPECT_THROW((void)prettyPrintedJSON(JSON::makeArray({ JSON(std::nan("")) })), JSON::EncodingError);
}

} // namespace
} // namespace quix
