#include "QuixKit/BackToBottomPill.h"
#include "QuixKit/Buttons.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quix::app {
namespace {

using QuixKit::BackToBottomPill;

ColorComponents hex(std::uint32_t rgb, double alpha = 1)
{
    return { ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha };
}

void expectNear(const std::optional<Color>& color, const ColorComponents& expected)
{
    ASSERT_TRUE(color.has_value());
    const ColorComponents c = color->resolved(Appearance::aqua());
    EXPECT_NEAR(c.red, expected.red, 1e-6);
    EXPECT_NEAR(c.green, expected.green, 1e-6);
    EXPECT_NEAR(c.blue, expected.blue, 1e-6);
    EXPECT_NEAR(c.alpha, expected.alpha, 1e-6);
}

// Whether the glyph drawn over `fill` is in `ink`: the pixel that differs
// most from the fill is the fill blended towards the ink by one and the same
// amount in every channel (the glyph's edges are smoothed, so few pixels are
// the ink itself).
bool drawnIn(const Image& image, const ColorComponents& fill, const ColorComponents& ink)
{
    Pixel strongest;
    double farthest = 0;
    for (int y = 0; y < image.pixelsHigh(); ++y)
        for (int x = 0; x < image.pixelsWide(); ++x) {
            const Pixel p = image.pixelAt(x, y);
            if (p.alpha < 250)
                continue;
            const double d = std::abs(p.red - fill.red * 255) + std::abs(p.green - fill.green * 255)
                + std::abs(p.blue - fill.blue * 255);
            if (d > farthest) {
                farthest = d;
                strongest = p;
            }
        }
    if (farthest < 60)
        return false;
    const double channels[3][3] = { { strongest.red / 255.0, fill.red, ink.red },
        { strongest.green / 255.0, fill.green, ink.green }, { strongest.blue / 255.0, fill.blue, ink.blue } };
    double least = 2;
    double most = -1;
    for (const auto& c : channels) {
        if (std::abs(c[2] - c[1]) < 0.08)
            continue;
        const double t = (c[0] - c[1]) / (c[2] - c[1]);
        least = std::min(least, t);
        most = std::max(most, t);
    }
    return most - least < 0.1 && least > 0.3;
}

TEST(BackToBottomPill, IsARoundButtonThatJumpsToTheLatestMessage)
{
    auto content = std::make_shared<View>(Rect(0, 0, 100, 100));
    int presses = 0;
    auto pill = std::make_shared<BackToBottomPill>([&] { ++presses; });
    content->addSubview(pill);
    pill->layout();
    EXPECT_EQ(pill->frame(), Rect(0, 0, 34, 34));
    EXPECT_EQ(pill->intrinsicContentSize(), (Size { 34, 34 }));
    EXPECT_FALSE(pill->pressScales);
    EXPECT_TRUE(pill->circularCorners);
    EXPECT_EQ(pill->toolTip(), "Jump to the latest message");
    EXPECT_EQ(pill->accessibility().label, "Jump to the latest message");
    EXPECT_EQ(pill->accessibility().identifier, "backToBottom");
    EXPECT_EQ(pill->accessibility().role, AccessibilityRole::Button);

    // Round: the corner of its square is not the button.
    EXPECT_EQ(content->hitTest({ 1, 1 }), content.get());
    EXPECT_EQ(content->hitTest({ 17, 17 }), pill.get());

    EventRouter router(*content);
    router.send(Event::mouse(EventType::LeftMouseDown, { 17, 17 }));
    EXPECT_EQ(pill->face().transform(), AffineTransform::identity());
    router.send(Event::mouse(EventType::LeftMouseUp, { 17, 17 }));
    EXPECT_EQ(presses, 1);
}

TEST(BackToBottomPill, LayerColoursPerAppearanceAndHover)
{
    struct Case {
        const char* name;
        Appearance appearance;
        bool hovering;
        ColorComponents fill;
        ColorComponents stroke;
    };
    const Case cases[] = {
        { "light at rest", Appearance::aqua(), false, hex(0xFFFFFF), hex(0x000000, 0.14) },
        { "light hovered", Appearance::aqua(), true, hex(0xFFFFFF), hex(0x6E6A61, 0.45) },
        { "dark at rest", Appearance::darkAqua(), false, hex(0x2E2925), hex(0xFFFFFF, 0.16) },
        { "dark hovered", Appearance::darkAqua(), true, hex(0x2E2925), hex(0xA9A59B, 0.45) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pill = std::make_shared<BackToBottomPill>(nullptr);
        pill->setAppearance(c.appearance);
        pill->setHovering(c.hovering);
        pill->layout();
        expectNear(pill->fill().backgroundColor(), c.fill);
        expectNear(pill->stroke().borderColor(), c.stroke);
        EXPECT_DOUBLE_EQ(pill->shadowLayer().shadowOpacity(), 0.22);
        EXPECT_DOUBLE_EQ(pill->shadowLayer().shadowRadius(), 12);
        EXPECT_EQ(pill->shadowLayer().shadowOffset(), (Size { 0, 4 }));
    }
}

TEST(BackToBottomPill, TheArrowTakesTheHoverInk)
{
    struct Case {
        const char* name;
        Appearance appearance;
        ColorComponents fill;
        ColorComponents ink;
        ColorComponents hoverInk;
    };
    const Case cases[] = {
        { "light", Appearance::aqua(), hex(0xFFFFFF), hex(0x1D1B17), hex(0x984709) },
        { "dark", Appearance::darkAqua(), hex(0x2E2925), hex(0xECEAE4), hex(0xF0A052) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pill = std::make_shared<BackToBottomPill>(nullptr);
        pill->setAppearance(c.appearance);
        pill->layout();
        const Image rest = renderToImage(*pill, 2, c.appearance);
        EXPECT_TRUE(drawnIn(rest, c.fill, c.ink));
        EXPECT_FALSE(drawnIn(rest, c.fill, c.hoverInk));

        pill->setHovering(true);
        EXPECT_TRUE(pill->content().needsDisplay());
        pill->layout();
        const Image hovered = renderToImage(*pill, 2, c.appearance);
        EXPECT_TRUE(drawnIn(hovered, c.fill, c.hoverInk));
        EXPECT_FALSE(drawnIn(hovered, c.fill, c.ink));
    }
}

} // namespace
} // namespace quix::app
