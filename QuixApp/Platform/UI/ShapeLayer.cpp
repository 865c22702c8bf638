#include "Platform/UI/ShapeLayer.h"

#include "Platform/UI/QtConversions.h"

#include <algorithm>

namespace quix::app {

void ShapeLayer::setPath(std::optional<Path> path)
{
    path_ = std::move(path);
    setNeedsDisplay();
}

void ShapeLayer::setFillColor(std::optional<Color> color)
{
    fillColor_ = std::move(color);
    setNeedsDisplay();
}

void ShapeLayer::setFillRule(FillRule rule)
{
    fillRule_ = rule;
    setNeedsDisplay();
}

void ShapeLayer::setStrokeColor(std::optional<Color> color)
{
    strokeColor_ = std::move(color);
    setNeedsDisplay();
}

void ShapeLayer::setLineWidth(double width)
{
    if (width != model().lineWidth)
        changeProperty("lineWidth", [&](LayerState& s) { s.lineWidth = width; });
}

void ShapeLayer::setStrokeStart(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction != model().strokeStart)
        changeProperty("strokeStart", [&](LayerState& s) { s.strokeStart = fraction; });
}

void ShapeLayer::setStrokeEnd(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction != model().strokeEnd)
        changeProperty("strokeEnd", [&](LayerState& s) { s.strokeEnd = fraction; });
}

void ShapeLayer::setLineCap(LineCap cap)
{
    lineCap_ = cap;
    setNeedsDisplay();
}

void ShapeLayer::setLineJoin(LineJoin join)
{
    lineJoin_ = join;
    setNeedsDisplay();
}

void ShapeLayer::setLineDashPattern(std::vector<double> pattern, double phase)
{
    dashPattern_ = std::move(pattern);
    dashPhase_ = phase;
    setNeedsDisplay();
}

void ShapeLayer::drawInContext(GraphicsContext& context)
{
    if (!path_ || path_->isEmpty())
        return;
    const LayerState state = presentation();
    if (fillColor_) {
        context.setFillColor(*fillColor_);
        context.fill(*path_, fillRule_);
    }
    if (!strokeColor_ || state.lineWidth <= 0)
        return;
    const double start = std::clamp(std::min(state.strokeStart, state.strokeEnd), 0.0, 1.0);
    const double end = std::clamp(std::max(state.strokeStart, state.strokeEnd), 0.0, 1.0);
    if (end <= start)
        return;
    context.save();
    context.setStrokeColor(*strokeColor_);
    context.setLineWidth(state.lineWidth);
    context.setLineCap(lineCap_);
    context.setLineJoin(lineJoin_);
    if (start > 0 || end < 1) {
        // The stroked part as one dash: `visible` long, starting `start` of
        // the way along, the gap long enough never to repeat.
        const double length = toQt(*path_, fillRule_).length();
        const double visible = (end - start) * length;
        const double period = visible + 2 * length + 1;
        context.setLineDash(period - start * length, { visible, 2 * length + 1 });
    } else if (!dashPattern_.empty()) {
        context.setLineDash(dashPhase_, dashPattern_);
    }
    context.stroke(*path_);
    context.restore();
}

} // namespace quix::app
