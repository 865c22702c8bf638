#include "Platform/UI/Color.h"

#include <algorithm>

namespace quix::app {

struct Color::Dynamic {
    std::string name;
    Provider provider;
};

namespace {

double clamped(double component)
{
    return std::clamp(component, 0.0, 1.0);
}

} // namespace

Color Color::srgb(double red, double green, double blue, double alpha)
{
    Color color;
    color.components_ = { clamped(red), clamped(green), clamped(blue), clamped(alpha) };
    return color;
}

Color Color::fromHex(std::uint32_t rgb, double alpha)
{
    return srgb(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

Color Color::dynamic(std::string name, Provider provider)
{
    Color color;
    color.provider_ = std::make_shared<const Dynamic>(Dynamic { std::move(name), std::move(provider) });
    return color;
}

Color Color::dynamic(std::string name, const Color& light, const Color& dark, std::optional<Color> highContrastLight,
    std::optional<Color> highContrastDark)
{
    const Color contrastLight = highContrastLight.value_or(light);
    const Color contrastDark = highContrastDark.value_or(dark);
    return dynamic(std::move(name), [light, dark, contrastLight, contrastDark](const Appearance& appearance) {
        switch (appearance.name()) {
        case Appearance::Name::Aqua:
            return light.resolved(appearance);
        case Appearance::Name::DarkAqua:
            return dark.resolved(appearance);
        case Appearance::Name::HighContrastAqua:
            return contrastLight.resolved(appearance);
        case Appearance::Name::HighContrastDarkAqua:
            return contrastDark.resolved(appearance);
        }
        return light.resolved(appearance);
    });
}

const std::string& Color::name() const
{
    static const std::string none;
    return provider_ ? provider_->name : none;
}

Color Color::fixed(const Appearance& appearance) const
{
    const ColorComponents c = resolved(appearance);
    return srgb(c.red, c.green, c.blue, c.alpha);
}

ColorComponents Color::resolved(const Appearance& appearance) const
{
    if (!provider_)
        return components_;
    ColorComponents components = provider_->provider(appearance);
    components.red = clamped(components.red);
    components.green = clamped(components.green);
    components.blue = clamped(components.blue);
    components.alpha = clamped(components.alpha);
    return components;
}

Color Color::withAlphaComponent(double alpha) const
{
    if (!provider_)
        return srgb(components_.red, components_.green, components_.blue, alpha);
    const Color base = *this;
    return dynamic(name(), [base, alpha = clamped(alpha)](const Appearance& appearance) {
        ColorComponents components = base.resolved(appearance);
        components.alpha = alpha;
        return components;
    });
}

bool operator==(const Color& left, const Color& right)
{
    if (left.provider_ || right.provider_)
        return left.provider_ == right.provider_;
    return left.components_ == right.components_;
}

} // namespace quix::app
