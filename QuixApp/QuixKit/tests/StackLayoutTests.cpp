#include "QuixKit/StackLayout.h"

#include "Platform/UI/View.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quix::app {
namespace {

using StackLayout::Item;
using StackLayout::Sizing;

constexpr double infinity = std::numeric_limits<double>::infinity();

// An item that takes what it is offered between `least` and `natural`.
Item stretchy(double least, double natural, double priority = 0, double height = 20)
{
    return { nullptr, Sizing::clamped(least, natural, [height](double) { return height; }, priority) };
}

Item fixed(double width, double height = 20, double priority = 0)
{
    return { nullptr, Sizing::fixed(width, height, priority) };
}

TEST(StackLayout, GapsFollowTheSpacingAndSpareSpacersWhenNegative)
{
    struct Case {
        const char* name;
        std::vector<Item> items;
        double spacing;
        std::vector<double> expected;
    };
    const Case cases[] = {
        { "none", {}, 8, {} },
        { "one", { fixed(10) }, 8, {} },
        { "positive spacing everywhere", { fixed(10), Item::spacer(), fixed(10) }, 8, { 8, 8 } },
        { "negative: none beside a spacer", { fixed(10), Item::spacer(), fixed(10) }, StackLayout::defaultSpacing,
            { 0, 0 } },
        { "negative between items", { fixed(10), fixed(10) }, StackLayout::defaultSpacing, { 8 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StackLayout::gaps(c.items, c.spacing), c.expected);
    }
}

TEST(StackLayout, MeasureWidthsSharesByPriorityThenSpacers)
{
    struct Case {
        const char* name;
        std::vector<Item> items;
        double spacing;
        double available;
        std::vector<double> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { "no items", {}, 0, 100, {} },
        { "one item gets the whole width, its rule decides", { stretchy(0, 70) }, 0, 100, { 70 } },
        { "the less stretchable is served first and leaves the rest",
            { stretchy(0, 10), stretchy(0, 100) }, 0, 60, { 10, 50 } },
        { "ties keep item order", { stretchy(0, 100), stretchy(0, 100) }, 0, 60, { 30, 30 } },
        { "a lower priority waits, its minimum reserved",
            { fixed(40), stretchy(10, 200, -1), fixed(30) }, 0, 150, { 40, 80, 30 } },
        { "the lower priority gets no more than its natural width",
            { fixed(40), stretchy(0, 50, -1), fixed(30) }, 0, 300, { 40, 50, 30 } },
        { "spacers share what is left over their minimums",
            { fixed(20), Item::spacer(8), fixed(20), Item::spacer(0) }, 0, 78, { 20, 23, 20, 15 } },
        { "gaps come off first", { stretchy(0, 500), stretchy(0, 500) }, 10, 110, { 50, 50 } },
        { "infinite width: natural widths, spacers their minimum",
            { stretchy(5, 70), Item::spacer(6), fixed(30) }, 0, infinity, { 70, 6, 30 } },
        { "NaN width counts as infinite", { stretchy(5, 70), Item::spacer(6) }, 0, nan, { 70, 6 } },
        { "nothing to share: least widths and spacer minimums",
            { stretchy(5, 70), Item::spacer(6), fixed(30) }, 0, 0, { 5, 6, 30 } },
        { "negative width is no width", { stretchy(5, 70), Item::spacer(6) }, 0, -50, { 5, 6 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto widths = StackLayout::measureWidths(c.items, c.spacing, c.available);
        ASSERT_EQ(widths.size(), c.expected.size());
        for (std::size_t i = 0; i < widths.size(); ++i)
            EXPECT_DOUBLE_EQ(widths[i], c.expected[i]) << "item " << i;
    }
}

TEST(StackLayout, SharesAreServedInStretchOrder)
{
    // Rules that record the share they were offered.
    std::vector<double> offered;
    auto recording = [&](double natural) {
        Sizing sizing { [&offered, natural](double w) {
                           if (w > 0 && std::isfinite(w))
                               offered.push_back(w);
                           return std::min(w, natural);
                       },
            [](double) { return 10.0; } };
        return Item { nullptr, sizing };
    };
    const std::vector<Item> items { recording(100), recording(10) };
    const auto widths = StackLayout::measureWidths(items, 0, 60);
    EXPECT_EQ(offered, (std::vector<double> { 30, 50 }));
    EXPECT_EQ(widths, (std::vector<double> { 50, 10 }));
}

TEST(StackLayout, UsedWidthAndHeights)
{
    const std::vector<Item> none;
    EXPECT_EQ(StackLayout::usedWidth(none, 8, 100), 0);
    EXPECT_EQ(StackLayout::rowHeight(none, 8, 100), 0);
    EXPECT_EQ(StackLayout::baselineRowHeight(none, 8, 100), 0);
    EXPECT_TRUE(StackLayout::layout(none, 8, Rect(0, 0, 100, 20), 2).empty());

    const std::vector<Item> row { fixed(30, 12), stretchy(0, 80, 0, 18), fixed(20, 30) };
    EXPECT_DOUBLE_EQ(StackLayout::usedWidth(row, 8, infinity), 30 + 80 + 20 + 16);
    EXPECT_DOUBLE_EQ(StackLayout::usedWidth(row, 8, 100), 30 + 34 + 20 + 16);
    EXPECT_EQ(StackLayout::heights(row, { 30, 40 }), (std::vector<double> { 12, 18 }));
    EXPECT_DOUBLE_EQ(StackLayout::rowHeight(row, 8, 100), 30);
}

TEST(StackLayout, BaselineRowHeightHangsItemsOnTheDeepestBaseline)
{
    Item text = fixed(40, 16);
    text.sizing.baseline = [](double) { return 12.0; };
    Item big = fixed(40, 24);
    big.sizing.baseline = [](double) { return 19.0; };
    const Item plain = fixed(10, 10); // no baseline: its height stands in
    // Shared baseline 19: text 19 − 12 + 16 = 23, big 24, plain 19 − 10 + 10 = 19.
    EXPECT_DOUBLE_EQ(StackLayout::baselineRowHeight({ text, big, plain }, 0, 200), 24);
    Item deep = fixed(40, 16);
    deep.sizing.baseline = [](double) { return 4.0; };
    EXPECT_DOUBLE_EQ(StackLayout::baselineRowHeight({ big, deep }, 0, 200), 19 - 4 + 16);
}

TEST(StackLayout, LayoutCentresOnDevicePixelsAndPlacesNestedRows)
{
    auto first = std::make_shared<View>();
    auto inner = std::make_shared<View>();
    auto last = std::make_shared<View>();
    const std::vector<Item> row {
        { first, Sizing::fixed(20.3, 10.5) },
        Item::spacer(0),
        Item::group({ fixed(5), { inner, Sizing::fixed(15, 7) } }, 4),
        { last, Sizing::fixed(30, 21) },
    };
    const auto frames = StackLayout::layout(row, StackLayout::defaultSpacing, Rect(10.3, 5, 200, 30), 2);
    ASSERT_EQ(frames.size(), 4U);
    // x 10.3 lands on 10.5; y centres (30 − 10.5) / 2 = 9.75 below 5: 14.75
    // is half a pixel, rounded away from zero to 15.
    EXPECT_EQ(first->frame(), Rect(10.5, 15, 20.3, 10.5));
    EXPECT_EQ(frames[0], first->frame());
    // The group is 5 + 4 + 15 = 24 wide; the spacer takes what is left:
    // 200 − 20.3 − 24 − 30 − 8 (the one gap not beside the spacer).
    const double spacer = 200 - 20.3 - 24 - 30 - 8;
    EXPECT_NEAR(frames[1].width(), spacer, 1e-9);
    const double groupX = 10.3 + 20.3 + spacer;
    EXPECT_EQ(frames[2].minX(), std::round(groupX * 2) / 2);
    EXPECT_DOUBLE_EQ(frames[2].width(), 24);
    // The nested row sits in the group's frame, centred in its height.
    EXPECT_DOUBLE_EQ(inner->frame().minX(), std::round((frames[2].minX() + 5 + 4) * 2) / 2);
    EXPECT_DOUBLE_EQ(inner->frame().height(), 7);
    EXPECT_DOUBLE_EQ(last->frame().minX(), std::round((groupX + 24 + 8) * 2) / 2);
    EXPECT_DOUBLE_EQ(last->frame().minY(), 9.5);
}

TEST(StackLayout, OriginsRoundToTheNearestPixelHalvesAway)
{
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = { { 10.3, 10.5 }, { 10.2, 10 }, { 10.25, 10.5 }, { -10.25, -10.5 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto view = std::make_shared<View>();
        StackLayout::layout({ { view, Sizing::fixed(10, 10) } }, 0, Rect(c.x, 0, 50, 10), 2);
        EXPECT_DOUBLE_EQ(view->frame().minX(), c.expected);
    }
}

TEST(StackLayout, BaselineLayoutHangsFromTheTop)
{
    auto small = std::make_shared<View>();
    auto big = std::make_shared<View>();
    Item a { small, Sizing::fixed(20, 14) };
    a.sizing.baseline = [](double) { return 11.0; };
    Item b { big, Sizing::fixed(30, 24) };
    b.sizing.baseline = [](double) { return 18.5; };
    StackLayout::layoutOnBaseline({ a, b }, 6, Rect(0, 100, 200, 999), 2);
    EXPECT_EQ(small->frame(), Rect(0, 107.5, 20, 14));
    EXPECT_EQ(big->frame(), Rect(26, 100, 30, 24));
}

TEST(StackLayout, IntrinsicSizingReadsTheView)
{
    class Sized : public View {
    public:
        [[nodiscard]] Size intrinsicContentSize() const override { return { 42, 17 }; }
    };
    auto view = std::make_shared<Sized>();
    const Sizing sizing = Sizing::intrinsic(view, 2);
    EXPECT_DOUBLE_EQ(sizing.width(5), 42);
    EXPECT_DOUBLE_EQ(sizing.height(5), 17);
    EXPECT_DOUBLE_EQ(sizing.priority, 2);
    EXPECT_FALSE(sizing.baseline);
}

} // namespace
} // namespace quix::app
