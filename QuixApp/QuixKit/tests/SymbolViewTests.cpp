// Symbols are drawn like text: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/SymbolView.h"

#include "Platform/UI/Appearance.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/View.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quix::app {
namespace {

using QuixKit::Symbol;
using QuixKit::SymbolView;

class FlippedView : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
};

class KitSymbolViewTest : public testing::Test {
protected:
    KitSymbolViewTest() { ensureTextApplication(); }
};

TEST_F(KitSymbolViewTest, IsSizedByItsSymbol)
{
    SymbolView view({ "magnifyingglass", 11, FontWeight::Medium }, Color::black());
    EXPECT_TRUE(view.isFlipped());
    EXPECT_EQ(view.frame(), Rect {});
    const auto image = SymbolImage::named("magnifyingglass", { 11, FontWeight::Medium });
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(view.intrinsicContentSize(), image->size());
    EXPECT_EQ(view.intrinsicContentSize(), Size(11 * 1.2, 11 * 1.2));
    // A name without an icon still takes a square of its point size.
    const Symbol unknown { "no.such.symbol", 11, FontWeight::Medium };
    EXPECT_EQ(unknown.size(), Size(11, 11));
}

TEST_F(KitSymbolViewTest, ClicksReachTheViewBehind)
{
    const auto behind = std::make_shared<FlippedView>(Rect(0, 0, 100, 40));
    const auto symbol = std::make_shared<SymbolView>(Symbol { "magnifyingglass", 16 }, Color::black());
    symbol->setFrame({ 10, 10, 20, 20 });
    behind->addSubview(symbol);
    EXPECT_EQ(symbol->hitTest({ 15, 15 }), nullptr);
    EXPECT_EQ(behind->hitTest({ 15, 15 }), behind.get());
}

// The box holding inked pixels of an image, in pixels, and whether every
// inked pixel has exactly `red`, `green`, `blue`.
struct Ink {
    int left { 1 << 20 }, top { 1 << 20 }, right { -1 }, bottom { -1 };
    bool onlyColour { true };
};

Ink inkOf(const Image& image, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    Ink ink;
    for (int y = 0; y < image.pixelsHigh(); ++y) {
        for (int x = 0; x < image.pixelsWide(); ++x) {
            const Pixel p = image.pixelAt(x, y);
            if (p.alpha == 0)
                continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            if (p.red != red || p.green != green || p.blue != blue)
                ink.onlyColour = false;
        }
    }
    return ink;
}

TEST_F(KitSymbolViewTest, DrawsItsSymbolInItsColourCentred)
{
    SymbolView view({ "checkmark.square.fill", 16 }, Color::fromHex(0xFF0000));
    ASSERT_TRUE(SymbolImage::named("checkmark.square.fill").has_value());
    view.setFrame({ 0, 0, 40, 40 });
    const Ink red = inkOf(renderToImage(view, 2, Appearance::aqua()), 255, 0, 0);
    ASSERT_GE(red.right, 0) << "nothing drawn";
    EXPECT_TRUE(red.onlyColour);
    // Centred: as much room on the left as on the right, above as below
    // (within a pixel).
    EXPECT_NEAR(red.left, 80 - 1 - red.right, 1);
    EXPECT_NEAR(red.top, 80 - 1 - red.bottom, 1);

    // A new colour shows at the next drawing.
    view.color = Color::fromHex(0x0000FF);
    const Ink blue = inkOf(renderToImage(view, 2, Appearance::aqua()), 0, 0, 255);
    EXPECT_TRUE(blue.onlyColour);
    EXPECT_EQ(blue.left, red.left);
}

} // namespace
} // namespace quix::app
