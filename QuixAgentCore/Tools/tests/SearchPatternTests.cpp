#include "Tools/SearchPattern.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace quix;
using quix::test::ThrowsAgentError;

TEST(SearchPattern, RefusesAPatternThatIsNotUTF8)
{
    // The engine would read such a pattern past its end.
    struct Case {
        const char* name;
        std::string pattern;
        SearchPattern::Syntax syntax;
        const char* message;
    };
    const Case cases[] = {
        { "cut character", std::string("\xC3", 1), SearchPattern::Syntax::RegularExpression,
            "Invalid regular expression: UTF-8 error: 1 byte missing at end at offset 0" },
        { "two bytes", std::string("\xC3\x28", 2), SearchPattern::Syntax::RegularExpression,
            "Invalid regular expression: UTF-8 error: byte 2 top bits not 0x80 at offset 0" },
        { "literal", std::string("a\xFF", 2), SearchPattern::Syntax::Literal,
            "Invalid regular expression: UTF-8 error: illegal byte (0xfe or 0xff) at offset 1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { SearchPattern(c.pattern, c.syntax, SearchPattern::Case::Sensitive); }, ThrowsAgentError("invalid_pattern", c.message));
    }
}

TEST(SearchPattern, RefusesOneByteMatching)
{
    // "\C" may stop inside a character, leaving the engine mid-sequence.
    EXPECT_THAT([] { SearchPattern("a\\Cb", SearchPattern::Syntax::RegularExpression, SearchPattern::Case::Sensitive); },
        ThrowsAgentError("invalid_pattern", "Invalid regular expression: using \\C is disabled by the application at offset 3"));
}

TEST(SearchPattern, AnswersFoundMissedOrLimited)
{
    SearchPattern pattern("^(a+)+$", SearchPattern::Syntax::RegularExpression, SearchPattern::Case::Sensitive);
    EXPECT_EQ(pattern.search("aaa"), SearchPattern::Search::found);
    EXPECT_EQ(pattern.search("bbb"), SearchPattern::Search::notFound);
    EXPECT_EQ(pattern.search(std::string(40, 'a') + "!"), SearchPattern::Search::limitReached);
    EXPECT_FALSE(pattern.isExhausted());
}

TEST(SearchPattern, OneBudgetForAllSearchesOfOnePattern)
{
    SearchPattern pattern("^(a|a)*[^a]", SearchPattern::Syntax::RegularExpression, SearchPattern::Case::Sensitive);
    const std::string costly(18, 'a');
    int searched = 0;
    while (!pattern.isExhausted() && searched < 1'000) {
        EXPECT_NE(pattern.search(costly), SearchPattern::Search::found);
        ++searched;
    }
    EXPECT_TRUE(pattern.isExhausted());
    EXPECT_LT(searched, 1'000);
    // Once spent, even an easy line gets no answer.
    EXPECT_EQ(pattern.search("b"), SearchPattern::Search::limitReached);
    // A fresh pattern (a new call) has a budget of its own.
    SearchPattern fresh("^(a|a)*[^a]", SearchPattern::Syntax::RegularExpression, SearchPattern::Case::Sensitive);
    EXPECT_EQ(fresh.search("b"), SearchPattern::Search::found);
}
