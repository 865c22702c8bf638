#include "Platform/UI/GradientLayer.h"

namespace quix::app {

void GradientLayer::setColors(std::vector<Color> colors)
{
    colors_ = std::move(colors);
    setNeedsDisplay();
}

void GradientLayer::setLocations(std::vector<double> locations)
{
    changeProperty("locations", [&](LayerState& s) { s.locations = std::move(locations); });
}

void GradientLayer::setStartPoint(Point point)
{
    startPoint_ = point;
    setNeedsDisplay();
}

void GradientLayer::setEndPoint(Point point)
{
    endPoint_ = point;
    setNeedsDisplay();
}

void GradientLayer::drawInContext(GraphicsContext& context)
{
    if (colors_.empty())
        return;
    const LayerState state = presentation();
    const Rect b = state.bounds.standardized();
    std::vector<GradientStop> stops;
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        const double location = i < state.locations.size()
            ? state.locations[i]
            : (colors_.size() == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(colors_.size() - 1));
        stops.push_back({ location, colors_[i] });
    }
    const auto unit = [&](Point p) { return Point { b.origin.x + p.x * b.size.width, b.origin.y + p.y * b.size.height }; };
    context.fillLinearGradient(Path::rect(b), stops, unit(startPoint_), unit(endPoint_));
}

} // namespace quix::app
