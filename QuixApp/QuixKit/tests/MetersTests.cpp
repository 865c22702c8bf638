#include "QuixKit/Palette.h"
#include "QuixKit/Ring.h"
#include "QuixKit/SegmentedBar.h"
#include "QuixKit/ShareBar.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/SymbolImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quix::app {
namespace {

using QuixKit::BarSegment;
using QuixKit::Ring;
using QuixKit::SegmentedBar;
using QuixKit::ShareBar;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

ColorComponents shown(const std::optional<Color>& color)
{
    return color.value_or(Color::clear()).resolved(Appearance::aqua());
}

TEST(KitShareBar, FillsItsShareOfTheWidth)
{
    struct Case {
        double fraction;
        double width;
    };
    const Case cases[] = { { 0.25, 50 }, { 1.4, 200 }, { -0.2, 0 }, { 0, 0 }, { 1, 200 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        ShareBar bar(QuixKit::success(), c.fraction);
        bar.setAppearance(Appearance::aqua());
        bar.setFrame({ 0, 0, 200, 6 });
        bar.layout();
        EXPECT_EQ(bar.track().frame(), (Rect { 0, 0, 200, 6 }));
        EXPECT_EQ(bar.bar().frame(), (Rect { 0, 0, c.width, 6 }));
        EXPECT_DOUBLE_EQ(bar.track().cornerRadius(), 3);
        EXPECT_DOUBLE_EQ(bar.bar().cornerRadius(), 3);
        EXPECT_EQ(shown(bar.track().backgroundColor()), rgba(0x000000, 0.075));
        EXPECT_EQ(shown(bar.bar().backgroundColor()), rgba(0x3D8A57, 1));
    }
}

TEST(KitShareBar, ChangesMarkLayoutAndFollowTheAppearance)
{
    ShareBar bar(QuixKit::info(), 0.5);
    EXPECT_EQ(bar.accessibility().isElement, std::optional<bool>(false));
    EXPECT_EQ(bar.intrinsicContentSize(), (Size { noIntrinsicMetric, noIntrinsicMetric }));
    bar.setFrame({ 0, 0, 100, 4 });
    bar.setAppearance(Appearance::aqua());
    bar.layout();
    bar.setNeedsLayout(false);
    bar.setFraction(0.75);
    EXPECT_TRUE(bar.needsLayout());
    bar.setNeedsLayout(false);
    bar.setTone(QuixKit::danger());
    EXPECT_TRUE(bar.needsLayout());
    bar.setNeedsLayout(false);
    bar.setAppearance(Appearance::darkAqua());
    EXPECT_TRUE(bar.needsLayout());
    bar.layout();
    EXPECT_EQ(bar.bar().frame().width(), 75);
    EXPECT_EQ(shown(bar.bar().backgroundColor()), rgba(0xEA7C7C, 1));
    EXPECT_EQ(shown(bar.track().backgroundColor()), rgba(0xFFFFFF, 0.09));
}

TEST(KitRing, ArcRunsClockwiseFromTheTopToItsFraction)
{
    Ring ring(QuixKit::info(), false, 0, 24, 3);
    EXPECT_EQ(ring.intrinsicContentSize(), (Size { 24, 24 }));
    EXPECT_EQ(ring.frame(), (Rect { 0, 0, 24, 24 }));
    EXPECT_FALSE(ring.layer()->masksToBounds());
    EXPECT_EQ(ring.arc().lineCap(), LineCap::Round);
    EXPECT_DOUBLE_EQ(ring.arc().lineWidth(), 3);
    EXPECT_DOUBLE_EQ(ring.track().lineWidth(), 3);
    EXPECT_FALSE(ring.arc().fillColor().has_value());
    EXPECT_EQ(ring.accessibility().isElement, std::optional<bool>(false));
    ring.setAppearance(Appearance::aqua());
    ring.layout();
    EXPECT_DOUBLE_EQ(ring.arc().strokeEnd(), 0);
    ASSERT_TRUE(ring.arc().path().has_value());
    // From 12 o'clock, first towards 3 o'clock (y grows downwards).
    const auto& elements = ring.arc().path()->elements();
    ASSERT_GE(elements.size(), 2U);
    EXPECT_EQ(elements[0].points[0], (Point { 12, 0 }));
    EXPECT_EQ(elements[1].points[2], (Point { 24, 12 }));
    EXPECT_TRUE(ring.track().path()->contains({ 12, 12 }));
    EXPECT_EQ(shown(ring.arc().strokeColor()), rgba(0x4A6FC7, 1));
    EXPECT_EQ(shown(ring.track().strokeColor()), rgba(0x000000, 0.075));

    // On screen once, so that the change eases from what it shows.
    (void)renderToImage(ring, 1, Appearance::aqua());
    ring.setFraction(1);
    EXPECT_TRUE(ring.needsLayout());
    ring.layout();
    EXPECT_DOUBLE_EQ(ring.arc().strokeEnd(), 1);
    // The change eases in.
    EXPECT_NE(ring.arc().animation("strokeEnd"), nullptr);
    ring.setFraction(7);
    ring.layout();
    EXPECT_DOUBLE_EQ(ring.arc().strokeEnd(), 1);
}

TEST(KitRing, ContextRingsAreTintedByFullness)
{
    struct Case {
        std::optional<double> fraction;
        ColorComponents arc;
        double strokeEnd;
    };
    const Case cases[] = {
        { 0.5, rgba(0x984709, 1), 0.5 },
        { 0.79, rgba(0x984709, 1), 0.79 },
        { 0.8, rgba(0xA8781C, 1), 0.8 },
        { 0.95, rgba(0xC03A3A, 1), 0.95 },
        { 1.3, rgba(0xC03A3A, 1), 1 },
        { std::nullopt, rgba(0x984709, 1), 0 },
        { std::numeric_limits<double>::quiet_NaN(), rgba(0x984709, 1), 0 },
        { std::numeric_limits<double>::infinity(), rgba(0x984709, 1), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction.value_or(-1));
        const auto ring = QuixKit::contextRing(c.fraction, 14);
        EXPECT_TRUE(ring->contextTint());
        ring->setAppearance(Appearance::aqua());
        ring->layout();
        EXPECT_EQ(shown(ring->arc().strokeColor()), c.arc);
        EXPECT_DOUBLE_EQ(ring->arc().strokeEnd(), c.strokeEnd);
        EXPECT_EQ(shown(ring->track().strokeColor()), rgba(0x000000, 0.12));
    }
    EXPECT_DOUBLE_EQ(QuixKit::contextRing(0.2, 16)->lineWidth(), 2);
    EXPECT_DOUBLE_EQ(QuixKit::contextRing(0.2, 18)->lineWidth(), 2.5);
}

TEST(KitRing, LargeContextRingsMarkTheirCentre)
{
    if (!SymbolImage::named("square.stack.3d.up", { 9, FontWeight::Medium }))
        GTEST_SKIP() << "the icon set is not bundled in this build";
    // Ink in the middle third, away from the ring's stroke.
    const auto centreInk = [](Ring& ring) {
        const Rect b = ring.bounds();
        ring.setAppearance(Appearance::aqua());
        ring.layout();
        const Image image = renderToImage(ring, 2, Appearance::aqua());
        int inked = 0;
        for (int y = static_cast<int>(b.height() * 2 / 3); y < static_cast<int>(b.height() * 4 / 3); ++y) {
            for (int x = static_cast<int>(b.width() * 2 / 3); x < static_cast<int>(b.width() * 4 / 3); ++x)
                inked += image.pixelAt(x, y).alpha != 0 ? 1 : 0;
        }
        return inked;
    };
    EXPECT_GT(centreInk(*QuixKit::contextRing(0.5, 24)), 0);
    EXPECT_EQ(centreInk(*QuixKit::contextRing(0.5, 16)), 0);
    Ring plain(QuixKit::info(), false, 0.5, 24, 2.5);
    EXPECT_EQ(centreInk(plain), 0);
}

TEST(KitSegmentedBar, SegmentsShareTheWidthWithAMinimumEach)
{
    const auto none = [](const std::string&) { return Color::black(); };
    EXPECT_TRUE(SegmentedBar({ { "a", 0 }, { "b", 0 } }, 12, none).segmentWidths(200).empty());
    EXPECT_TRUE(SegmentedBar({ { "a", 1 } }, 12, none).segmentWidths(0).empty());
    EXPECT_TRUE(SegmentedBar({}, 12, none).segmentWidths(200).empty());

    SegmentedBar bar({ { "input", 0.5 }, { "cached", 0.001 }, { "skipped", 0 }, { "output", 0.499 } }, 12, none);
    const std::vector<double> widths = bar.segmentWidths(200);
    ASSERT_EQ(widths.size(), 3U);
    // 196 points after two gaps; the tiny one takes 3, the rest 193.
    EXPECT_DOUBLE_EQ(widths[1], 3);
    EXPECT_NEAR(widths[0], 193 * 0.5 / 0.999, 1e-9);
    EXPECT_NEAR(widths[2], 193 * 0.499 / 0.999, 1e-9);
    EXPECT_EQ(bar.intrinsicContentSize(), (Size { noIntrinsicMetric, 12 }));
    EXPECT_EQ(bar.accessibility().isElement, std::optional<bool>(false));
}

TEST(KitSegmentedBar, DrawsSegmentsInOrderInTheCallersColours)
{
    const auto colour = [](const std::string& id) {
        if (id == "red")
            return Color::srgb(1, 0, 0);
        if (id == "green")
            return Color::srgb(0, 1, 0);
        return Color::srgb(0, 0, 1);
    };
    SegmentedBar bar({ { "red", 0.25 }, { "green", 0.25 }, { "blue", 0.5 } }, 12, colour);
    bar.setFrame({ 0, 0, 104, 12 });
    const Image image = renderToImage(bar, 1, Appearance::aqua());
    // 100 points after the gaps: 25, gap, 25, gap, 50.
    EXPECT_EQ(image.pixelAt(12, 6), (Pixel { 255, 0, 0, 255 }));
    EXPECT_EQ(image.pixelAt(25, 6).alpha, 0);
    EXPECT_EQ(image.pixelAt(40, 6), (Pixel { 0, 255, 0, 255 }));
    EXPECT_EQ(image.pixelAt(80, 6), (Pixel { 0, 0, 255, 255 }));
    // The ends are rounded off.
    EXPECT_EQ(image.pixelAt(0, 0).alpha, 0);
    EXPECT_EQ(image.pixelAt(103, 11).alpha, 0);
}

} // namespace
} // namespace quix::app
