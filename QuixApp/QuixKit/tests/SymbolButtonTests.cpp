#include "QuixKit/SymbolButton.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/View.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quix::app {
namespace {

using QuixKit::Symbol;
using QuixKit::SymbolButton;

const Symbol check { "checkmark.square.fill", 14, FontWeight::Medium };

bool anyInk(const Image& image)
{
    for (int y = 0; y < image.pixelsHigh(); ++y)
        for (int x = 0; x < image.pixelsWide(); ++x)
            if (image.pixelAt(x, y).alpha > 0)
                return true;
    return false;
}

TEST(SymbolButton, ShowsOnlyItsSymbolAndIsPressedAnywhereInItsBounds)
{
    auto content = std::make_shared<View>(Rect(0, 0, 100, 100));
    int presses = 0;
    auto button = std::make_shared<SymbolButton>(check, Color::black(), Size { 18, 18 }, "Stage", [&] { ++presses; });
    content->addSubview(button);
    button->layout();
    EXPECT_EQ(button->frame(), Rect(0, 0, 18, 18));
    EXPECT_EQ(button->intrinsicContentSize(), (Size { 18, 18 }));
    EXPECT_EQ(button->accessibility().label, "Stage");
    EXPECT_EQ(button->accessibility().role, AccessibilityRole::Button);
    // Square: the corner counts.
    EXPECT_EQ(content->hitTest({ 0.5, 0.5 }), button.get());

    EventRouter router(*content);
    router.send(Event::mouse(EventType::LeftMouseDown, { 1, 1 }));
    EXPECT_EQ(button->face().transform(), AffineTransform::identity());
    router.send(Event::mouse(EventType::LeftMouseUp, { 1, 1 }));
    EXPECT_EQ(presses, 1);
}

TEST(SymbolButton, NoFillOrOutlineInAnyStateAndHalfOpacityDisabled)
{
    auto button = std::make_shared<SymbolButton>(check, Color::black(), Size { 18, 18 }, "Stage");
    button->setAppearance(Appearance::aqua());
    struct Case {
        const char* name;
        bool hovering;
        bool enabled;
        double opacity;
    };
    const Case cases[] = {
        { "at rest", false, true, 1 },
        { "hovered", true, true, 1 },
        { "disabled and hovered", true, false, 0.5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        button->setEnabled(c.enabled);
        button->setHovering(c.hovering);
        button->layout();
        const auto clear = [](const std::optional<Color>& color) {
            return !color || color->resolved(Appearance::aqua()).alpha == 0;
        };
        EXPECT_TRUE(clear(button->fill().backgroundColor()));
        EXPECT_TRUE(clear(button->stroke().borderColor()));
        EXPECT_TRUE(clear(button->shade().backgroundColor()));
        EXPECT_DOUBLE_EQ(button->face().opacity(), c.opacity);
    }
}

TEST(SymbolButton, TheGlyphIsCentredByItsOutlineOnDevicePixels)
{
    const std::optional<SymbolImage> image = SymbolImage::named(check.name, { check.size, check.weight });
    ASSERT_TRUE(image.has_value());
    const Rect glyph = image->alignmentRect();
    const Size whole = image->size();
    const Rect rect(0, 0, 18, 18);
    const std::optional<Rect> where = SymbolButton::symbolRect(check, rect, 2);
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->size, whole);
    // The outline's corner lands on a device pixel, its centre within half
    // a pixel of the rectangle's.
    const double left = where->minX() + glyph.minX();
    const double top = where->minY() + (whole.height - glyph.maxY());
    EXPECT_DOUBLE_EQ(left * 2, std::round(left * 2));
    EXPECT_DOUBLE_EQ(top * 2, std::round(top * 2));
    EXPECT_LE(std::abs(left + glyph.width() / 2 - 9), 0.25);
    EXPECT_LE(std::abs(top + glyph.height() / 2 - 9), 0.25);

    EXPECT_FALSE(SymbolButton::symbolRect({ "no.such.symbol.anywhere", 14, FontWeight::Medium }, rect, 2));
}

TEST(SymbolButton, AnUnknownSymbolDrawsNothingButKeepsItsSizeAndLabel)
{
    auto known = std::make_shared<SymbolButton>(check, Color::black(), Size { 18, 18 }, "Stage");
    known->setAppearance(Appearance::aqua());
    known->layout();
    EXPECT_TRUE(anyInk(renderToImage(*known, 2)));

    auto unknown = std::make_shared<SymbolButton>(Symbol { "no.such.symbol.anywhere", 14, FontWeight::Medium },
        Color::black(), Size { 18, 18 }, "Stage");
    unknown->setAppearance(Appearance::aqua());
    unknown->layout();
    EXPECT_FALSE(anyInk(renderToImage(*unknown, 2)));
    EXPECT_EQ(unknown->intrinsicContentSize(), (Size { 18, 18 }));
    EXPECT_EQ(unknown->accessibility().label, "Stage");

    // A new symbol redraws; the same one again does not.
    static_cast<void>(renderToImage(*known, 2));
    ASSERT_FALSE(known->content().needsDisplay());
    known->setSymbol(check);
    EXPECT_FALSE(known->content().needsDisplay());
    known->setSymbol({ "square", 14, FontWeight::Medium });
    EXPECT_TRUE(known->content().needsDisplay());
}

} // namespace
} // namespace quix::app
