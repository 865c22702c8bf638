// Chips measure their text: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/Chip.h"

#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quix::app {
namespace {

using QuixKit::Chip;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

class KitChipTest : public testing::Test {
protected:
    KitChipTest() { ensureTextApplication(); }

    static double textWidth(const std::string& text, double scale)
    {
        const QuixKit::Line line { text, Font::systemFont(11.5), QuixKit::ink() };
        return std::ceil(line.width() * scale) / scale;
    }
};

TEST_F(KitChipTest, WithoutRemoveIsItsTextPlusPadding)
{
    Chip chip("Claude", std::nullopt);
    EXPECT_EQ(chip.removeButton(), nullptr);
    const double scale = chip.backingScaleFactor();
    const double lineHeight = Font::systemFont(11.5).lineHeight();
    ASSERT_GT(textWidth("Claude", scale), 20);
    EXPECT_EQ(chip.main().contentSize(), (Size { textWidth("Claude", scale), lineHeight }));
    EXPECT_EQ(chip.intrinsicContentSize(), (Size { textWidth("Claude", scale) + 20, lineHeight + 10 }));
    EXPECT_EQ(chip.toolTip(), "Claude");
    EXPECT_EQ(chip.main().accessibility().label, "Claude");
    EXPECT_FALSE(chip.main().pressScales);
    EXPECT_TRUE(chip.isFlipped());
}

TEST_F(KitChipTest, AnIconReservesItsWidthAndGapEvenWhenUnknown)
{
    Chip unknown("Pinned", std::string("no.such.symbol"));
    const double scale = unknown.backingScaleFactor();
    const double lineHeight = Font::systemFont(11.5).lineHeight();
    EXPECT_EQ(unknown.main().contentSize(), (Size { textWidth("Pinned", scale) + 10 + 5, std::max(lineHeight, 10.0) }));

    Chip pinned("Pinned", std::string("pin"));
    const std::optional<SymbolImage> pin = SymbolImage::named("pin", { 10, FontWeight::Semibold });
    if (!pin)
        GTEST_SKIP() << "the icon set is not bundled in this build";
    const double iconWidth = pin->alignmentRect().width();
    EXPECT_NEAR(pinned.main().contentSize().width, textWidth("Pinned", scale) + iconWidth + 5, 1e-9);
}

TEST_F(KitChipTest, ARemovableChipHasItsRemoveButtonAtTheRight)
{
    int removed = 0;
    Chip chip("Last 7 days", std::nullopt, std::string("Filters the chart"), {}, [&] { ++removed; });
    ASSERT_NE(chip.removeButton(), nullptr);
    Chip::RemoveButton& remove = *chip.removeButton();
    EXPECT_EQ(remove.toolTip(), "Remove");
    EXPECT_EQ(remove.accessibility().label, "Remove Last 7 days");
    EXPECT_EQ(chip.toolTip(), "Filters the chart");
    EXPECT_DOUBLE_EQ(remove.disabledOpacity, 0.5);
    EXPECT_FALSE(remove.pressScales);

    const Size glyph = remove.intrinsicContentSize();
    const double extra = SymbolImage::named("xmark", { 9, FontWeight::Bold }) ? glyph.width + 6 : 15;
    EXPECT_DOUBLE_EQ(chip.intrinsicContentSize().width, chip.main().contentSize().width + extra + 20);

    const Size size = chip.intrinsicContentSize();
    chip.setFrame({ 0, 0, size.width, size.height });
    chip.layout();
    EXPECT_EQ(chip.main().frame(), (Rect { { 10, 5 }, chip.main().contentSize() }));
    EXPECT_EQ(remove.frame(),
        (Rect { chip.main().frame().maxX() + 6, (size.height - glyph.height) / 2, glyph.width, glyph.height }));

    EXPECT_TRUE(remove.accessibility().press());
    EXPECT_EQ(removed, 1);
    remove.setEnabled(false);
    EXPECT_DOUBLE_EQ(remove.face().opacity(), 0.5);
    chip.main().setEnabled(false);
    EXPECT_DOUBLE_EQ(chip.main().face().opacity(), 0.4);
}

TEST_F(KitChipTest, WithoutAPressActionPressingDoesNothingButShowsThePointer)
{
    Chip chip("Claude", std::nullopt);
    EXPECT_TRUE(chip.main().accessibility().press());
    chip.setFrame({ 0, 0, 80, 24 });
    chip.layout();
    chip.main().resetCursorRects();
    ASSERT_EQ(chip.main().cursorRects().size(), 1U);
    EXPECT_EQ(chip.main().cursorRects()[0].cursor, Cursor::PointingHand);
}

TEST_F(KitChipTest, PaintsACapsuleWithAnOutlineHalfAPointOutside)
{
    Chip chip("Claude", std::nullopt);
    chip.setAppearance(Appearance::aqua());
    chip.setFrame({ 0, 0, 80, 24 });
    chip.layout();
    EXPECT_EQ(chip.capsule().frame(), (Rect { 0, 0, 80, 24 }));
    EXPECT_DOUBLE_EQ(chip.capsule().cornerRadius(), 12);
    EXPECT_EQ(chip.outline().frame(), (Rect { -0.5, -0.5, 81, 25 }));
    EXPECT_DOUBLE_EQ(chip.outline().cornerRadius(), 12.5);
    EXPECT_DOUBLE_EQ(chip.outline().borderWidth(), 1);
    EXPECT_FALSE(chip.layer()->masksToBounds());
    EXPECT_EQ(chip.capsule().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFCF9F5, 1));
    EXPECT_EQ(chip.outline().borderColor().resolved(Appearance::aqua()), rgba(0x000000, 0.12));
    // The buttons paint no face of their own.
    EXPECT_EQ(chip.main().fill().backgroundColor()->resolved(Appearance::aqua()), (ColorComponents {}));

    chip.setAppearance(Appearance::darkAqua());
    EXPECT_TRUE(chip.needsLayout());
    chip.layout();
    EXPECT_EQ(chip.capsule().backgroundColor()->resolved(Appearance::aqua()), rgba(0x26221E, 1));
    EXPECT_EQ(chip.outline().borderColor().resolved(Appearance::aqua()), rgba(0xFFFFFF, 0.16));

    // The text shows over the capsule.
    chip.setAppearance(Appearance::aqua());
    chip.layout();
    chip.layoutSubtreeIfNeeded();
    const Image image = renderToImage(chip, 2, Appearance::aqua());
    int darkest = 255;
    for (int y = 0; y < image.pixelsHigh(); ++y) {
        for (int x = 20; x < 100; ++x)
            darkest = std::min<int>(darkest, image.pixelAt(x, y).red);
    }
    EXPECT_LT(darkest, 0x60);
}

} // namespace
} // namespace quix::app
