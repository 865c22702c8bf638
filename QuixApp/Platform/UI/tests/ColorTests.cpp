#include "Platform/UI/Appearance.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/DesktopSettings.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

const Appearance light(Appearance::Name::Aqua);
const Appearance dark(Appearance::Name::DarkAqua);
const Appearance contrastLight(Appearance::Name::HighContrastAqua);
const Appearance contrastDark(Appearance::Name::HighContrastDarkAqua);

// Leaves the desktop's values as the test found them.
class DesktopOverride {
public:
    explicit DesktopOverride(DesktopSettings::Values values) { DesktopSettings::setOverride(values); }
    ~DesktopOverride() { DesktopSettings::setOverride(std::nullopt); }
};

TEST(Color, HexAndComponents)
{
    EXPECT_EQ(Color::fromHex(0xD67520).resolved(light), (ColorComponents { 0xD6 / 255.0, 0x75 / 255.0, 0x20 / 255.0, 1 }));
    EXPECT_EQ(Color::fromHex(0x000000, 0.045).resolved(dark), (ColorComponents { 0, 0, 0, 0.045 }));
    EXPECT_EQ(Color().resolved(light), (ColorComponents { 0, 0, 0, 0 }));
    // Components outside 0…1 are clamped.
    EXPECT_EQ(Color::srgb(1.5, -1, 0.5, 2).resolved(light), (ColorComponents { 1, 0, 0.5, 1 }));
    EXPECT_EQ(Color::fromHex(0x102030), Color::fromHex(0x102030));
    EXPECT_FALSE(Color::fromHex(0x102030).isDynamic());
}

TEST(Color, DynamicColoursResolvePerAppearance)
{
    const Color lightValue = Color::fromHex(0xF6F1EA);
    const Color darkValue = Color::fromHex(0x1E1B18);
    const Color contrastDarkValue = Color::fromHex(0x000000);
    const Color background = Color::dynamic("background", lightValue, darkValue, std::nullopt, contrastDarkValue);
    struct Case {
        const char* name;
        Appearance appearance;
        Color expected;
    };
    const Case cases[] = {
        { "light", light, lightValue },
        { "dark", dark, darkValue },
        { "high-contrast light falls back to light", contrastLight, lightValue },
        { "high-contrast dark has its own value", contrastDark, contrastDarkValue },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(background.resolved(c.appearance), c.expected.resolved(c.appearance));
        // Under the appearance as the current drawing appearance.
        EXPECT_EQ(c.appearance.performAsCurrentDrawingAppearance([&] { return background.resolved(); }),
            c.expected.resolved(c.appearance));
    }
    EXPECT_TRUE(background.isDynamic());
    EXPECT_EQ(background.name(), "background");
    EXPECT_EQ(background, background);
    EXPECT_FALSE(background == Color::dynamic("background", lightValue, darkValue));
}

TEST(Color, WithAlphaComponentKeepsADynamicColourDynamic)
{
    const Color ink = Color::dynamic("ink", Color::fromHex(0x1F1B17), Color::fromHex(0xF1ECE5));
    const Color faded = ink.withAlphaComponent(0.55);
    EXPECT_TRUE(faded.isDynamic());
    EXPECT_EQ(faded.resolved(light), (ColorComponents { 0x1F / 255.0, 0x1B / 255.0, 0x17 / 255.0, 0.55 }));
    EXPECT_EQ(faded.resolved(dark), (ColorComponents { 0xF1 / 255.0, 0xEC / 255.0, 0xE5 / 255.0, 0.55 }));
    EXPECT_EQ(Color::fromHex(0xFFFFFF, 0.2).withAlphaComponent(1).resolved(light), (ColorComponents { 1, 1, 1, 1 }));
}

TEST(Color, AFixedColourKeepsTheComponentsOfItsAppearance)
{
    const Color ink = Color::dynamic("ink", Color::fromHex(0x1F1B17), Color::fromHex(0xF1ECE5));
    const Color fixed = ink.fixed(dark);
    EXPECT_FALSE(fixed.isDynamic());
    EXPECT_EQ(fixed.resolved(light), ink.resolved(dark));
    EXPECT_EQ(light.performAsCurrentDrawingAppearance([&] { return ink.fixed(); }).resolved(dark), ink.resolved(light));
}

TEST(Appearance, BestMatchFallsBackFromHighContrastToItsBase)
{
    using Name = Appearance::Name;
    EXPECT_EQ(light.bestMatch({ Name::Aqua, Name::DarkAqua }), Name::Aqua);
    EXPECT_EQ(dark.bestMatch({ Name::Aqua, Name::DarkAqua }), Name::DarkAqua);
    EXPECT_EQ(contrastLight.bestMatch({ Name::Aqua, Name::DarkAqua }), Name::Aqua);
    EXPECT_EQ(contrastDark.bestMatch({ Name::Aqua, Name::DarkAqua }), Name::DarkAqua);
    EXPECT_EQ(contrastDark.bestMatch({ Name::DarkAqua, Name::HighContrastDarkAqua }), Name::HighContrastDarkAqua);
    EXPECT_EQ(dark.bestMatch({ Name::Aqua }), std::nullopt);
    EXPECT_TRUE(contrastDark.isDark());
    EXPECT_TRUE(contrastDark.isHighContrast());
    EXPECT_FALSE(dark.isHighContrast());
}

TEST(Appearance, TheDrawingStackNestsAndFallsBackToTheDesktop)
{
    const DesktopOverride desktop({ DesktopSettings::ColorScheme::Dark, true, false });
    EXPECT_EQ(Appearance::currentDrawing(), contrastDark);
    {
        AppearanceScope outer(light);
        EXPECT_EQ(Appearance::currentDrawing(), light);
        {
            AppearanceScope inner(dark);
            EXPECT_EQ(Appearance::currentDrawing(), dark);
        }
        EXPECT_EQ(Appearance::currentDrawing(), light);
    }
    EXPECT_EQ(Appearance::currentDrawing(), contrastDark);
}

TEST(DesktopSettings, TheDesktopsChoicesMakeTheSystemAppearance)
{
    using Scheme = DesktopSettings::ColorScheme;
    struct Case {
        const char* name;
        DesktopSettings::Values values;
        Appearance expected;
    };
    const Case cases[] = {
        { "no preference is light", { Scheme::NoPreference, false, false }, light },
        { "light", { Scheme::Light, false, true }, light },
        { "dark", { Scheme::Dark, false, false }, dark },
        { "light with high contrast", { Scheme::Light, true, false }, contrastLight },
        { "dark with high contrast", { Scheme::Dark, true, false }, contrastDark },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DesktopOverride desktop(c.values);
        EXPECT_EQ(Appearance::system(), c.expected);
        EXPECT_EQ(DesktopSettings::current(), c.values);
    }
}

TEST(DesktopSettings, ReadsThePortalsColourSchemeNumbers)
{
    using Scheme = DesktopSettings::ColorScheme;
    EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(0), Scheme::NoPreference);
    EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(1), Scheme::Dark);
    EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(2), Scheme::Light);
    EXPECT_EQ(DesktopSettings::colorSchemeFromPortal(3), std::nullopt);
}

} // namespace
} // namespace quix::app
