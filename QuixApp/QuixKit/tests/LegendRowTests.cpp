#include "QuixKit/LegendRow.h"

#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quix::app {
namespace {

using QuixKit::LegendRow;
using QuixKit::Line;

struct KitLegendRowTest : ::testing::Test {
    KitLegendRowTest() { ensureTextApplication(); }
};

const Color swatch = Color::srgb(1, 0, 0);

double ceilHalf(double width)
{
    return std::ceil(width * 2) / 2;
}

// The columns (in points, at scale 2) that hold anything drawn, between
// `from` and `to`, leaving out the swatch's pure red.
std::optional<std::pair<double, double>> inkedSpan(const Image& image, double from, double to)
{
    std::optional<std::pair<double, double>> span;
    for (int x = static_cast<int>(from * 2); x < std::min(image.pixelsWide(), static_cast<int>(to * 2)); ++x)
        for (int y = 0; y < image.pixelsHigh(); ++y) {
            const Pixel p = image.pixelAt(x, y);
            if (p.alpha < 60 || (p.red > 200 && p.green < 40 && p.blue < 40))
                continue;
            const double left = x / 2.0;
            const double right = (x + 1) / 2.0;
            span = span ? std::make_pair(std::min(span->first, left), std::max(span->second, right))
                        : std::make_pair(left, right);
        }
    return span;
}

Image drawn(LegendRow& row, double width)
{
    row.setFrame(Rect(0, 0, width, row.heightForWidth(width)));
    return renderToImage(row, 2, Appearance::aqua());
}

TEST_F(KitLegendRowTest, HeightIsOneLineUnlessTheDetailWrapsBelowTheTitle)
{
    const double titleHeight = Line::lineHeight(Font::systemFont(11.5));
    const double oneLine = std::max(titleHeight,
        Line::lineHeight(Font::monospacedDigitSystemFont(11.5, FontWeight::Medium)));
    const Font detailFont = Font::systemFont(10.5, FontWeight::Medium);
    const std::string longDetail = "cache reads and writes of every model used in the last fourteen days";

    LegendRow plain(swatch, "Input", "12,400");
    EXPECT_EQ(plain.heightForWidth(300), oneLine);
    EXPECT_TRUE(plain.detailFitsInline(10));

    LegendRow shortDetail(swatch, "Input", "12,400", "41%", "cached");
    EXPECT_TRUE(shortDetail.detailFitsInline(300));
    EXPECT_EQ(shortDetail.heightForWidth(300), oneLine);

    LegendRow wrapped(swatch, "Input", "12,400", "41%", longDetail);
    const double width = 200;
    EXPECT_FALSE(wrapped.detailFitsInline(width));
    const std::size_t lines
        = QuixKit::wrappedLines(longDetail, detailFont, width - 17 - 8 - 7 - wrapped.trailingWidth()).size();
    EXPECT_GE(lines, 2u);
    EXPECT_EQ(wrapped.heightForWidth(width), titleHeight + 1 + static_cast<double>(lines) * Line::lineHeight(detailFont));

    // No width of its own; the height of its width, or of 300 before it has one.
    EXPECT_EQ(wrapped.intrinsicContentSize().width, noIntrinsicMetric);
    EXPECT_EQ(wrapped.intrinsicContentSize().height, wrapped.heightForWidth(300));
    wrapped.setFrame(Rect(0, 0, width, 10));
    EXPECT_EQ(wrapped.intrinsicContentSize().height, wrapped.heightForWidth(width));
}

TEST_F(KitLegendRowTest, TheDetailFitsInlineUpToTheLastHalfPoint)
{
    LegendRow row(swatch, "Output", "3,100", "12%", "streamed");
    EXPECT_EQ(row.trailingWidth(), ceilHalf(row.valueLine().width()) + 45);
    LegendRow noShare(swatch, "Output", "3,100");
    EXPECT_EQ(noShare.trailingWidth(), ceilHalf(noShare.valueLine().width()));

    const double needed
        = row.trailingWidth() + ceilHalf(row.titleLine().width()) + 17 + 7 + ceilHalf(row.detailLine().width()) + 8 + 7;
    EXPECT_TRUE(row.detailFitsInline(needed));
    EXPECT_FALSE(row.detailFitsInline(needed - 0.5));
}

TEST_F(KitLegendRowTest, LinesUseTheLegendsFonts)
{
    LegendRow row(swatch, "Input", "12,400", "41%", "cached");
    EXPECT_EQ(row.titleLine().font, Font::systemFont(11.5));
    EXPECT_EQ(row.valueLine().font, Font::monospacedDigitSystemFont(11.5, FontWeight::Medium));
    EXPECT_EQ(row.shareLine().font, Font::monospacedDigitSystemFont(10.5, FontWeight::Medium));
    EXPECT_EQ(row.detailLine().font, Font::systemFont(10.5, FontWeight::Medium));
    EXPECT_TRUE(row.isFlipped());
}

TEST_F(KitLegendRowTest, SpeaksTitleDetailValueAndShare)
{
    struct Case {
        std::optional<std::string> share;
        std::optional<std::string> detail;
        const char* label;
    };
    const Case cases[] = {
        { std::nullopt, std::nullopt, "Input, 12,400" },
        { std::nullopt, "cached", "Input, cached, 12,400" },
        { "41%", std::nullopt, "Input, 12,400, 41%" },
        { "41%", "cached", "Input, cached, 12,400, 41%" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LegendRow row(swatch, "Input", "12,400", c.share, c.detail);
        EXPECT_EQ(row.accessibility().role, AccessibilityRole::StaticText);
        EXPECT_TRUE(row.accessibility().isElement.value_or(false));
        EXPECT_EQ(row.accessibility().label, c.label);
    }
}

TEST_F(KitLegendRowTest, TheValueEndsAtTheRightEdgeOrBeforeTheShareColumn)
{
    const double width = 240;
    LegendRow plain(swatch, "Input", "12,400");
    const Image plainImage = drawn(plain, width);
    const auto value = inkedSpan(plainImage, width - 60, width);
    ASSERT_TRUE(value);
    EXPECT_NEAR(value->second, width, 1.5);

    LegendRow shared(swatch, "Input", "12,400", "41%");
    const Image sharedImage = drawn(shared, width);
    // The share ends at the right edge; the value 45 points left of it, and
    // nothing lies between the value and the share.
    const auto share = inkedSpan(sharedImage, width - 45, width);
    ASSERT_TRUE(share);
    EXPECT_NEAR(share->second, width, 1.5);
    const auto shiftedValue = inkedSpan(sharedImage, width - 45 - 60, width - 45 + 0.5);
    ASSERT_TRUE(shiftedValue);
    EXPECT_NEAR(shiftedValue->second, width - 45, 1.5);
    EXPECT_GT(share->first, width - 45 + 1);
}

TEST_F(KitLegendRowTest, AnEmptyTitleLeavesTheSwatchAndStartsTheDetailAt24)
{
    LegendRow row(swatch, "", "7", std::nullopt, "idle");
    const Image image = drawn(row, 200);
    // The swatch: pure red at its middle, on the baseline's square.
    const double b = LegendRow::baseline();
    const Pixel middle = image.pixelAt(static_cast<int>(5 * 2), static_cast<int>((b - 3.5) * 2));
    EXPECT_GT(middle.red, 200);
    EXPECT_LT(middle.green, 40);
    // Nothing from 10 to 24 points; the detail starts right after.
    EXPECT_FALSE(inkedSpan(image, 10, 24));
    const auto detail = inkedSpan(image, 24, 100);
    ASSERT_TRUE(detail);
    EXPECT_LT(detail->first, 26);
}

TEST_F(KitLegendRowTest, ALongDetailWrapsBelowTheTitleFrom17)
{
    LegendRow row(swatch, "Input", "12,400", std::nullopt,
        "cache reads and writes of every model used in the last fourteen days");
    const double width = 160;
    const Image image = drawn(row, width);
    const double titleHeight = Line::lineHeight(Font::systemFont(11.5));
    // Below the title line, the detail's lines start at x = 17.
    int leftmost = image.pixelsWide();
    for (int y = static_cast<int>((titleHeight + 1) * 2); y < image.pixelsHigh(); ++y)
        for (int x = 0; x < image.pixelsWide(); ++x)
            if (image.pixelAt(x, y).alpha > 60) {
                leftmost = std::min(leftmost, x);
                break;
            }
    EXPECT_GE(leftmost / 2.0, 17);
    EXPECT_LT(leftmost / 2.0, 19);
}

TEST_F(KitLegendRowTest, ALineSeriesHasAShortLineOnTheBaseline)
{
    LegendRow row(swatch, "Trend", "3", std::nullopt, std::nullopt, true);
    const Image image = drawn(row, 200);
    const double b = LegendRow::baseline();
    // Inside the 10 × 2 line; above it, nothing.
    const Pixel on = image.pixelAt(10, static_cast<int>(std::floor((b - 0.5) * 2)));
    EXPECT_GT(on.red, 200);
    EXPECT_GT(on.alpha, 200);
    const Pixel above = image.pixelAt(10, static_cast<int>(std::floor((b - 4) * 2)));
    EXPECT_LT(above.alpha, 20);
}

} // namespace
} // namespace quix::app
