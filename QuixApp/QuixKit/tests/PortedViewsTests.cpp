#include "QuixKit/FillView.h"
#include "QuixKit/MenuHostView.h"
#include "QuixKit/Palette.h"
#include "QuixKit/PortedSpinner.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/View.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

TEST(FillView, FillsWithTheColourOfItsAppearance)
{
    struct Case {
        const char* name;
        Appearance appearance;
        ColorComponents expected;
    };
    // The hairline colour: black at 7% in light, white at 9% in dark.
    const Case cases[] = {
        { "light", Appearance::aqua(), { 0, 0, 0, 0.07 } },
        { "dark", Appearance::darkAqua(), { 1, 1, 1, 0.09 } },
    };
    FillView fill(QuixKit::hairline());
    fill.setFrame(Rect(0, 0, 40, 1));
    EXPECT_TRUE(fill.isFlipped());
    EXPECT_TRUE(fill.wantsUpdateLayer());
    ASSERT_NE(fill.layer(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawn: nothing waits for display until the appearance changes.
        static_cast<void>(renderToImage(fill, 2));
        ASSERT_FALSE(fill.needsDisplay());
        fill.setAppearance(c.appearance);
        EXPECT_TRUE(fill.needsDisplay());
        fill.updateLayer();
        ASSERT_TRUE(fill.layer()->backgroundColor().has_value());
        const ColorComponents shown = fill.layer()->backgroundColor()->resolved(Appearance::aqua());
        EXPECT_NEAR(shown.red, c.expected.red, 1e-6);
        EXPECT_NEAR(shown.green, c.expected.green, 1e-6);
        EXPECT_NEAR(shown.blue, c.expected.blue, 1e-6);
        EXPECT_NEAR(shown.alpha, c.expected.alpha, 1e-6);
    }
}

TEST(FillView, AHairlineLetsClicksThroughAFillDoesNot)
{
    auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto fill = std::make_shared<FillView>(Color::black());
    auto hairline = std::make_shared<HairlineView>(Color::black());
    fill->setFrame(Rect(0, 0, 100, 50));
    hairline->setFrame(Rect(0, 50, 100, 1));
    parent->addSubview(fill);
    parent->addSubview(hairline);
    EXPECT_EQ(hairline->hitTest({ 10, 50.5 }), nullptr);
    EXPECT_EQ(parent->hitTest({ 10, 50.5 }), parent.get());
    EXPECT_EQ(parent->hitTest({ 10, 20 }), fill.get());
}

TEST(PortedSpinner, IsASquareOfItsSideTurning)
{
    auto spinner = portedSpinner(14, 1.5);
    EXPECT_EQ(spinner->frame(), Rect(0, 0, 14, 14));
    EXPECT_EQ(spinner->intrinsicContentSize(), (Size { 14, 14 }));
    EXPECT_TRUE(spinner->turning());
    EXPECT_DOUBLE_EQ(spinner->lineWidth(), 1.5);
}

TEST(MenuHostView, BuildsItsContextMenuFromTheEntriesOfTheMoment)
{
    MenuHostView host(Rect(0, 0, 100, 40));
    EXPECT_TRUE(host.isFlipped());
    const Event click = Event::mouse(EventType::RightMouseDown, { 10, 10 });
    EXPECT_EQ(host.menuForEvent(click), nullptr);

    std::vector<QuixKit::MenuEntry> entries;
    int asked = 0;
    host.entries = [&] {
        ++asked;
        return entries;
    };
    EXPECT_EQ(host.menuForEvent(click), nullptr);
    EXPECT_EQ(asked, 1);

    QuixKit::MenuItem copy;
    copy.title = "Copy";
    entries = { { QuixKit::MenuSeparator {} }, { copy } };
    const auto menu = host.menuForEvent(click);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->numberOfItems(), 1U);
    EXPECT_EQ(menu->itemAt(0).title(), "Copy");
    EXPECT_EQ(asked, 2);
}

} // namespace
} // namespace quix::app
