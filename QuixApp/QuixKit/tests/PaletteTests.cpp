#include "QuixKit/Metrics.h"
#include "QuixKit/Palette.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quix::app {
namespace {

using Name = Appearance::Name;

ColorComponents hex(std::uint32_t rgb, double alpha)
{
    return { ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha };
}

TEST(QuixKitPalette, EveryColourInBothAppearances)
{
    struct Case {
        const char* name;
        const Color& (*color)();
        std::uint32_t light;
        double lightAlpha;
        std::uint32_t dark;
        double darkAlpha;
    };
    const Case cases[] = {
        { "windowBackground", QuixKit::windowBackground, 0xF6F1EA, 1, 0x1E1B18, 1 },
        { "surface", QuixKit::surface, 0xFCF9F5, 1, 0x26221E, 1 },
        { "cardFill", QuixKit::cardFill, 0xFFFFFF, 1, 0x2E2925, 1 },
        { "insetFill", QuixKit::insetFill, 0xF7F2EC, 1, 0x211D1A, 1 },
        { "terminalBackground", QuixKit::terminalBackground, 0xEDE4D8, 1, 0x15120F, 1 },
        { "ink", QuixKit::ink, 0x1F1B17, 1, 0xF1ECE5, 1 },
        { "secondaryInk", QuixKit::secondaryInk, 0x6F675E, 1, 0xB0A79C, 1 },
        { "tertiaryInk", QuixKit::tertiaryInk, 0x9E958A, 1, 0x7C7469, 1 },
        { "hairline", QuixKit::hairline, 0x000000, 0.07, 0xFFFFFF, 0.09 },
        { "strongHairline", QuixKit::strongHairline, 0x000000, 0.12, 0xFFFFFF, 0.16 },
        { "quietFill", QuixKit::quietFill, 0x000000, 0.045, 0xFFFFFF, 0.05 },
        { "activeFill", QuixKit::activeFill, 0x000000, 0.075, 0xFFFFFF, 0.09 },
        { "accent", QuixKit::accent, 0xD67520, 1, 0xF0A052, 1 },
        { "accentInk", QuixKit::accentInk, 0x984709, 1, 0xF0A052, 1 },
        { "accentWash", QuixKit::accentWash, 0xD67520, 0.12, 0xF0A052, 0.18 },
        { "onAccentInk", QuixKit::onAccentInk, 0xFFFFFF, 1, 0x1E1B18, 1 },
        { "success", QuixKit::success, 0x3D8A57, 1, 0x7CC48F, 1 },
        { "warning", QuixKit::warning, 0xA8781C, 1, 0xE3B15C, 1 },
        { "danger", QuixKit::danger, 0xC03A3A, 1, 0xEA7C7C, 1 },
        { "info", QuixKit::info, 0x4A6FC7, 1, 0x8FAAF0, 1 },
        { "shadow", QuixKit::shadow, 0x2A2418, 0.09, 0x000000, 0.34 },
        { "textSelection", QuixKit::textSelection, 0xD67520, 0.26, 0xF0A052, 0.32 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Color& color = c.color();
        EXPECT_TRUE(color.isDynamic());
        EXPECT_EQ(&color, &c.color());   // made once, the same object ever after
        EXPECT_EQ(color.resolved(Appearance(Name::Aqua)), hex(c.light, c.lightAlpha));
        EXPECT_EQ(color.resolved(Appearance(Name::DarkAqua)), hex(c.dark, c.darkAlpha));
        // The high-contrast variants match light or dark best.
        EXPECT_EQ(color.resolved(Appearance(Name::HighContrastAqua)), hex(c.light, c.lightAlpha));
        EXPECT_EQ(color.resolved(Appearance(Name::HighContrastDarkAqua)), hex(c.dark, c.darkAlpha));
    }
}

TEST(QuixKitPalette, AccentAndAccentInkAgreeOnlyInTheDark)
{
    const Appearance light(Name::Aqua);
    const Appearance dark(Name::DarkAqua);
    EXPECT_EQ(QuixKit::accent().resolved(dark), QuixKit::accentInk().resolved(dark));
    EXPECT_NE(QuixKit::accent().resolved(light), QuixKit::accentInk().resolved(light));
    // 0.045 is the quiet fill's own alpha, not a rounding of 0.05.
    EXPECT_EQ(QuixKit::quietFill().resolved(light).alpha, 0.045);
}

TEST(QuixKitPalette, VioletIsGivenAsComponents)
{
    EXPECT_EQ(QuixKit::violet().resolved(Appearance(Name::Aqua)), (ColorComponents { 0.48, 0.34, 0.72, 1 }));
    EXPECT_EQ(QuixKit::violet().resolved(Appearance(Name::DarkAqua)), (ColorComponents { 0.7, 0.61, 0.96, 1 }));
    EXPECT_EQ(QuixKit::violet().resolved(Appearance(Name::HighContrastDarkAqua)), (ColorComponents { 0.7, 0.61, 0.96, 1 }));
}

TEST(QuixKitPalette, DynamicColorAndPickForAppearance)
{
    const Color made = QuixKit::dynamicColor(0x102030, 0x405060, 0.5, 0.25);
    EXPECT_EQ(made.resolved(Appearance(Name::Aqua)), hex(0x102030, 0.5));
    EXPECT_EQ(made.resolved(Appearance(Name::DarkAqua)), hex(0x405060, 0.25));

    const Color dark = Color::fromHex(0x000000);
    const Color light = Color::fromHex(0xFFFFFF);
    EXPECT_EQ(&QuixKit::pickForAppearance(Appearance(Name::DarkAqua), dark, light), &dark);
    EXPECT_EQ(&QuixKit::pickForAppearance(Appearance(Name::HighContrastDarkAqua), dark, light), &dark);
    EXPECT_EQ(&QuixKit::pickForAppearance(Appearance(Name::Aqua), dark, light), &light);
    EXPECT_EQ(&QuixKit::pickForAppearance(Appearance(Name::HighContrastAqua), dark, light), &light);
}

TEST(QuixKitPalette, FirstUseFromManyThreadsMakesOneColour)
{
    std::vector<const Color*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &QuixKit::terminalBackground(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const Color* color : seen)
        EXPECT_EQ(color, &QuixKit::terminalBackground());
}

TEST(QuixKitMetrics, SpacingRadiiDurationsAndPixelRounding)
{
    EXPECT_EQ(QuixKit::spaceXS, 4);
    EXPECT_EQ(QuixKit::spaceS, 8);
    EXPECT_EQ(QuixKit::spaceM, 12);
    EXPECT_EQ(QuixKit::spaceL, 16);
    EXPECT_EQ(QuixKit::spaceXL, 24);
    EXPECT_EQ(QuixKit::radiusS, 8);
    EXPECT_EQ(QuixKit::radiusM, 12);
    EXPECT_EQ(QuixKit::radiusL, 16);
    EXPECT_EQ(QuixKit::durationShort, 0.14);
    EXPECT_EQ(QuixKit::durationMedium, 0.22);
    EXPECT_EQ(QuixKit::durationLong, 0.32);
    EXPECT_EQ(QuixKit::pixelAligned(10.24, 2), 10);
    EXPECT_EQ(QuixKit::pixelAligned(10.25, 2), 10.5);
    EXPECT_EQ(QuixKit::pixelAligned(-0.25, 2), 0);
    EXPECT_EQ(QuixKit::pixelAligned(10.5, 1), 11);
}

} // namespace
} // namespace quix::app
