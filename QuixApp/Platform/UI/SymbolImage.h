#pragma once

// Symbol images by name: the names the views use for their small icons
// ("chevron.right", "exclamationmark.triangle.fill"), drawn from an open
// icon set (Tabler icons). One table (symbols/symbol-icons.tsv) maps each
// name to an icon, and only the mapped icons are built into the
// application, as a Qt resource.
//
// An icon is drawn on a grid of 24 units with 2 units of padding on every
// side. A symbol configured at a point size p draws one unit as p / 20
// points, so its alignment rectangle (the grid less the padding) is p
// square and the whole image 1.2 p square. The weight sets the width of
// the icon's strokes; filled icons have none. The icon's `currentColor` is
// the colour it is drawn in: the icon is drawn once as a coverage mask and
// the mask is filled with the colour, so overlapping strokes of a
// translucent colour do not darken where they cross.

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::app {

class GraphicsContext;

struct SymbolConfiguration {
    double pointSize { 13 };
    FontWeight weight { FontWeight::Regular };

    friend bool operator==(const SymbolConfiguration&, const SymbolConfiguration&) = default;
};

class SymbolImage {
public:
    // The symbol of that name; nothing when the table maps no icon to the
    // name or the application was built without its icon.
    [[nodiscard]] static std::optional<SymbolImage> named(std::string_view name,
        SymbolConfiguration configuration = {});

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] SymbolConfiguration configuration() const { return configuration_; }
    // The whole grid, in points.
    [[nodiscard]] Size size() const;
    // The grid less its padding, in the image's own points (origin at a
    // corner; the same from the top or from the bottom).
    [[nodiscard]] Rect alignmentRect() const;
    // The width of the icon's strokes in grid units, by the weight.
    [[nodiscard]] double strokeWidth() const;

    // Draws the whole grid scaled into `rect`, upright, in `color` resolved
    // under the current drawing appearance.
    void draw(GraphicsContext& context, const Rect& rect, const Color& color) const;
    // The symbol alone at `scale`, its size × scale pixels, in `color`.
    [[nodiscard]] Image image(double scale, const Color& color) const;

private:
    SymbolImage(std::string name, std::string icon, SymbolConfiguration configuration);

    std::string name_;
    std::string icon_;   // "outline/chevron-right"
    SymbolConfiguration configuration_;
};

// The icon the table maps a name to ("outline/chevron-right"); nothing for
// a name it does not know.
[[nodiscard]] std::optional<std::string> symbolIconName(std::string_view name);
// Every name the table maps, in order.
[[nodiscard]] std::vector<std::string> mappedSymbolNames();
// The width of an icon's strokes, in grid units, at a weight.
[[nodiscard]] double symbolStrokeWidth(FontWeight weight);

} // namespace quix::app
