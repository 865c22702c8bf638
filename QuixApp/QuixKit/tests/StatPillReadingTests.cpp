#include "QuixKit/StatPillReading.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

using QuixKit::StatPillRollSplit;
using QuixKit::UTF16Range;

TEST(QuixKitStatPill, ReadingJoinsTheLabelAndItsWarningTail)
{
    struct Case {
        const char* label;
        std::optional<std::string> tail;
        const char* text;
        std::size_t warningStart;
    };
    const Case cases[] = {
        { "12.4k tokens", std::nullopt, "12.4k tokens", 12 },
        { "12.4k tokens", "near limit", "12.4k tokens \u00B7 near limit", 15 },
        { "", "near limit", "near limit", 0 },   // no separator without a label
        { "", std::nullopt, "", 0 },
        { "é 3", "", "é 3 \u00B7 ", 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QuixKit::StatPillReading reading = QuixKit::statPillReading(c.label, c.tail);
        EXPECT_EQ(reading.text, c.text);
        EXPECT_EQ(reading.warningStart, c.warningStart);
    }
}

TEST(QuixKitStatPill, NaturalSizeAndPixelRoundedWidth)
{
    EXPECT_DOUBLE_EQ(QuixKit::statPillReadingWidth(40.2, 2), 40.5);
    EXPECT_DOUBLE_EQ(QuixKit::statPillReadingWidth(40.5, 2), 40.5);
    EXPECT_DOUBLE_EQ(QuixKit::statPillReadingWidth(40.2, 1), 41);
    struct Case {
        double readingHeight;
        double height;
    };
    const Case cases[] = { { 14, 22 }, { 15.99, 22 }, { 16, 22 }, { 17.5, 23.5 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readingHeight);
        EXPECT_EQ(QuixKit::statPillNaturalSize(40.5, c.readingHeight), Size(28 + 40.5 + 7, c.height));
    }
}

TEST(QuixKitStatPill, RollSplitsOnlyTheChangedCharacters)
{
    struct Case {
        const char* from;
        const char* to;
        StatPillRollSplit split;
    };
    const Case cases[] = {
        // A digit more: nothing leaves, the 3 arrives, nothing slides.
        { "12", "123", { { 2, 0 }, { 2, 1 }, { 3, 0 }, "", "3" } },
        // No common prefix: 9 leaves, 10 arrives, " s" slides.
        { "9 s", "10 s", { { 0, 1 }, { 0, 2 }, { 2, 2 }, "9", "10" } },
        // Prefix and suffix never overlap on repeated characters.
        { "aa", "aaa", { { 2, 0 }, { 2, 1 }, { 3, 0 }, "", "a" } },
        { "1.2k", "1.3k", { { 2, 1 }, { 2, 1 }, { 3, 1 }, "2", "3" } },
        { "same", "same", { { 4, 0 }, { 4, 0 }, { 4, 0 }, "", "" } },
        { "", "5", { { 0, 0 }, { 0, 1 }, { 1, 0 }, "", "5" } },
        { "5", "", { { 0, 1 }, { 0, 0 }, { 0, 0 }, "5", "" } },
        // Ranges count UTF-16 units; a character is a whole grapheme cluster
        // (e + combining acute differs from e as a whole).
        { "\U0001F600 1", "\U0001F600 22", { { 3, 1 }, { 3, 2 }, { 5, 0 }, "1", "22" } },
        { "e1", "e\u03012", { { 0, 2 }, { 0, 3 }, { 3, 0 }, "e1", "e\u03012" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const StatPillRollSplit split = QuixKit::statPillRollSplit(c.from, c.to);
        EXPECT_EQ(split.oldChanged, c.split.oldChanged);
        EXPECT_EQ(split.newChanged, c.split.newChanged);
        EXPECT_EQ(split.newSuffix, c.split.newSuffix);
        EXPECT_EQ(split.from, c.split.from);
        EXPECT_EQ(split.to, c.split.to);
    }
}

} // namespace
} // namespace quix::app
