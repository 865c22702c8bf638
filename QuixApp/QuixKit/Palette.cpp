#include "QuixKit/Palette.h"

namespace quix::app::QuixKit {

Color dynamicColor(std::uint32_t lightHex, std::uint32_t darkHex, double lightAlpha, double darkAlpha)
{
    const Color light = Color::fromHex(lightHex, lightAlpha);
    const Color dark = Color::fromHex(darkHex, darkAlpha);
    return Color::dynamic({}, [light, dark](const Appearance& appearance) {
        return pickForAppearance(appearance, dark, light).resolved(appearance);
    });
}

const Color& pickForAppearance(const Appearance& appearance, const Color& dark, const Color& light)
{
    const auto match = appearance.bestMatch({ Appearance::Name::Aqua, Appearance::Name::DarkAqua });
    return match == Appearance::Name::DarkAqua ? dark : light;
}

#define QUIX_KIT_COLOR(name, lightHex, lightAlpha, darkHex, darkAlpha)              \
    const Color& name()                                                            \
    {                                                                              \
        static const Color color = dynamicColor(lightHex, darkHex, lightAlpha, darkAlpha); \
        return color;                                                              \
    }

QUIX_KIT_COLOR(windowBackground, 0xF6F1EA, 1, 0x1E1B18, 1)
QUIX_KIT_COLOR(surface, 0xFCF9F5, 1, 0x26221E, 1)
QUIX_KIT_COLOR(cardFill, 0xFFFFFF, 1, 0x2E2925, 1)
QUIX_KIT_COLOR(insetFill, 0xF7F2EC, 1, 0x211D1A, 1)
QUIX_KIT_COLOR(terminalBackground, 0xEDE4D8, 1, 0x15120F, 1)
QUIX_KIT_COLOR(ink, 0x1F1B17, 1, 0xF1ECE5, 1)
QUIX_KIT_COLOR(secondaryInk, 0x6F675E, 1, 0xB0A79C, 1)
QUIX_KIT_COLOR(tertiaryInk, 0x9E958A, 1, 0x7C7469, 1)
QUIX_KIT_COLOR(hairline, 0x000000, 0.07, 0xFFFFFF, 0.09)
QUIX_KIT_COLOR(strongHairline, 0x000000, 0.12, 0xFFFFFF, 0.16)
QUIX_KIT_COLOR(quietFill, 0x000000, 0.045, 0xFFFFFF, 0.05)
QUIX_KIT_COLOR(activeFill, 0x000000, 0.075, 0xFFFFFF, 0.09)
QUIX_KIT_COLOR(accent, 0xD67520, 1, 0xF0A052, 1)
QUIX_KIT_COLOR(accentInk, 0x984709, 1, 0xF0A052, 1)
QUIX_KIT_COLOR(accentWash, 0xD67520, 0.12, 0xF0A052, 0.18)
QUIX_KIT_COLOR(onAccentInk, 0xFFFFFF, 1, 0x1E1B18, 1)
QUIX_KIT_COLOR(success, 0x3D8A57, 1, 0x7CC48F, 1)
QUIX_KIT_COLOR(warning, 0xA8781C, 1, 0xE3B15C, 1)
QUIX_KIT_COLOR(danger, 0xC03A3A, 1, 0xEA7C7C, 1)
QUIX_KIT_COLOR(info, 0x4A6FC7, 1, 0x8FAAF0, 1)
QUIX_KIT_COLOR(shadow, 0x2A2418, 0.09, 0x000000, 0.34)
QUIX_KIT_COLOR(textSelection, 0xD67520, 0.26, 0xF0A052, 0.32)

#undef QUIX_KIT_COLOR

const Color& violet()
{
    // Built afresh at each resolution from fixed components, with the same
    // light or dark choice as the hex colours.
    static const Color color = Color::dynamic({}, [](const Appearance& appearance) {
        const auto match = appearance.bestMatch({ Appearance::Name::Aqua, Appearance::Name::DarkAqua });
        if (match == Appearance::Name::DarkAqua)
            return ColorComponents { 0.7, 0.61, 0.96, 1 };
        return ColorComponents { 0.48, 0.34, 0.72, 1 };
    });
    return color;
}

const Color& toneInk(QuixTone tone, const Color& neutral)
{
    switch (tone) {
    case QuixTone::neutral:
        break;
    case QuixTone::accent:
        return accentInk();
    case QuixTone::success:
        return success();
    case QuixTone::warning:
        return warning();
    case QuixTone::danger:
        return danger();
    case QuixTone::info:
        return info();
    }
    return neutral;
}

} // namespace quix::app::QuixKit
