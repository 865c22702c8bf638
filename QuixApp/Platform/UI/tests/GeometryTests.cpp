#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quix::app {
namespace {

void expectRect(const Rect& actual, const Rect& expected)
{
    EXPECT_DOUBLE_EQ(actual.origin.x, expected.origin.x);
    EXPECT_DOUBLE_EQ(actual.origin.y, expected.origin.y);
    EXPECT_DOUBLE_EQ(actual.size.width, expected.size.width);
    EXPECT_DOUBLE_EQ(actual.size.height, expected.size.height);
}

TEST(Rect, EdgesOfANegativeSizeCountFromTheOtherSide)
{
    const Rect r(10, 20, -4, -6);
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.minY(), 14);
    EXPECT_EQ(r.maxY(), 20);
    EXPECT_EQ(r.standardized(), Rect(6, 14, 4, 6));
}

TEST(Rect, ContainsIsHalfOpen)
{
    const Rect r(0, 0, 10, 10);
    EXPECT_TRUE(r.contains({ 0, 0 }));
    EXPECT_TRUE(r.contains({ 9.999, 9.999 }));
    EXPECT_FALSE(r.contains({ 10, 5 }));
    EXPECT_FALSE(r.contains({ 5, 10 }));
    EXPECT_FALSE(Rect(0, 0, 0, 10).contains({ 0, 0 }));
}

TEST(Rect, IntersectionUnionAndInsets)
{
    const Rect a(0, 0, 10, 10);
    const Rect b(5, 5, 10, 10);
    EXPECT_EQ(a.intersection(b), Rect(5, 5, 5, 5));
    EXPECT_EQ(a.intersection(Rect(10, 0, 5, 5)), Rect());   // abutting: no shared area
    EXPECT_FALSE(a.intersects(Rect(10, 0, 5, 5)));
    EXPECT_EQ(a.united(b), Rect(0, 0, 15, 15));
    EXPECT_EQ(a.united(Rect(100, 100, 0, 0)), a);
    EXPECT_EQ(a.insetBy(2, 1), Rect(2, 1, 6, 8));
    // Top inset 3, bottom 1: the upper edge is maxY when unflipped, minY when flipped.
    const EdgeInsets insets { 3, 2, 1, 0 };
    EXPECT_EQ(a.inset(insets, false), Rect(2, 1, 8, 6));
    EXPECT_EQ(a.inset(insets, true), Rect(2, 3, 8, 6));
}

TEST(CoordinateSpace, ConvertsPointsAndRectsForEachPairOfOrientations)
{
    // A 100 × 40 view at (10, 20) of its superview, bounds origin (5, 0).
    struct Case {
        const char* name;
        bool viewFlipped;
        bool superviewFlipped;
        Point inView;
        Point inSuperview;
        Rect rectInView;
        Rect rectInSuperview;
    };
    const Case cases[] = {
        { "both unflipped: kept from the bottom", false, false, { 5, 0 }, { 10, 20 }, { 15, 5, 20, 10 }, { 20, 25, 20, 10 } },
        { "both flipped: kept from the top", true, true, { 5, 0 }, { 10, 20 }, { 15, 5, 20, 10 }, { 20, 25, 20, 10 } },
        { "flipped in unflipped: y measured from the frame's top", true, false, { 5, 0 }, { 10, 60 }, { 15, 5, 20, 10 }, { 20, 45, 20, 10 } },
        { "unflipped in flipped: y measured from the frame's bottom", false, true, { 5, 0 }, { 10, 60 }, { 15, 5, 20, 10 }, { 20, 45, 20, 10 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CoordinateSpace view { Rect(10, 20, 100, 40), Rect(5, 0, 100, 40), c.viewFlipped };
        EXPECT_EQ(convertPointToSuperview(c.inView, view, c.superviewFlipped), c.inSuperview);
        EXPECT_EQ(convertPointFromSuperview(c.inSuperview, view, c.superviewFlipped), c.inView);
        expectRect(convertRectToSuperview(c.rectInView, view, c.superviewFlipped), c.rectInSuperview);
        expectRect(convertRectFromSuperview(c.rectInSuperview, view, c.superviewFlipped), c.rectInView);
    }
}

TEST(CoordinateSpace, ABoundsSizeOtherThanTheFrameScales)
{
    // Bounds half the frame's size: everything inside draws twice as large.
    const CoordinateSpace view { Rect(0, 0, 100, 100), Rect(0, 0, 50, 50), true };
    EXPECT_EQ(convertPointToSuperview({ 10, 10 }, view, false), Point(20, 80));
    EXPECT_EQ(convertPointFromSuperview({ 20, 80 }, view, false), Point(10, 10));
    // A zero-size bounds does not divide by zero.
    const CoordinateSpace empty { Rect(0, 0, 10, 10), Rect(0, 0, 0, 0), false };
    EXPECT_EQ(convertPointToSuperview({ 1, 1 }, empty, false), Point(1, 1));
}

TEST(Flipping, MirrorsInsideAHeight)
{
    EXPECT_EQ(flippedPoint({ 3, 10 }, 40), Point(3, 30));
    EXPECT_EQ(flippedRect(Rect(0, 10, 5, 20), 40), Rect(0, 10, 5, 20));
    EXPECT_EQ(flippedRect(Rect(0, 0, 5, 20), 40), Rect(0, 20, 5, 20));
    EXPECT_EQ(flippedRect(flippedRect(Rect(1, 2, 3, 4), 50), 50), Rect(1, 2, 3, 4));
}

TEST(BackingAlignment, RoundsEdgesToHalfPointsAtScaleTwo)
{
    struct Case {
        const char* name;
        Rect rect;
        BackingAlignment alignment;
        Rect expected;
    };
    const Case cases[] = {
        { "already on the grid", { 1.5, 2, 3, 4.5 }, BackingAlignment::Nearest, { 1.5, 2, 3, 4.5 } },
        { "nearest: each edge to its nearest half point", { 0.2, 0.3, 10.2, 10.2 }, BackingAlignment::Nearest, { 0, 0.5, 10.5, 10 } },
        { "nearest: a quarter rounds up", { 0.25, 0.75, 1, 1 }, BackingAlignment::Nearest, { 0.5, 1, 1, 1 } },
        { "nearest: negative quarters round up too", { -0.25, -0.75, 1, 1 }, BackingAlignment::Nearest, { 0, -0.5, 1, 1 } },
        { "outward covers the rectangle", { 0.2, 0.3, 10.2, 10.2 }, BackingAlignment::Outward, { 0, 0, 10.5, 10.5 } },
        { "inward stays inside", { 0.2, 0.3, 10.2, 10.2 }, BackingAlignment::Inward, { 0.5, 0.5, 9.5, 10 } },
        { "outward ignores a rounding error below a thousandth pixel", { 0.1 + 0.2, 0, 1.2, 1 }, BackingAlignment::Outward, { 0, 0, 1.5, 1 } },
        { "inward of a sliver is empty, not negative", { 0.1, 0.1, 0.2, 0.2 }, BackingAlignment::Inward, { 0.5, 0.5, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(backingAlignedRect(c.rect, 2, c.alignment), c.expected);
    }
    EXPECT_DOUBLE_EQ(backingAligned(10.24, 2), 10);
    EXPECT_DOUBLE_EQ(backingAligned(10.25, 2), 10.5);
    EXPECT_DOUBLE_EQ(backingAligned(10.25, 1), 10);
}

TEST(AffineTransform, ConcatenationOrderAndInverse)
{
    // Scale then translate: the translation is not scaled.
    const AffineTransform scaleThenMove = AffineTransform::scale(2, 3).concatenating(AffineTransform::translation(10, 20));
    EXPECT_EQ(scaleThenMove.apply(Point { 1, 1 }), Point(12, 23));
    // translatedBy prepends: the step happens in the scaled space.
    const AffineTransform scaledMove = AffineTransform::scale(2, 3).translatedBy(10, 20);
    EXPECT_EQ(scaledMove.apply(Point { 1, 1 }), Point(22, 63));

    const AffineTransform rotation = AffineTransform::rotation(std::numbers::pi / 2);
    const Point turned = rotation.apply(Point { 1, 0 });
    EXPECT_NEAR(turned.x, 0, 1e-12);
    EXPECT_NEAR(turned.y, 1, 1e-12);

    const auto inverse = scaleThenMove.inverted();
    ASSERT_TRUE(inverse);
    const Point back = inverse->apply(Point { 12, 23 });
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    EXPECT_FALSE(AffineTransform::scale(0, 1).inverted());

    expectRect(rotation.apply(Rect(0, 0, 2, 1)), Rect(-1, 0, 1, 2));
}

} // namespace
} // namespace quix::app
