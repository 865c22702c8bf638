#include "Platform/UI/TextLine.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/OffscreenRendering.h"
#include "Platform/UI/TextMeasurer.h"
#include "Platform/UI/tests/PrintValues.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace quix::app {
namespace {

// Every character 5 points wide in the 10-point font: widths follow from
// the text alone.
class FixedAdvanceTest : public testing::Test {
protected:
    void SetUp() override { ensureTextApplication(); }

    static TextAttributes font10()
    {
        TextAttributes attributes;
        attributes.font = Font::systemFont(10);
        return attributes;
    }
    static AttributedString text(const char* utf8) { return AttributedString(utf8, font10()); }

    FixedAdvanceTextMeasurer measurer_;
    TextMeasurerScope scope_ { measurer_ };
};

TEST_F(FixedAdvanceTest, WidthBoundsAndKern)
{
    const TextLine line(text("Hello "));
    // Trailing spaces count.
    EXPECT_DOUBLE_EQ(line.width(), 30);
    const TypographicBounds bounds = line.typographicBounds();
    EXPECT_DOUBLE_EQ(bounds.ascent, Font::systemFont(10).ascender());
    EXPECT_DOUBLE_EQ(bounds.descent, -Font::systemFont(10).descender());

    // Kern adds after every character, the last one included.
    TextAttributes kerned = font10();
    kerned.kern = 1.5;
    AttributedString mixed = text("ab");
    mixed.append(AttributedString("cd", kerned));
    EXPECT_DOUBLE_EQ(TextLine(mixed).width(), 10 + 13);

    // The tallest font sets the line's ascent.
    TextAttributes big;
    big.font = Font::systemFont(20);
    mixed.append(AttributedString("E", big));
    EXPECT_DOUBLE_EQ(TextLine(mixed).typographicBounds().ascent, Font::systemFont(20).ascender());
    EXPECT_DOUBLE_EQ(TextLine(mixed).width(), 10 + 13 + 10);
}

TEST_F(FixedAdvanceTest, OffsetsForStringIndexes)
{
    AttributedString string = text("ab");
    TextAttributes big;
    big.font = Font::systemFont(20);
    string.append(AttributedString("cd", big));
    const TextLine line(string);
    EXPECT_DOUBLE_EQ(line.offsetForStringIndex(0), 0);
    EXPECT_DOUBLE_EQ(line.offsetForStringIndex(1), 5);
    EXPECT_DOUBLE_EQ(line.offsetForStringIndex(3), 20);
    EXPECT_DOUBLE_EQ(line.offsetForStringIndex(4), 30);
    EXPECT_DOUBLE_EQ(line.offsetForStringIndex(99), 30);
}

TEST_F(FixedAdvanceTest, TruncatesAtStartEndAndMiddle)
{
    struct Case {
        const char* name;
        const char* text;
        double width;
        TruncationType type;
        std::optional<std::string> expected;   // none: no line
    };
    const Case cases[] = {
        { "fits: unchanged", "abcdefghij", 50, TruncationType::End, "abcdefghij" },
        { "end", "abcdefghij", 30, TruncationType::End, "abcde…" },
        { "end, between two widths", "abcdefghij", 34.9, TruncationType::End, "abcde…" },
        { "start", "abcdefghij", 30, TruncationType::Start, "…fghij" },
        { "middle, even", "abcdefghij", 35, TruncationType::Middle, "abc…hij" },
        { "middle, odd: the extra one before", "abcdefghij", 30, TruncationType::Middle, "abc…ij" },
        { "middle, one kept", "abcdefghij", 10, TruncationType::Middle, "a…" },
        { "only the token", "abcdefghij", 5, TruncationType::End, "…" },
        { "not even the token", "abcdefghij", 4.9, TruncationType::End, std::nullopt },
        { "a letter and its accent stay together", "ae\u0301bc", 16, TruncationType::End, "a…" },
        { "an emoji is one character, kept whole", "a😀bc", 16, TruncationType::End, "a😀…" },
    };
    const AttributedString token("…", font10());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TextLine> truncated = TextLine(text(c.text)).truncated(c.width, c.type, token);
        ASSERT_EQ(truncated.has_value(), c.expected.has_value());
        if (!truncated)
            continue;
        EXPECT_EQ(truncated->attributedString().string(), *c.expected);
        EXPECT_LE(truncated->width(), c.width);
    }
}

TEST_F(FixedAdvanceTest, TheTokenKeepsItsOwnAttributes)
{
    TextAttributes grey = font10();
    grey.foregroundColor = Color::srgb(0.5, 0.5, 0.5);
    const AttributedString token("…", grey);
    const std::optional<TextLine> truncated = TextLine(text("abcdefghij")).truncated(30, TruncationType::Middle, token);
    ASSERT_TRUE(truncated);
    const AttributedString& result = truncated->attributedString();
    ASSERT_EQ(result.runs().size(), 3u);
    EXPECT_EQ(result.runs()[1].range, (TextRange { 3, 1 }));
    EXPECT_EQ(result.runs()[1].attributes, grey);
    EXPECT_EQ(result.runs()[2].attributes, font10());
}

TEST_F(FixedAdvanceTest, SuggestsLineBreaks)
{
    struct Case {
        const char* name;
        const char* text;
        std::size_t start;
        double width;
        std::size_t expected;
    };
    const Case cases[] = {
        // "The quick " is 10 characters; its trailing space hangs past 45 points.
        { "after the last whole word", "The quick brown fox", 0, 50, 10 },
        { "a trailing space does not count", "The quick brown fox", 0, 45, 10 },
        { "from a later start", "The quick brown fox", 10, 50, 9 },
        { "a word wider than the line breaks between characters", "abcdefghijklmnop", 0, 20, 4 },
        { "at least one character", "abcdefghijklmnop", 0, 0, 1 },
        { "a hard break ends the line", "ab\ncd", 0, 100, 3 },
        { "nothing left", "abc", 3, 100, 0 },
        { "hyphen is a break opportunity", "well-known words", 0, 30, 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Typesetter::suggestLineBreak(text(c.text), c.start, c.width), c.expected);
    }
}

TEST(TextLineShaping, MeasuresAsTheShapingMeasurerAndTruncatesWithinTheWidth)
{
    ensureTextApplication();
    const ShapingTextMeasurer shaping;
    TextAttributes attributes;
    attributes.font = Font::systemFont(13);
    const AttributedString string("Refactor the session journal writer", attributes);
    const TextLine line(string);
    EXPECT_DOUBLE_EQ(line.width(), shaping.width(string.utf16(), Font::systemFont(13)));
    // Widths stay fractional: hinting is off.
    EXPECT_NE(line.width(), std::round(line.width()));

    const std::optional<TextLine> truncated = line.truncated(100, TruncationType::End, AttributedString("…", attributes));
    ASSERT_TRUE(truncated);
    EXPECT_LE(truncated->width(), 100);
    EXPECT_GT(truncated->width(), 100 - shaping.width(u"W…", Font::systemFont(13)));
    EXPECT_EQ(truncated->attributedString().utf16().back(), u'…');
}

TEST(TextLineShaping, BreaksAfterTheLastWordThatFits)
{
    ensureTextApplication();
    const ShapingTextMeasurer shaping;
    TextAttributes attributes;
    attributes.font = Font::systemFont(13);
    const AttributedString string("The quick brown fox", attributes);
    const double twoWords = shaping.width(u"The quick", Font::systemFont(13));
    const double threeWords = shaping.width(u"The quick brown", Font::systemFont(13));
    EXPECT_EQ(Typesetter::suggestLineBreak(string, 0, twoWords), 10u);
    EXPECT_EQ(Typesetter::suggestLineBreak(string, 0, threeWords - 0.01), 10u);
    EXPECT_EQ(Typesetter::suggestLineBreak(string, 0, threeWords), 16u);
    EXPECT_EQ(Typesetter::suggestLineBreak(string, 10, threeWords), 9u);
}

TEST(TextWidthCache, RemembersWidthsByFontAndText)
{
    struct Counting final : TextMeasurer {
        double width(std::u16string_view text, const Font& font) const override
        {
            ++calls;
            return static_cast<double>(text.size()) * font.pointSize();
        }
        mutable int calls { 0 };
    } counting;
    TextWidthCache cache(counting, 2);
    EXPECT_EQ(cache.width(u"ab", Font::systemFont(10)), 20);
    EXPECT_EQ(cache.width(u"ab", Font::systemFont(10)), 20);
    EXPECT_EQ(counting.calls, 1);
    EXPECT_EQ(cache.width(u"ab", Font::systemFont(12)), 24);
    EXPECT_EQ(counting.calls, 2);
    // A third entry pushes out the least recently used one.
    (void)cache.width(u"ab", Font::systemFont(10));
    (void)cache.width(u"c", Font::systemFont(10));
    EXPECT_EQ(cache.count(), 2u);
    (void)cache.width(u"ab", Font::systemFont(10));
    EXPECT_EQ(counting.calls, 3);
    (void)cache.width(u"ab", Font::systemFont(12));
    EXPECT_EQ(counting.calls, 4);
}

// Rows of the image that hold any ink.
std::pair<int, int> inkedRows(const Image& image)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.pixelsHigh(); ++y)
        for (int x = 0; x < image.pixelsWide(); ++x)
            if (image.pixelAt(x, y).alpha > 0) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return { first, last };
}

int inkInRows(const Image& image, int from, int to)
{
    int count = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < image.pixelsWide(); ++x)
            count += image.pixelAt(x, y).alpha == 255 ? 1 : 0;
    return count;
}

TEST(TextLineDrawing, DrawsUprightOnTheBaselineInItsColourAtScaleTwo)
{
    ensureTextApplication();
    TextAttributes attributes;
    attributes.font = Font::systemFont(40, FontWeight::Bold);
    attributes.foregroundColor = Color::srgb(1, 0, 0);
    const TextLine line(AttributedString("T", attributes));
    const double capHeight = Font::systemFont(40, FontWeight::Bold).capHeight();

    for (auto orientation : { GraphicsContext::Orientation::Unflipped, GraphicsContext::Orientation::Flipped }) {
        SCOPED_TRACE(orientation == GraphicsContext::Orientation::Flipped ? "flipped" : "unflipped");
        const bool flipped = orientation == GraphicsContext::Orientation::Flipped;
        // The baseline 10 points from the bottom (unflipped) or 50 from the top (flipped): row 100 either way.
        const Image image = renderImage({ 60, 60 }, 2, orientation,
            [&](GraphicsContext& context) { line.draw(context, { 5, flipped ? 50.0 : 10.0 }); });
        const auto [top, bottom] = inkedRows(image);
        // The T stands on the baseline and reaches the capital height.
        EXPECT_NEAR(bottom, 99, 1);
        EXPECT_NEAR(top, 100 - 2 * capHeight, 1.5);
        // Upright: the bar is at the top.
        const int quarter = static_cast<int>(capHeight * 2 / 4);
        EXPECT_GT(inkInRows(image, top, top + quarter), 2 * inkInRows(image, bottom - quarter, bottom));
        // Solid ink is the run's colour.
        EXPECT_EQ(image.pixelAt(30, top + 4), (Pixel { 255, 0, 0, 255 }));
    }
}

TEST(TextLineDrawing, FillsTheRunBackgroundAcrossTheLineBox)
{
    ensureTextApplication();
    TextAttributes attributes;
    attributes.font = Font::systemFont(20);
    attributes.backgroundColor = Color::srgb(0, 0, 1);
    const TextLine line(AttributedString("    ", attributes));
    const Image image = renderImage({ 100, 40 }, 2, GraphicsContext::Orientation::Flipped,
        [&](GraphicsContext& context) { line.draw(context, { 10, 30 }); });
    const Pixel blue { 0, 0, 255, 255 };
    // Inside: just above the baseline, near both ends.
    EXPECT_EQ(image.pixelAtPoint({ 11, 29 }, Image::Orientation::Flipped), blue);
    EXPECT_EQ(image.pixelAtPoint({ 10 + line.width() - 1, 20 }, Image::Orientation::Flipped), blue);
    // Outside: before the start and past the end.
    EXPECT_EQ(image.pixelAtPoint({ 9, 29 }, Image::Orientation::Flipped).alpha, 0);
    EXPECT_EQ(image.pixelAtPoint({ 10 + line.width() + 1, 29 }, Image::Orientation::Flipped).alpha, 0);
}

// Whether some row between two y values (in points, from the top) is inked
// all the way from one x to another.
bool hasSolidRow(const Image& image, double fromX, double toX, double fromY, double toY)
{
    for (int y = static_cast<int>(fromY * 2); y <= static_cast<int>(toY * 2); ++y) {
        bool solid = true;
        for (int x = static_cast<int>(fromX * 2) + 1; solid && x < static_cast<int>(toX * 2) - 1; ++x)
            solid = image.pixelAt(x, y).alpha > 0;
        if (solid)
            return true;
    }
    return false;
}

TEST(TextLineDrawing, StrikesThroughOnlyTheStruckRunAtItsMiddleHeight)
{
    ensureTextApplication();
    TextAttributes plain;
    plain.font = Font::systemFont(13);
    TextAttributes struck = plain;
    struck.strikethrough = true;
    AttributedString string("plain then ", plain);
    string.append(AttributedString("struck", struck));
    string.append(AttributedString(" words", plain));
    const TextLine line(string);
    const double baseline = 30;
    const Image image = renderImage({ 200, 40 }, 2, GraphicsContext::Orientation::Flipped,
        [&](GraphicsContext& context) { line.draw(context, { 0, baseline }); });

    // A line through the lower-case letters: between a fifth and four
    // fifths of the x-height above the baseline, across the whole run.
    const double xHeight = Font::systemFont(13).xHeight();
    const double top = baseline - xHeight * 0.8;
    const double bottom = baseline - xHeight * 0.2;
    EXPECT_TRUE(hasSolidRow(image, line.offsetForStringIndex(11), line.offsetForStringIndex(17), top, bottom));
    EXPECT_FALSE(hasSolidRow(image, line.offsetForStringIndex(0), line.offsetForStringIndex(5), top, bottom));
    EXPECT_FALSE(hasSolidRow(image, line.offsetForStringIndex(18), line.offsetForStringIndex(23), top, bottom));
}

} // namespace
} // namespace quix::app
