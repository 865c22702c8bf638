#include "Platform/UI/SymbolImage.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/OffscreenRendering.h"
#include "Platform/UI/tests/PrintValues.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quix::app {
namespace {

class SymbolTest : public testing::Test {
protected:
    void SetUp() override { ensureTextApplication(); }
};

TEST_F(SymbolTest, EveryNameTheViewsUseHasAnIcon)
{
    std::ifstream list(QUIX_TEST_SYMBOL_NAMES_FILE);
    ASSERT_TRUE(list) << QUIX_TEST_SYMBOL_NAMES_FILE;
    int names = 0;
    for (std::string name; std::getline(list, name);) {
        if (name.empty() || name.front() == '#')
            continue;
        ++names;
        SCOPED_TRACE(name);
        EXPECT_TRUE(symbolIconName(name).has_value()) << "no icon is mapped to the symbol name " << name;
        if (QUIX_TEST_SYMBOL_ICONS_BUNDLED) {
            EXPECT_TRUE(SymbolImage::named(name).has_value()) << "the icon of " << name << " is not built in";
        }
    }
    EXPECT_GT(names, 0);
    // Icons no name maps stay out of the application.
    EXPECT_FALSE(QFile::exists(":/symbols/outline/air-balloon.svg"));
    if (QUIX_TEST_SYMBOL_ICONS_BUNDLED) {
        EXPECT_TRUE(QFile::exists(":/symbols/outline/chevron-right.svg"));
    }
}

TEST_F(SymbolTest, AnUnknownNameHasNoImage)
{
    EXPECT_FALSE(symbolIconName("not.a.symbol"));
    EXPECT_FALSE(SymbolImage::named("not.a.symbol"));
    EXPECT_FALSE(symbolIconName(""));
    EXPECT_EQ(symbolIconName("chevron.right"), "outline/chevron-right");
    EXPECT_EQ(symbolIconName("play.fill"), "filled/player-play");
}

TEST_F(SymbolTest, TheAlignmentRectIsTheGridLessItsPadding)
{
    if (!QUIX_TEST_SYMBOL_ICONS_BUNDLED)
        GTEST_SKIP() << "built without the icon set";
    struct Case {
        double pointSize;
        Size size;
        Rect alignment;
    };
    const Case cases[] = {
        { 20, { 24, 24 }, { 2, 2, 20, 20 } },
        { 11, { 13.2, 13.2 }, { 1.1, 1.1, 11, 11 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointSize);
        const auto symbol = SymbolImage::named("chevron.right", { c.pointSize, FontWeight::Medium });
        ASSERT_TRUE(symbol);
        EXPECT_NEAR(symbol->size().width, c.size.width, 1e-12);
        EXPECT_NEAR(symbol->size().height, c.size.height, 1e-12);
        EXPECT_NEAR(symbol->alignmentRect().origin.x, c.alignment.origin.x, 1e-12);
        EXPECT_NEAR(symbol->alignmentRect().origin.y, c.alignment.origin.y, 1e-12);
        EXPECT_NEAR(symbol->alignmentRect().size.width, c.alignment.size.width, 1e-12);
        EXPECT_NEAR(symbol->alignmentRect().size.height, c.alignment.size.height, 1e-12);
    }
}

TEST_F(SymbolTest, DrawsInThePaletteColourAtScaleTwo)
{
    if (!QUIX_TEST_SYMBOL_ICONS_BUNDLED)
        GTEST_SKIP() << "built without the icon set";
    // "minus" is one stroke from (5, 12) to (19, 12) of the grid. At 20
    // points a unit is a point; at scale 2, two pixels. The regular stroke
    // is 1.75 units: rows 22.25 to 25.75.
    const auto symbol = SymbolImage::named("minus", { 20, FontWeight::Regular });
    ASSERT_TRUE(symbol);
    const Color ink = Color::dynamic("ink", Color::srgb(0, 0, 0), Color::srgb(1, 0.5, 0));
    const Image image = renderImage({ 24, 24 }, 2, GraphicsContext::Orientation::Flipped,
        [&](GraphicsContext& context) { symbol->draw(context, { 0, 0, 24, 24 }, ink); }, Appearance::darkAqua());
    const Pixel orange { 255, 128, 0, 255 };
    const Pixel clear {};
    struct PixelCase {
        int x, y;
        Pixel expected;
    };
    const PixelCase cases[] = {
        { 24, 23, orange }, { 24, 24, orange }, { 12, 24, orange }, { 36, 24, orange },   // along the stroke
        { 24, 21, clear }, { 24, 27, clear },                                             // above and below it
        { 7, 24, clear }, { 40, 24, clear },                                              // beyond its round ends
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel (" << c.x << ", " << c.y << ")");
        EXPECT_EQ(image.pixelAt(c.x, c.y), c.expected);
    }
}

// The area drawn, in pixels: coverage summed.
double inkedArea(const Image& image)
{
    double area = 0;
    for (int y = 0; y < image.pixelsHigh(); ++y)
        for (int x = 0; x < image.pixelsWide(); ++x)
            area += image.pixelAt(x, y).alpha / 255.0;
    return area;
}

TEST_F(SymbolTest, HeavierWeightsDrawWiderStrokes)
{
    if (!QUIX_TEST_SYMBOL_ICONS_BUNDLED)
        GTEST_SKIP() << "built without the icon set";
    EXPECT_LT(symbolStrokeWidth(FontWeight::Light), symbolStrokeWidth(FontWeight::Regular));
    EXPECT_LT(symbolStrokeWidth(FontWeight::Regular), symbolStrokeWidth(FontWeight::Bold));
    const auto light = SymbolImage::named("minus", { 20, FontWeight::Light });
    const auto bold = SymbolImage::named("minus", { 20, FontWeight::Bold });
    ASSERT_TRUE(light && bold);
    const Color black = Color::black();
    // Strokes 1.5 and 2.5 units wide (3 and 5 pixels at scale 2), both 14
    // units long, with a round cap at each end.
    constexpr double pi = 3.141592653589793;
    const double lightArea = 28 * 3 + pi * 1.5 * 1.5;
    const double boldArea = 28 * 5 + pi * 2.5 * 2.5;
    EXPECT_NEAR(inkedArea(light->image(2, black)), lightArea, 0.02 * lightArea);
    EXPECT_NEAR(inkedArea(bold->image(2, black)), boldArea, 0.02 * boldArea);
}

TEST_F(SymbolTest, CrossingStrokesOfATranslucentColourDoNotDarken)
{
    if (!QUIX_TEST_SYMBOL_ICONS_BUNDLED)
        GTEST_SKIP() << "built without the icon set";
    // "plus" is two strokes crossing at the grid's centre.
    const auto plus = SymbolImage::named("plus", { 20, FontWeight::Regular });
    ASSERT_TRUE(plus);
    const Image image = plus->image(2, Color::srgb(0, 0, 1, 0.5));
    EXPECT_EQ(image.pixelAt(24, 24), image.pixelAt(14, 24));   // the crossing and an arm
    EXPECT_EQ(image.pixelAt(24, 24), (Pixel { 0, 0, 255, 128 }));
}

} // namespace
} // namespace quix::app
