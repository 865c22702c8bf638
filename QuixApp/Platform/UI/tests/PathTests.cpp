#include "Platform/UI/Path.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

// The four points of a 200 × 200 square at the same spot of each corner:
// `along` from the corner on the horizontal edge, `depth` inside.
std::vector<Point> atEachCorner(double along, double depth)
{
    return { { along, depth }, { 200 - along, depth }, { along, 200 - depth }, { 200 - along, 200 - depth } };
}

TEST(Path, RoundedRectCornerCurves)
{
    const Rect square(0, 0, 200, 200);
    const Path circular = Path::roundedRect(square, 40, CornerCurve::Circular);
    const Path continuous = Path::roundedRect(square, 40, CornerCurve::Continuous);
    struct Case {
        const char* name;
        double along;
        double depth;
        bool inCircular;
        bool inContinuous;
    };
    const Case cases[] = {
        { "the centre", 100, 100, true, true },
        { "the corner itself", 0.5, 0.5, false, false },
        { "the circle's centre", 40, 40, true, true },
        { "just inside the circle on the diagonal", 12.5, 12.5, true, true },
        { "just outside the circle on the diagonal", 11, 11, false, false },
        // Where the circular corner has met the straight edge, the
        // continuous one is still bending: 0.4 points deep at one radius.
        { "one radius along, 0.2 deep", 40, 0.2, true, false },
        { "one radius along, 0.6 deep", 40, 0.6, true, true },
        // It meets the edge only about 1.53 radii from the corner.
        { "1.2 radii along, 0.02 deep", 48, 0.02, true, false },
        { "1.6 radii along, 0.02 deep", 64, 0.02, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Point& p : atEachCorner(c.along, c.depth)) {
            SCOPED_TRACE(testing::PrintToString(p));
            for (FillRule rule : { FillRule::Winding, FillRule::EvenOdd }) {
                EXPECT_EQ(circular.contains(p, rule), c.inCircular);
                EXPECT_EQ(continuous.contains(p, rule), c.inContinuous);
            }
        }
    }
}

TEST(Path, TooLargeARadiusIsCutToWhatTheRectangleHolds)
{
    // 100 × 40: a circular corner of at most 20 makes a stadium.
    const Path stadium = Path::roundedRect(Rect(0, 0, 100, 40), 1000, CornerCurve::Circular);
    EXPECT_TRUE(stadium.contains({ 20, 20 }));
    EXPECT_TRUE(stadium.contains({ 20, 0.5 }));
    EXPECT_FALSE(stadium.contains({ 3, 3 }));
    EXPECT_TRUE(stadium.contains({ 0.5, 20 }));
    // A continuous corner keeps its shape and fits its longer reach in.
    const Path soft = Path::roundedRect(Rect(0, 0, 100, 40), 1000, CornerCurve::Continuous);
    EXPECT_TRUE(soft.contains({ 50, 20 }));
    EXPECT_TRUE(soft.contains({ 0.5, 20 }));
    EXPECT_FALSE(soft.contains({ 2, 2 }));
    EXPECT_EQ(soft.controlPointBounds(), Rect(0, 0, 100, 40));
    // No radius: a plain rectangle.
    EXPECT_TRUE(Path::roundedRect(Rect(0, 0, 10, 10), 0).contains({ 0.01, 0.01 }));
}

TEST(Path, WindingAndEvenOddDecideAboutOverlaps)
{
    // Two squares, one inside the other, drawn the same way round: winding
    // number 2 in the middle. The reversed inner square winds back to 0.
    Path sameWay;
    sameWay.addRect(Rect(0, 0, 30, 30));
    sameWay.addRect(Rect(10, 10, 10, 10));
    Path reversed;
    reversed.addRect(Rect(0, 0, 30, 30));
    reversed.moveTo({ 10, 10 });
    reversed.lineTo({ 10, 20 });
    reversed.lineTo({ 20, 20 });
    reversed.lineTo({ 20, 10 });
    reversed.close();

    struct Case {
        const char* name;
        const Path& path;
        FillRule rule;
        bool middle;
        bool ring;
    };
    const Case cases[] = {
        { "same way, winding: filled", sameWay, FillRule::Winding, true, true },
        { "same way, even-odd: hole", sameWay, FillRule::EvenOdd, false, true },
        { "reversed, winding: hole", reversed, FillRule::Winding, false, true },
        { "reversed, even-odd: hole", reversed, FillRule::EvenOdd, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path.contains({ 15, 15 }, c.rule), c.middle);
        EXPECT_EQ(c.path.contains({ 5, 15 }, c.rule), c.ring);
        EXPECT_FALSE(c.path.contains({ 35, 15 }, c.rule));
    }
}

TEST(Path, OpenSubpathsCountAsClosedAndTransformsMoveEveryPoint)
{
    Path triangle;
    triangle.moveTo({ 0, 0 });
    triangle.lineTo({ 10, 0 });
    triangle.lineTo({ 0, 10 });
    EXPECT_TRUE(triangle.contains({ 2, 2 }));
    EXPECT_FALSE(triangle.contains({ 8, 8 }));

    const Path moved = triangle.transformed(AffineTransform::translation(100, 0).scaledBy(2, 2));
    EXPECT_TRUE(moved.contains({ 104, 4 }));
    EXPECT_FALSE(moved.contains({ 2, 2 }));
    EXPECT_EQ(moved.controlPointBounds(), Rect(100, 0, 20, 20));

    EXPECT_TRUE(Path().isEmpty());
    EXPECT_FALSE(Path().contains({ 0, 0 }));
    EXPECT_TRUE(Path::ellipse(Rect(0, 0, 20, 10)).contains({ 10, 5 }));
    EXPECT_FALSE(Path::ellipse(Rect(0, 0, 20, 10)).contains({ 1, 1 }));
}

} // namespace
} // namespace quix::app
