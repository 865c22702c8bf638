#include "QuixKit/Buttons.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

using Style = QuixKit::Button::Style;

Color light(const Color& color)
{
    return Appearance(Appearance::Name::Aqua).performAsCurrentDrawingAppearance(
        [&] { return QuixKit::resolvedForLayer(color); });
}

std::optional<ColorComponents> components(const std::optional<Color>& color)
{
    if (!color)
        return std::nullopt;
    return color->resolved(Appearance(Appearance::Name::Aqua));
}

TEST(QuixKitButton, FontAndPaddingByStyleAndCompactness)
{
    struct Case {
        Style style;
        bool compact;
        double size;
        FontWeight weight;
        Size padding;
    };
    const Case cases[] = {
        { Style::primary, false, 13, FontWeight::Semibold, { 16, 8 } },
        { Style::primary, true, 12, FontWeight::Semibold, { 12, 6 } },
        { Style::secondary, false, 13, FontWeight::Medium, { 14, 7 } },
        { Style::secondary, true, 12, FontWeight::Medium, { 11, 5 } },
        { Style::ghost, false, 12.5, FontWeight::Medium, { 10, 6 } },
        { Style::ghost, true, 12.5, FontWeight::Medium, { 10, 6 } },
        { Style::ghostDanger, true, 12.5, FontWeight::Medium, { 10, 6 } },
        { Style::danger, false, 12, FontWeight::Semibold, { 12, 6 } },
        { Style::danger, true, 12, FontWeight::Semibold, { 12, 6 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style) * 10 + c.compact);
        const QuixKit::Button button("", c.style, c.compact);
        EXPECT_DOUBLE_EQ(button.font().pointSize(), c.size);
        EXPECT_EQ(button.font().weight(), c.weight);
        EXPECT_EQ(button.padding(), c.padding);
    }
}

TEST(QuixKitButton, TitleLessSymbolButtonsAreSizedByTheSymbol)
{
    // A chevron-only ghost button is 8.5 points of content high.
    const QuixKit::Button chevron("", Style::ghost, false, "chevron.down");
    EXPECT_DOUBLE_EQ(chevron.intrinsicContentSize().height, 20.5);
    // A name no symbol has reserves the point size in both directions.
    const QuixKit::Button unknown("", Style::secondary, false, "no.such.symbol.anywhere");
    EXPECT_EQ(unknown.contentSize(), (Size { 13, 13 }));
    EXPECT_EQ(unknown.intrinsicContentSize(), (Size { 13 + 28, 13 + 14 }));
}

TEST(QuixKitButton, LayerColoursPerStyleAndState)
{
    struct Case {
        Style style;
        bool hovering;
        bool pressed;
        std::optional<Color> fill;
        std::optional<Color> stroke;
        double shadowOpacity;
    };
    const Color clear = Color::clear();
    const Case cases[] = {
        { Style::primary, false, false, light(QuixKit::accent()), clear, 0.22 },
        { Style::secondary, false, false, light(QuixKit::quietFill()), light(QuixKit::hairline()), 0 },
        { Style::secondary, true, false, light(QuixKit::activeFill()), light(QuixKit::hairline()), 0 },
        { Style::secondary, false, true, light(QuixKit::activeFill()), light(QuixKit::hairline()), 0 },
        { Style::ghost, false, false, clear, clear, 0 },
        { Style::ghost, true, false, light(QuixKit::quietFill()), clear, 0 },
        { Style::ghostDanger, false, true, light(QuixKit::activeFill()), clear, 0 },
        { Style::danger, false, false, light(QuixKit::danger()).withAlphaComponent(0.12), clear, 0 },
        { Style::danger, true, false, light(QuixKit::danger()).withAlphaComponent(0.17), clear, 0 },
        { Style::danger, false, true, light(QuixKit::danger()).withAlphaComponent(0.22), clear, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style) * 100 + c.hovering * 10 + c.pressed);
        auto button = std::make_shared<QuixKit::Button>("OK", c.style);
        button->setAppearance(Appearance(Appearance::Name::Aqua));
        button->setHovering(c.hovering);
        button->highlight(c.pressed);
        EXPECT_EQ(components(button->fill().backgroundColor()), components(c.fill));
        EXPECT_EQ(components(button->stroke().borderColor()), components(c.stroke));
        EXPECT_DOUBLE_EQ(button->shadowLayer().shadowOpacity(), c.shadowOpacity);
    }
}

TEST(QuixKitButton, PrimaryShadeDarkensOnHoverAndPress)
{
    QuixKit::Button button("Done", Style::primary);
    EXPECT_DOUBLE_EQ(components(button.shade().backgroundColor())->alpha, 0);
    button.setHovering(true);
    EXPECT_DOUBLE_EQ(components(button.shade().backgroundColor())->alpha, 0.05);
    button.highlight(true);
    EXPECT_DOUBLE_EQ(components(button.shade().backgroundColor())->alpha, 0.1);
    EXPECT_DOUBLE_EQ(button.shadowLayer().shadowRadius(), 5);
    EXPECT_EQ(button.shadowLayer().shadowOffset(), (Size { 0, 2 }));
}

// Refreshing restyles, so the count of restyles shows whether a setter
// refreshed.
class CountingButton : public QuixKit::Button {
public:
    using Button::Button;
    int styled { 0 };

protected:
    void styleLayers() override
    {
        ++styled;
        Button::styleLayers();
    }
};

TEST(QuixKitButton, SettingTheSameValueAgainDoesNotRefresh)
{
    CountingButton button("", Style::ghost, false, "chevron.down");
    const int before = button.styled;
    button.setTitle("");
    button.setStyle(Style::ghost);
    button.setSymbol("chevron.down");
    button.setSymbolTrailing(false);
    EXPECT_EQ(button.styled, before);
    button.setSymbol("chevron.up");
    button.setSymbolTrailing(true);
    button.setStyle(Style::secondary);
    EXPECT_EQ(button.styled, before + 3);
    EXPECT_EQ(button.accessibility().role, AccessibilityRole::Button);
}

TEST(QuixKitIconButton, RoundQuietButtonWithTooltipAndSpokenLabel)
{
    auto content = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    auto button = std::make_shared<QuixKit::IconButton>("xmark", "Close", QuixTone::neutral, false, std::nullopt, 24);
    int presses = 0;
    button->onPress = [&] { ++presses; };
    content->addSubview(button);
    button->layout();
    EXPECT_EQ(button->frame(), (Rect { 0, 0, 24, 24 }));
    EXPECT_EQ(button->intrinsicContentSize(), (Size { 24, 24 }));
    EXPECT_EQ(button->toolTip(), "Close");
    EXPECT_EQ(button->accessibility().label, "Close");
    button->spokenLabel = "Close the panel";
    button->updateLabels();
    EXPECT_EQ(button->accessibility().label, "Close the panel");

    // A circle: the square's corner passes through.
    EXPECT_EQ(content->hitTest({ 1, 1 }), content.get());
    EXPECT_EQ(content->hitTest({ 12, 12 }), button.get());

    // No press shrink, no pressed look.
    EventRouter router(*content);
    router.send(Event::mouse(EventType::LeftMouseDown, { 12, 12 }));
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(button->face().transform(), AffineTransform::identity());
    EXPECT_EQ(components(button->fill().backgroundColor()), components(Color::clear()));
    router.send(Event::mouse(EventType::LeftMouseUp, { 12, 12 }));
    EXPECT_EQ(presses, 1);

    button->setHovering(true);
    EXPECT_EQ(components(button->fill().backgroundColor()), components(light(QuixKit::activeFill())));

    button->setEnabled(false);
    EXPECT_DOUBLE_EQ(button->face().opacity(), 0.175);
}

TEST(QuixKitIconButton, ToneColours)
{
    const std::pair<QuixTone, const Color& (*)()> cases[] = {
        { QuixTone::neutral, QuixKit::secondaryInk },
        { QuixTone::accent, QuixKit::accentInk },
        { QuixTone::success, QuixKit::success },
        { QuixTone::warning, QuixKit::warning },
        { QuixTone::danger, QuixKit::danger },
        { QuixTone::info, QuixKit::info },
    };
    QuixKit::IconButton button("doc.on.doc", "Copy", QuixTone::neutral, true, std::nullopt, 20);
    button.setAppearance(Appearance(Appearance::Name::Aqua));
    // A filled icon button shows the faint round fill at rest.
    button.updateAppearance(false);
    EXPECT_EQ(components(button.fill().backgroundColor()), components(light(QuixKit::activeFill())));
    for (const auto& [tone, color] : cases) {
        button.setTone(tone);
        EXPECT_EQ(&button.toneColor(), &color());
    }
}

} // namespace
} // namespace quix::app

namespace quix::app {
namespace {

TEST(QuixKitButton, AppearanceChangeRestylesWithoutAnimation)
{
    auto button = std::make_shared<QuixKit::Button>("Cancel", Style::secondary);
    button->setAppearance(Appearance(Appearance::Name::Aqua));
    button->setAppearance(Appearance(Appearance::Name::DarkAqua));
    const Appearance dark(Appearance::Name::DarkAqua);
    EXPECT_EQ(components(button->fill().backgroundColor()), QuixKit::quietFill().resolved(dark));
    EXPECT_TRUE(button->fill().animationKeys().empty());
    EXPECT_TRUE(button->content().needsDisplay());
}

} // namespace
} // namespace quix::app
