#include "QuixKit/IconBadge.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Layer.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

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

TEST(QuixKitIconBadge, IsASquareThatOnlyShows)
{
    auto below = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto badge = std::make_shared<QuixKit::IconBadge>("sparkles", QuixTone::accent, 30, false);
    below->addSubview(badge);
    EXPECT_EQ(badge->frame(), Rect(0, 0, 30, 30));
    EXPECT_EQ(badge->intrinsicContentSize(), Size(30, 30));
    EXPECT_TRUE(badge->isFlipped());
    ASSERT_NE(badge->layer(), nullptr);
    EXPECT_EQ(badge->layer()->cornerCurve(), CornerCurve::Continuous);
    ASSERT_NE(badge->accessibilityIfSet(), nullptr);
    EXPECT_EQ(badge->accessibilityIfSet()->isElement, std::optional<bool>(false));
    // A click reaches the view under it.
    EXPECT_EQ(badge->hitTest({ 15, 15 }), nullptr);
    EXPECT_EQ(below->hitTest({ 15, 15 }), below.get());
}

TEST(QuixKitIconBadge, FillByToneAndAppearance)
{
    struct Case {
        QuixTone tone;
        bool filled;
        std::uint32_t light;
        std::uint32_t dark;
        double alpha;
    };
    const Case cases[] = {
        { QuixTone::neutral, false, 0x6F675E, 0xB0A79C, 0.13 },   // secondary ink, unlike a neutral badge
        { QuixTone::accent, false, 0x984709, 0xF0A052, 0.13 },
        { QuixTone::success, false, 0x3D8A57, 0x7CC48F, 0.13 },
        { QuixTone::warning, false, 0xA8781C, 0xE3B15C, 0.13 },
        { QuixTone::danger, false, 0xC03A3A, 0xEA7C7C, 0.13 },
        { QuixTone::info, false, 0x4A6FC7, 0x8FAAF0, 0.13 },
        // Filled ignores its tone: the accent fill.
        { QuixTone::danger, true, 0xD67520, 0xF0A052, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tone));
        QuixKit::IconBadge badge("sparkles", c.tone, 20, c.filled);
        badge.setAppearance(Appearance::aqua());
        badge.layoutSubtreeIfNeeded();
        badge.layout();
        EXPECT_DOUBLE_EQ(badge.layer()->cornerRadius(), 6);
        ASSERT_TRUE(badge.layer()->backgroundColor().has_value());
        expectNear(badge.layer()->backgroundColor()->resolved(Appearance::darkAqua()), hex(c.light, c.alpha));

        badge.setAppearance(Appearance::darkAqua());
        EXPECT_TRUE(badge.needsLayout());   // an appearance change restyles at the next layout
        badge.layout();
        expectNear(badge.layer()->backgroundColor()->resolved(Appearance::aqua()), hex(c.dark, c.alpha));
    }
}

} // namespace
} // namespace quix::app
