#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/OffscreenRendering.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numbers>

namespace quix::app {
namespace {

using Orientation = GraphicsContext::Orientation;

constexpr Pixel clear { 0, 0, 0, 0 };
constexpr Pixel red { 255, 0, 0, 255 };
constexpr Pixel blue { 0, 0, 255, 255 };
constexpr Pixel green { 0, 255, 0, 255 };
constexpr Pixel black { 0, 0, 0, 255 };
constexpr Pixel white { 255, 255, 255, 255 };

const Color redColor = Color::srgb(1, 0, 0);
const Color blueColor = Color::srgb(0, 0, 1);
const Color greenColor = Color::srgb(0, 1, 0);

// Checks pixels given as (column, row from the top) at scale 2.
struct PixelCase {
    int x;
    int y;
    Pixel expected;
};

void expectPixels(const Image& image, std::initializer_list<PixelCase> cases)
{
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel (" << c.x << ", " << c.y << ")");
        EXPECT_EQ(image.pixelAt(c.x, c.y), c.expected);
    }
}

bool near(const Pixel& actual, const Pixel& expected, int tolerance)
{
    return std::abs(actual.red - expected.red) <= tolerance && std::abs(actual.green - expected.green) <= tolerance
        && std::abs(actual.blue - expected.blue) <= tolerance && std::abs(actual.alpha - expected.alpha) <= tolerance;
}

TEST(OffscreenRendering, ImageHasSizeTimesScalePixelsAndStartsTransparent)
{
    const Image image = renderImage({ 20, 10 }, 2, Orientation::Unflipped, [](GraphicsContext& context) {
        EXPECT_EQ(GraphicsContext::current(), &context);
        EXPECT_DOUBLE_EQ(context.backingScale(), 2);
        EXPECT_FALSE(context.isFlipped());
    });
    EXPECT_EQ(GraphicsContext::current(), nullptr);
    EXPECT_EQ(image.pixelsWide(), 40);
    EXPECT_EQ(image.pixelsHigh(), 20);
    EXPECT_EQ(image.size(), Size(20, 10));
    EXPECT_EQ(image.scale(), 2);
    expectPixels(image, { { 0, 0, clear }, { 39, 19, clear }, { 40, 0, clear }, { -1, 0, clear } });
    EXPECT_TRUE(renderImage({ 0, 10 }, 2, Orientation::Flipped, [](GraphicsContext&) { FAIL(); }).isEmpty());
}

TEST(OffscreenRendering, UnflippedAndFlippedPutTheOriginAtOppositeCorners)
{
    auto drawCornerSquare = [](GraphicsContext& context) {
        context.setFillColor(redColor);
        context.fillRect(Rect(0, 0, 5, 2.5));
    };
    const Image unflipped = renderImage({ 20, 10 }, 2, Orientation::Unflipped, drawCornerSquare);
    const Image flipped = renderImage({ 20, 10 }, 2, Orientation::Flipped, drawCornerSquare);
    // 5 × 2.5 points: 10 × 5 pixels, at the bottom-left or at the top-left.
    expectPixels(unflipped, { { 0, 19, red }, { 9, 15, red }, { 10, 19, clear }, { 0, 14, clear }, { 0, 0, clear } });
    expectPixels(flipped, { { 0, 0, red }, { 9, 4, red }, { 10, 0, clear }, { 0, 5, clear }, { 0, 19, clear } });
    EXPECT_EQ(unflipped.pixelAtPoint({ 1, 1 }, Image::Orientation::Unflipped), red);
    EXPECT_EQ(flipped.pixelAtPoint({ 1, 1 }, Image::Orientation::Flipped), red);
}

TEST(OffscreenRendering, ASmallSceneAtScaleTwo)
{
    // A 20 × 20 point scene, unflipped: a blue background, a red card with
    // circular corners of 2 points, a one-point green rule along x = 15
    // (half a point each side), and a square clipped by an even-odd ring.
    const Image image = renderImage({ 20, 20 }, 2, Orientation::Unflipped, [](GraphicsContext& context) {
        context.setFillColor(blueColor);
        context.fillRect(Rect(0, 0, 20, 20));

        context.setFillColor(redColor);
        context.fill(Path::roundedRect(Rect(1, 1, 12, 8), 2));

        context.setStrokeColor(greenColor);
        context.setLineWidth(1);
        Path rule;
        rule.moveTo({ 15, 0 });
        rule.lineTo({ 15, 20 });
        context.stroke(rule);

        context.save();
        Path ring;
        ring.addRect(Rect(1, 11, 8, 8));
        ring.addRect(Rect(3, 13, 4, 4));
        context.clip(ring, FillRule::EvenOdd);
        context.setFillColor(Color::black());
        context.fillRect(Rect(0, 10, 20, 10));
        context.restore();

        // The restore brought back the unclipped state and the red fill.
        context.fillRect(Rect(18, 18, 2, 2));
    });
    // Device rows count from the top: point y maps to row (20 − y) × 2.
    expectPixels(image, {
        { 0, 39, blue },     // outside the card
        { 2, 37, blue },     // the card's rounded bottom-left corner leaves its very corner out
        { 12, 30, red },     // inside the card
        { 25, 30, red },     // its right edge at x = 13: the last pixel column inside is 25
        { 26, 30, blue },
        { 28, 10, blue },    // just left of the rule
        { 29, 10, green },   // the rule covers x 14.5 … 15.5: columns 29 and 30
        { 30, 10, green },
        { 31, 10, blue },
        { 3, 3, black },     // in the ring
        { 10, 10, blue },    // its hole (x 3 … 7, y 13 … 17)
        { 16, 3, black },
        { 20, 10, blue },    // outside the ring: clipped away
        { 37, 2, red },      // drawn after the restore: no clip
        { 37, 0, red },
    });
    // Every edge above lies on a half point: no pixel there is a blend.
    EXPECT_EQ(image.pixelAt(24, 29), red);
    EXPECT_EQ(image.pixelAt(2, 26), red);    // the left edge where it is straight (y 3 … 7)
    EXPECT_EQ(image.pixelAt(2, 22), blue);   // and above that, the top-left corner leaves its corner out
}

TEST(OffscreenRendering, AHalfPixelEdgeIsBlendedAndAlphaMultiplies)
{
    const Image image = renderImage({ 4, 4 }, 2, Orientation::Flipped, [](GraphicsContext& context) {
        context.setFillColor(Color::black());
        context.fillRect(Rect(0, 0, 4, 4));
        context.setFillColor(Color::white(1));
        context.fillRect(Rect(0, 0, 0.25, 1));   // half of column 0
        context.setAlpha(0.5);
        context.fillRect(Rect(2, 0, 2, 1));      // half-strength white over black
    });
    EXPECT_TRUE(near(image.pixelAt(0, 0), { 128, 128, 128, 255 }, 2)) << testing::PrintToString(image.pixelAt(0, 0));
    EXPECT_EQ(image.pixelAt(1, 0), black);
    EXPECT_TRUE(near(image.pixelAt(5, 0), { 128, 128, 128, 255 }, 1)) << testing::PrintToString(image.pixelAt(5, 0));
}

TEST(OffscreenRendering, TransformsDashesAndCaps)
{
    const Image image = renderImage({ 20, 10 }, 2, Orientation::Flipped, [](GraphicsContext& context) {
        context.save();
        context.translate(10, 0);
        context.scale(2, 2);
        EXPECT_EQ(context.transform(), (AffineTransform { 2, 0, 0, 2, 10, 0 }));
        context.setFillColor(redColor);
        context.fillRect(Rect(0, 0, 1, 1));   // covers x 10 … 12, y 0 … 2
        context.restore();
        EXPECT_TRUE(context.transform().isIdentity());

        // A dashed line at y = 5, 1 point thick: 2 on, 2 off, from x = 0.
        context.setStrokeColor(blueColor);
        context.setLineWidth(1);
        context.setLineDash(0, { 2, 2 });
        Path line;
        line.moveTo({ 0, 5 });
        line.lineTo({ 8, 5 });
        context.stroke(line);

        // A square-capped solid line ends half its width beyond its end.
        context.setLineDash(0, {});
        context.setLineCap(LineCap::Square);
        context.setStrokeColor(greenColor);
        Path capped;
        capped.moveTo({ 12, 8 });
        capped.lineTo({ 16, 8 });
        context.stroke(capped);
    });
    expectPixels(image, {
        { 20, 0, red }, { 23, 3, red }, { 24, 0, clear }, { 19, 0, clear }, { 20, 4, clear },
        { 1, 10, blue }, { 3, 10, blue }, { 4, 10, clear }, { 7, 10, clear }, { 8, 10, blue },
        { 23, 16, green }, { 32, 16, green }, { 22, 16, clear }, { 33, 16, clear },
    });
}

TEST(OffscreenRendering, SourceAtopTintsOnlyWhatIsThere)
{
    // A glyph-like red disc on nothing, then a blue fill over the whole
    // square with source-atop: the disc turns blue, its surroundings stay
    // transparent; save and restore bring back source-over.
    const Image image = renderImage({ 10, 10 }, 2, Orientation::Flipped, [](GraphicsContext& context) {
        context.setFillColor(redColor);
        context.fill(Path::ellipse(Rect(0, 0, 10, 10)));
        context.save();
        context.setCompositingOperation(CompositingOperation::SourceAtop);
        EXPECT_EQ(context.compositingOperation(), CompositingOperation::SourceAtop);
        context.setFillColor(blueColor);
        context.fillRect(Rect(0, 0, 10, 10));
        context.restore();
        EXPECT_EQ(context.compositingOperation(), CompositingOperation::SourceOver);
        context.setFillColor(greenColor);
        context.fillRect(Rect(0, 0, 1, 1));
    });
    expectPixels(image, { { 10, 10, blue }, { 10, 2, blue }, { 17, 10, blue }, { 19, 19, clear }, { 0, 0, green }, { 1, 1, green } });
}

TEST(OffscreenRendering, LinearGradientRunsBetweenItsPointsAndPadsBeyond)
{
    const Image image = renderImage({ 20, 2 }, 2, Orientation::Flipped, [](GraphicsContext& context) {
        context.fillLinearGradient(Path::rect(Rect(0, 0, 20, 2)), { { 0, Color::black() }, { 1, Color::white(1) } },
            { 5, 0 }, { 15, 0 });
    });
    expectPixels(image, { { 0, 0, black }, { 9, 1, black }, { 30, 0, white }, { 39, 3, white } });
    const Pixel middle = image.pixelAt(20, 0);   // x 10 … 10.5: just past half way
    EXPECT_TRUE(near(middle, { 131, 131, 131, 255 }, 3)) << testing::PrintToString(middle);
}

TEST(OffscreenRendering, ImagesDrawUprightInBothOrientations)
{
    // A 2 × 2 point image: red on top, blue below.
    const Image tile = renderImage({ 2, 2 }, 2, Orientation::Flipped, [](GraphicsContext& context) {
        context.setFillColor(redColor);
        context.fillRect(Rect(0, 0, 2, 1));
        context.setFillColor(blueColor);
        context.fillRect(Rect(0, 1, 2, 1));
    });
    // Drawn pixel for pixel at (0, 0): the top half of the image in the
    // flipped context, the bottom half in the unflipped one.
    const Image flipped = renderImage({ 4, 4 }, 2, Orientation::Flipped, [&](GraphicsContext& context) {
        context.drawImage(tile, Rect(0, 0, 2, 2));
    });
    expectPixels(flipped, { { 0, 0, red }, { 3, 1, red }, { 0, 2, blue }, { 3, 3, blue }, { 4, 0, clear }, { 0, 4, clear } });
    const Image unflipped = renderImage({ 4, 4 }, 2, Orientation::Unflipped, [&](GraphicsContext& context) {
        context.drawImage(tile, Rect(0, 0, 2, 2));
    });
    expectPixels(unflipped, { { 0, 4, red }, { 3, 5, red }, { 0, 6, blue }, { 3, 7, blue }, { 0, 3, clear } });
    // Half strength over nothing: the same colour at half alpha.
    const Image faded = renderImage({ 2, 2 }, 2, Orientation::Flipped, [&](GraphicsContext& context) {
        context.drawImage(tile, Rect(0, 0, 2, 2), 0.5);
    });
    EXPECT_TRUE(near(faded.pixelAt(0, 0), { 255, 0, 0, 128 }, 1)) << testing::PrintToString(faded.pixelAt(0, 0));
}

TEST(OffscreenRendering, ColoursResolveUnderTheRenderingAppearance)
{
    const Color background = Color::dynamic("background", Color::fromHex(0xF6F1EA), Color::fromHex(0x1E1B18));
    auto draw = [&](GraphicsContext& context) {
        context.setFillColor(background);
        context.fillRect(Rect(0, 0, 1, 1));
    };
    const Image light = renderImage({ 1, 1 }, 2, Orientation::Flipped, draw, Appearance::aqua());
    const Image dark = renderImage({ 1, 1 }, 2, Orientation::Flipped, draw, Appearance::darkAqua());
    EXPECT_EQ(light.pixelAt(1, 1), (Pixel { 0xF6, 0xF1, 0xEA, 255 }));
    EXPECT_EQ(dark.pixelAt(1, 1), (Pixel { 0x1E, 0x1B, 0x18, 255 }));
}

} // namespace
} // namespace quix::app
