#include "Provider/RegularExpression.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using Search = RegularExpression::Search;
using Case = RegularExpression::CaseSensitivity;

TEST(RegularExpression, SearchesAnywhereUnlessAnchored)
{
    const RegularExpression anywhere("too long", Case::insensitive);
    EXPECT_TRUE(anywhere.isFoundIn("The prompt is TOO LONG."));
    const RegularExpression anchored("^4(?:00|13)", Case::sensitive);
    EXPECT_TRUE(anchored.isFoundIn("413 (no body)"));
    EXPECT_FALSE(anchored.isFoundIn("error 413"));
}

TEST(RegularExpression, MatchesCharactersNotBytes)
{
    EXPECT_TRUE(RegularExpression("^.$", Case::sensitive).isFoundIn("\xC3\xA9"));
    EXPECT_TRUE(RegularExpression("^\\d+$", Case::sensitive).isFoundIn("\xD9\xA3\xD9\xA4"));
    EXPECT_TRUE(RegularExpression("\\u00e9", Case::sensitive).isFoundIn("caf\xC3\xA9"));
    EXPECT_TRUE(RegularExpression("\\U0001F600", Case::sensitive).isFoundIn("\xF0\x9F\x98\x80"));
    EXPECT_TRUE(RegularExpression("[\\u0041-\\u0043]", Case::sensitive).isFoundIn("B"));
    EXPECT_TRUE(RegularExpression("\\x{e9}|\\x41", Case::sensitive).isFoundIn("A"));
    // An escaped backslash before "u" stays a backslash.
    EXPECT_TRUE(RegularExpression("\\\\u0041", Case::sensitive).isFoundIn("\\u0041"));
    EXPECT_FALSE(RegularExpression("\\\\u0041", Case::sensitive).isFoundIn("A"));
    EXPECT_TRUE(RegularExpression("\xC3\x89T\xC3\x89", Case::insensitive).isFoundIn("\xC3\xA9t\xC3\xA9"));
}

TEST(RegularExpression, DotStopsAtEveryLineTerminator)
{
    const RegularExpression pattern("a.b", Case::sensitive);
    for (const char* separator : { "\n", "\r", "\x0B", "\x0C", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9" }) {
        SCOPED_TRACE(separator);
        EXPECT_FALSE(pattern.isFoundIn(std::string("a") + separator + "b"));
    }
    EXPECT_TRUE(pattern.isFoundIn("a\tb"));
}

TEST(RegularExpression, APatternThatDoesNotCompileNeverMatches)
{
    const RegularExpression broken("(unclosed", Case::sensitive);
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(broken.search("(unclosed"), Search::notFound);
    EXPECT_FALSE(RegularExpression(std::string(70'000, 'a'), Case::sensitive).isValid());
}

TEST(RegularExpression, CatastrophicBacktrackingStopsAtTheLimit)
{
    const RegularExpression pattern("^(a+)+$", Case::sensitive);
    EXPECT_EQ(pattern.search(std::string(64, 'a') + "!"), Search::limitReached);
    EXPECT_EQ(pattern.search(std::string(64, 'a')), Search::found);
    const RegularExpression deep("^(a|b)*c", Case::sensitive);
    EXPECT_NE(deep.search(std::string(100'000, 'a')), Search::found);
}

TEST(RegularExpression, ANearMissOverALongTextStopsAtTheTotalStepLimit)
{
    // Every "x" starts a scan to the end and back that finds no "yz": with
    // 20,000 of them, about 8 x 10^8 steps without a limit over the whole
    // search, each starting position well inside the engine's own limit.
    auto repeated = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += "xy z";
        return text;
    };
    const RegularExpression nearMiss("x.*yz", Case::sensitive);
    EXPECT_EQ(nearMiss.search(repeated(20'000)), Search::limitReached);
    EXPECT_EQ(nearMiss.search(repeated(100)), Search::notFound);
    EXPECT_EQ(nearMiss.search(repeated(20'000) + "yz"), Search::found);
}

TEST(RegularExpression, SearchesSharingABudgetDrawOnItTogether)
{
    // A lazy scan tries "yz" at every position up to the end: a few steps
    // per character, found only at the end.
    std::string text = "x";
    for (int i = 0; i < 1'000; ++i)
        text += "y ";
    text += "yz";
    const RegularExpression lazy("x.*?yz", Case::sensitive);

    RegularExpression::StepBudget budget(100'000);
    EXPECT_EQ(lazy.search(text, budget), Search::found);
    const unsigned long afterOne = budget.remaining();
    EXPECT_LT(afterOne, 100'000u);
    EXPECT_GT(afterOne, 0u);
    const unsigned long perSearch = 100'000 - afterOne;
    int found = 1;
    while (lazy.search(text, budget) == Search::found)
        ++found;
    EXPECT_EQ(found, static_cast<int>(100'000 / perSearch));
    EXPECT_TRUE(budget.isSpent());
    // A spent budget answers at once, even for a search that needs one step.
    EXPECT_EQ(RegularExpression("x", Case::sensitive).search("x", budget), Search::limitReached);
    // Machine code does not draw on it.
    EXPECT_EQ(RegularExpression("x", Case::sensitive, RegularExpression::Execution::machineCode).search("x", budget), Search::found);
    // Each search on its own has the whole budget.
    EXPECT_EQ(lazy.search(text), Search::found);
}

TEST(RegularExpression, MachineCodeGivesTheSameAnswers)
{
    const RegularExpression overflow("input token count.*exceeds the maximum", Case::insensitive,
        RegularExpression::Execution::machineCode);
    EXPECT_TRUE(overflow.isFoundIn("Input token count 9000 EXCEEDS the maximum"));
    EXPECT_FALSE(overflow.isFoundIn("Input token count 9000\nexceeds the maximum"));
    const RegularExpression runaway("^(a+)+$", Case::sensitive, RegularExpression::Execution::machineCode);
    EXPECT_EQ(runaway.search(std::string(64, 'a') + "!"), Search::limitReached);
    EXPECT_EQ(runaway.search(std::string(64, 'a')), Search::found);
}

TEST(RegularExpression, IllFormedTextIsSearchedRepaired)
{
    EXPECT_TRUE(RegularExpression("a\\x{FFFD}b", Case::sensitive).isFoundIn("a\xFF" "b"));
}

} // namespace
} // namespace quix
