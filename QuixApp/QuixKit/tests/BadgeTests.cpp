#include "QuixKit/Badge.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/OffscreenRendering.h"
#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

using QuixKit::Badge;
using namespace std::chrono_literals;

ColorComponents hex(std::uint32_t rgb, double alpha)
{
    return { ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha };
}

void expectNear(const ColorComponents& actual, const ColorComponents& expected)
{
    EXPECT_NEAR(actual.red, expected.red, 1e-9);
    EXPECT_NEAR(actual.green, expected.green, 1e-9);
    EXPECT_NEAR(actual.blue, expected.blue, 1e-9);
    EXPECT_NEAR(actual.alpha, expected.alpha, 1e-9);
}

// Badges measure text, which needs the application's fonts.
class BadgeTest : public testing::Test {
protected:
    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
};

TEST_F(BadgeTest, NaturalSizeOfTheParts)
{
    struct Case {
        const char* what;
        std::optional<std::string> icon;
        bool dot;
        bool spinning;
        bool compact;
        Size size;
    };
    const Case cases[] = {
        { "nothing", std::nullopt, false, false, false, { 12, 7 } },
        { "nothing, compact", std::nullopt, false, false, true, { 12, 3 } },
        { "a dot", std::nullopt, true, false, false, { 18, 13 } },
        // The spinner wins over the dot, which is then not counted.
        { "dot and spinner", std::nullopt, true, true, false, { 21, 16 } },
        // An unknown symbol still keeps 10 points.
        { "unknown icon", "no.such.symbol.anywhere", false, false, false, { 22, 17 } },
        { "dot and unknown icon", "no.such.symbol.anywhere", true, false, false, { 33, 17 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Badge badge("", QuixTone::info, c.icon, c.dot, c.spinning);
        badge.setCompact(c.compact);
        EXPECT_EQ(badge.intrinsicContentSize(), c.size);
        EXPECT_DOUBLE_EQ(badge.contentWidth(), c.size.width);
    }
}

TEST_F(BadgeTest, TextTakesItsPaddingAndTheMaximumWidthCaps)
{
    Badge badge("Running", QuixTone::accent);
    const double lineHeight = Font::systemFont(10.5, FontWeight::Medium).lineHeight();
    const Size natural = badge.intrinsicContentSize();
    EXPECT_GT(natural.width, 16 + 10);
    EXPECT_DOUBLE_EQ(natural.height, lineHeight + 7);
    badge.setCompact(true);
    EXPECT_DOUBLE_EQ(badge.contentWidth(), natural.width - 4);   // padding 6 instead of 8
    EXPECT_DOUBLE_EQ(badge.intrinsicContentSize().height, lineHeight + 3);

    badge.setMaximumWidth(30);
    EXPECT_DOUBLE_EQ(badge.intrinsicContentSize().width, 30);
    EXPECT_DOUBLE_EQ(badge.contentWidth(), natural.width - 4);   // uncapped

    ASSERT_NE(badge.accessibilityIfSet(), nullptr);
    EXPECT_EQ(badge.accessibilityIfSet()->role, AccessibilityRole::StaticText);
    EXPECT_EQ(badge.accessibilityIfSet()->label, "Running");
    badge.setText("Done");
    EXPECT_EQ(badge.accessibilityIfSet()->label, "Done");
}

TEST_F(BadgeTest, OwnsASpinnerOnlyWhileSpinning)
{
    Badge badge("Working", QuixTone::neutral, std::nullopt, false, true);
    ASSERT_NE(badge.spinner(), nullptr);
    EXPECT_EQ(badge.spinner()->superview(), &badge);
    EXPECT_DOUBLE_EQ(badge.spinner()->lineWidth(), 1.4);
    EXPECT_TRUE(badge.spinner()->turning());
    badge.setFrameSize({ 80, 20 });
    badge.layout();
    EXPECT_EQ(badge.spinner()->frame(), Rect(8, 5.5, 9, 9));

    const std::shared_ptr<QuixSpinnerView> spinner = badge.spinner();
    badge.setSpinning(false);
    EXPECT_EQ(badge.spinner(), nullptr);
    EXPECT_EQ(spinner->superview(), nullptr);
    EXPECT_TRUE(badge.subviews().empty());
}

TEST_F(BadgeTest, CapsuleFillByTone)
{
    struct Case {
        QuixTone tone;
        ColorComponents light;
        ColorComponents dark;
    };
    const Case cases[] = {
        // The neutral tone takes the faint hover fill, not a tint of its ink.
        { QuixTone::neutral, hex(0x000000, 0.045), hex(0xFFFFFF, 0.05) },
        { QuixTone::accent, hex(0x984709, 0.13), hex(0xF0A052, 0.13) },
        { QuixTone::success, hex(0x3D8A57, 0.13), hex(0x7CC48F, 0.13) },
        { QuixTone::danger, hex(0xC03A3A, 0.13), hex(0xEA7C7C, 0.13) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tone));
        Badge badge("3", c.tone);
        badge.setFrameSize({ 30, 18 });
        badge.setAppearance(Appearance::aqua());
        badge.layout();
        EXPECT_DOUBLE_EQ(badge.layer()->cornerRadius(), 9);
        ASSERT_TRUE(badge.layer()->backgroundColor().has_value());
        expectNear(badge.layer()->backgroundColor()->resolved(Appearance::darkAqua()), c.light);
        badge.setAppearance(Appearance::darkAqua());
        EXPECT_TRUE(badge.needsLayout());
        badge.layout();
        expectNear(badge.layer()->backgroundColor()->resolved(Appearance::aqua()), c.dark);
    }
}

// A container that counts the size changes it hears of.
class Observing : public View, public QuixKit::SizeObserver {
public:
    using View::View;
    void descendantSizeDidChange() override { ++heard; }
    int heard { 0 };
};

TEST_F(BadgeTest, ANewTextTellsTheSizeChainAndTheSameTextDoesNothing)
{
    auto top = std::make_shared<Observing>(Rect(0, 0, 200, 100));
    auto observer = std::make_shared<Observing>(Rect(0, 0, 200, 100));
    auto row = std::make_shared<View>(Rect(0, 0, 200, 20));
    auto badge = std::make_shared<Badge>("3", QuixTone::neutral);
    top->addSubview(observer);
    observer->addSubview(row);
    row->addSubview(badge);
    top->layoutSubtreeIfNeeded();

    badge->setText("3");
    EXPECT_EQ(observer->heard, 0);
    EXPECT_FALSE(row->needsLayout());

    badge->setText("12");
    EXPECT_EQ(observer->heard, 1);
    EXPECT_TRUE(row->needsLayout());
    EXPECT_TRUE(observer->needsLayout());
    EXPECT_EQ(top->heard, 0);   // the walk stops at the first observer
}

Image drawn(Badge& badge, Appearance appearance)
{
    badge.setAppearance(appearance);
    return renderImage(badge.bounds().size, 2, GraphicsContext::Orientation::Flipped,
        [&](GraphicsContext& context) { badge.draw(badge.bounds(), context); }, appearance);
}

bool anyInkIn(const Image& image, const Rect& rect)
{
    for (double y = rect.origin.y + 0.25; y < rect.origin.y + rect.size.height; y += 0.5) {
        for (double x = rect.origin.x + 0.25; x < rect.origin.x + rect.size.width; x += 0.5) {
            if (image.pixelAtPoint({ x, y }, Image::Orientation::Flipped).alpha != 0)
                return true;
        }
    }
    return false;
}

TEST_F(BadgeTest, TheDotIsDrawnInTheTonesInkUnlessASpinnerTakesItsPlace)
{
    Badge badge("", QuixTone::danger, std::nullopt, true);
    badge.setFrameSize({ 18, 20 });
    // Content 3.5 to 16.5, middle 10: the dot spans 6…12 across and 7…13 down.
    const Image dark = drawn(badge, Appearance::darkAqua());
    EXPECT_EQ(dark.pixelAtPoint({ 9, 10 }, Image::Orientation::Flipped),
        pixelFromComponents(QuixKit::danger().resolved(Appearance::darkAqua())));
    EXPECT_FALSE(anyInkIn(dark, { 0, 0, 5.5, 20 }));
    EXPECT_FALSE(anyInkIn(dark, { 0, 0, 18, 6.5 }));

    badge.setSpinning(true);
    badge.setFrameSize({ 21, 20 });
    EXPECT_FALSE(anyInkIn(drawn(badge, Appearance::aqua()), badge.bounds()));
}

TEST_F(BadgeTest, TextWiderThanTheBadgeStopsAtItsPadding)
{
    Badge badge("A rather long badge text", QuixTone::success);
    const double natural = badge.contentWidth();
    const double height = badge.intrinsicContentSize().height;
    badge.setFrameSize({ natural, height });
    const Image whole = drawn(badge, Appearance::aqua());
    EXPECT_TRUE(anyInkIn(whole, { 8, 0, natural - 16, height }));
    EXPECT_FALSE(anyInkIn(whole, { natural - 7.5, 0, 7.5, height }));

    badge.setMaximumWidth(60);
    badge.setFrameSize(badge.intrinsicContentSize());
    EXPECT_DOUBLE_EQ(badge.bounds().size.width, 60);
    const Image cut = drawn(badge, Appearance::aqua());
    EXPECT_TRUE(anyInkIn(cut, { 8, 0, 44, height }));
    EXPECT_FALSE(anyInkIn(cut, { 52.5, 0, 7.5, height }));   // cut with an ellipsis before the padding
}

} // namespace
} // namespace quix::app
