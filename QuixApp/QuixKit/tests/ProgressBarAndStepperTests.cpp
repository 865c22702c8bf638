// The stepper measures its value text: these tests share the text
// application (see TextDrawingTests.cpp).
#include "QuixKit/ProgressBar.h"
#include "QuixKit/Stepper.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::ProgressBar;
using QuixKit::Stepper;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

TEST(KitProgressBar, FillsTheFractionOfItsWidth)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double value;
        double total;
        double fraction;
        const char* spoken;
    };
    const Case cases[] = {
        { "three of four", 3, 4, 0.75, "0.75" },
        { "five of four", 5, 4, 1, "1" },
        { "minus one of four", -1, 4, 0, "0" },
        { "total zero", 3, 0, 0, "0" },
        { "negative total", 3, -4, 0, "0" },
        { "value not a number", nan, 4, 0, "0" },
        { "value infinite", infinity, 4, 0, "0" },
        { "total not a number", 3, nan, 0, "0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressBar bar(c.value, c.total);
        EXPECT_DOUBLE_EQ(bar.fraction(), c.fraction);
        EXPECT_EQ(bar.accessibility().value, c.spoken);
        bar.setFrame({ 0, 0, 200, 18 });
        bar.layout();
        EXPECT_EQ(bar.track().frame(), (Rect { 0, 7, 200, 4 }));
        EXPECT_EQ(bar.bar().frame(), (Rect { 0, 7, 200 * c.fraction, 4 }));
    }
}

TEST(KitProgressBar, IsAThinRoundedBarInThePaletteColours)
{
    ProgressBar bar(1, 4);
    EXPECT_EQ(bar.intrinsicContentSize(), (Size { noIntrinsicMetric, 18 }));
    EXPECT_EQ(bar.accessibility().role, AccessibilityRole::ProgressIndicator);
    EXPECT_EQ(bar.accessibility().isElement, std::optional<bool>(true));
    EXPECT_EQ(bar.layer()->sublayers()[0].get(), &bar.track());
    EXPECT_EQ(bar.layer()->sublayers()[1].get(), &bar.bar());
    bar.setFrame({ 0, 0, 100, 25 });
    bar.setAppearance(Appearance::aqua());
    bar.layout();
    // Centred without rounding.
    EXPECT_EQ(bar.track().frame(), (Rect { 0, 10.5, 100, 4 }));
    EXPECT_DOUBLE_EQ(bar.track().cornerRadius(), 2);
    EXPECT_DOUBLE_EQ(bar.bar().cornerRadius(), 2);
    EXPECT_EQ(bar.track().backgroundColor()->resolved(Appearance::aqua()), rgba(0x000000, 0.045));
    EXPECT_EQ(bar.bar().backgroundColor()->resolved(Appearance::aqua()), rgba(0x984709, 1));
    bar.setAppearance(Appearance::darkAqua());
    bar.updateLayer();
    EXPECT_EQ(bar.track().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFFFFFF, 0.05));
    EXPECT_EQ(bar.bar().backgroundColor()->resolved(Appearance::aqua()), rgba(0xF0A052, 1));

    bar.setAppearance(Appearance::aqua());
    bar.setNeedsLayout(false);
    bar.setValue(2);
    EXPECT_TRUE(bar.needsLayout());
    EXPECT_EQ(bar.accessibility().value, "0.5");
    bar.setTotal(8);
    EXPECT_EQ(bar.accessibility().value, "0.25");
    bar.layout();
    EXPECT_DOUBLE_EQ(bar.bar().frame().width(), 25);
}

class KitStepperTest : public testing::Test {
protected:
    KitStepperTest() { ensureTextApplication(); }
};

TEST_F(KitStepperTest, ShowsValueAndUnitAndDisablesTheButtonAtAnEnd)
{
    const auto days = Stepper::make("retention", "days", 1, { 1, 365 }, 1);
    EXPECT_EQ(days->text().line().text, "1 days");
    EXPECT_TRUE(days->text().line().font.hasMonospacedDigits());
    EXPECT_FALSE(days->decrease().isEnabled());
    EXPECT_TRUE(days->increase().isEnabled());
    EXPECT_EQ(days->decrease().accessibility().help, "From 1 to 365 days");
    EXPECT_EQ(days->increase().accessibility().value, "1 days");
    EXPECT_EQ(days->decrease().accessibility().label, "Decrease retention");
    EXPECT_EQ(days->increase().accessibility().label, "Increase retention");
    EXPECT_EQ(days->decrease().symbol(), "minus");
    EXPECT_EQ(days->increase().symbol(), "plus");
    EXPECT_FALSE(days->text().accessibility().isElement.value_or(true));

    const auto delay = Stepper::make("retry delay", "seconds", 30, { 10, 600 }, 10);
    EXPECT_EQ(delay->increase().accessibility().help, "From 10 to 600 seconds, in steps of 10");
    // The space stays with an empty unit.
    EXPECT_EQ(Stepper::make("retries", "", 3, { 0, 10 }, 1)->text().line().text, "3 ");
}

TEST_F(KitStepperTest, APressStepsWithinTheRangeAndReportsOnce)
{
    std::vector<std::int64_t> reported;
    const auto stepper
        = Stepper::make("retry delay", "seconds", 595, { 10, 600 }, 10, [&](std::int64_t v) { reported.push_back(v); });
    EXPECT_TRUE(stepper->increase().accessibility().press());
    EXPECT_EQ(stepper->value(), 600);
    EXPECT_EQ(reported, (std::vector<std::int64_t> { 600 }));
    EXPECT_FALSE(stepper->increase().isEnabled());
    EXPECT_EQ(stepper->text().line().text, "600 seconds");
    EXPECT_FALSE(stepper->increase().accessibility().press());
    EXPECT_EQ(reported.size(), 1U);

    EXPECT_TRUE(stepper->decrease().accessibility().press());
    EXPECT_EQ(stepper->value(), 590);
    EXPECT_TRUE(stepper->increase().isEnabled());
    EXPECT_EQ(reported, (std::vector<std::int64_t> { 600, 590 }));
}

TEST_F(KitStepperTest, ValueFromCodeRefreshesWithoutReporting)
{
    int reports = 0;
    const auto stepper = Stepper::make("retries", "times", 5, { 0, 10 }, 1, [&](std::int64_t) { ++reports; });
    stepper->setNeedsLayout(false);
    stepper->setValue(5);
    EXPECT_FALSE(stepper->needsLayout());
    stepper->setValue(0);
    EXPECT_EQ(stepper->text().line().text, "0 times");
    EXPECT_EQ(stepper->decrease().accessibility().value, "0 times");
    EXPECT_FALSE(stepper->decrease().isEnabled());
    EXPECT_TRUE(stepper->needsLayout());
    // Not clamped.
    stepper->setValue(12);
    EXPECT_EQ(stepper->value(), 12);
    EXPECT_FALSE(stepper->increase().isEnabled());
    EXPECT_EQ(reports, 0);
}

TEST_F(KitStepperTest, LaysOutTextLeftAndButtonsRight)
{
    const auto stepper = Stepper::make("retention", "days", 30, { 1, 365 }, 1);
    const double lineHeight = Font::monospacedDigitSystemFont(13).lineHeight();
    EXPECT_EQ(stepper->intrinsicContentSize(), (Size { noIntrinsicMetric, std::max(lineHeight, 24.0) }));
    const double scale = stepper->backingScaleFactor();
    const double textWidth = std::ceil(stepper->text().line().width() * scale) / scale;
    EXPECT_DOUBLE_EQ(stepper->fittingWidth(), textWidth + 8 + 24 + 6 + 24);

    stepper->setFrame({ 0, 0, stepper->fittingWidth(), 30 });
    stepper->layout();
    EXPECT_EQ(stepper->text().frame(),
        (Rect { 0, std::round(scale * (30 - lineHeight) / 2) / scale, textWidth, lineHeight }));
    EXPECT_EQ(stepper->increase().frame(), (Rect { stepper->fittingWidth() - 24, 3, 24, 24 }));
    EXPECT_EQ(stepper->decrease().frame(), (Rect { stepper->fittingWidth() - 54, 3, 24, 24 }));
    EXPECT_DOUBLE_EQ(stepper->decrease().frame().minX() - stepper->text().frame().maxX(), 8);

    // Extra width goes between the text and the minus button.
    stepper->setFrame({ 0, 0, 300, 31 });
    stepper->layout();
    EXPECT_EQ(stepper->increase().frame(), (Rect { 276, 3, 24, 24 }));
    EXPECT_DOUBLE_EQ(stepper->text().frame().minX(), 0);
}

} // namespace
} // namespace quix::app
