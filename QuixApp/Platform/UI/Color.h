#pragma once

// A colour: fixed sRGB components with alpha, or a named dynamic colour that
// answers fixed components for each appearance it is resolved under.
//
// Dynamic colours are what lets one palette serve light and dark windows:
// the colour is made once and stored everywhere, and each drawing resolves
// it under the current drawing appearance (Appearance::currentDrawing), so
// a view that changes appearance only has to draw again.

#include "Platform/UI/Appearance.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app {

// Straight (not premultiplied) sRGB components, each 0…1.
struct ColorComponents {
    double red { 0 };
    double green { 0 };
    double blue { 0 };
    double alpha { 0 };

    friend bool operator==(const ColorComponents&, const ColorComponents&) = default;
};

class Color {
public:
    using Provider = std::function<ColorComponents(const Appearance&)>;

    // Transparent black.
    Color() = default;

    [[nodiscard]] static Color srgb(double red, double green, double blue, double alpha = 1);
    // A 24-bit hex number, red in the high byte: 0xD67520.
    [[nodiscard]] static Color fromHex(std::uint32_t rgb, double alpha = 1);
    [[nodiscard]] static Color white(double white, double alpha = 1) { return srgb(white, white, white, alpha); }
    [[nodiscard]] static Color clear() { return {}; }
    [[nodiscard]] static Color black() { return srgb(0, 0, 0); }

    // A dynamic colour whose provider is asked at each resolution. The
    // provider must keep no state of its own: it may be asked from any
    // thread.
    [[nodiscard]] static Color dynamic(std::string name, Provider provider);
    // A dynamic colour with one value per appearance; each high-contrast
    // variant falls back to its plain appearance's value when not given.
    [[nodiscard]] static Color dynamic(std::string name, const Color& light, const Color& dark,
        std::optional<Color> highContrastLight = std::nullopt, std::optional<Color> highContrastDark = std::nullopt);

    [[nodiscard]] bool isDynamic() const { return provider_ != nullptr; }
    // The dynamic colour's name; empty for a fixed colour.
    [[nodiscard]] const std::string& name() const;

    [[nodiscard]] ColorComponents resolved(const Appearance& appearance) const;
    // Under the current drawing appearance.
    [[nodiscard]] ColorComponents resolved() const { return resolved(Appearance::currentDrawing()); }
    // The colour as resolved under `appearance`, fixed: what a layer keeps,
    // since layers do not follow the appearance themselves.
    [[nodiscard]] Color fixed(const Appearance& appearance) const;
    [[nodiscard]] Color fixed() const { return fixed(Appearance::currentDrawing()); }

    // The same colour with its alpha replaced; a dynamic colour stays
    // dynamic and gets the alpha after each resolution.
    [[nodiscard]] Color withAlphaComponent(double alpha) const;

    // Fixed colours are equal when their components are; a dynamic colour
    // equals only itself and its copies.
    friend bool operator==(const Color& left, const Color& right);

private:
    struct Dynamic;

    ColorComponents components_;
    std::shared_ptr<const Dynamic> provider_;
};

} // namespace quix::app
