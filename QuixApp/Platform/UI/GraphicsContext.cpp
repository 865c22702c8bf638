#include "Platform/UI/GraphicsContext.h"

#include "Platform/UI/Image.h"
#include "Platform/UI/QtConversions.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cassert>
#include <optional>

namespace quix::app {

struct GraphicsContext::State {
    ColorComponents fill { 0, 0, 0, 1 };
    ColorComponents stroke { 0, 0, 0, 1 };
    double lineWidth { 1 };
    double dashPhase { 0 };
    std::vector<double> dash;
    LineCap cap { LineCap::Butt };
    LineJoin join { LineJoin::Miter };
    double miterLimit { 10 };
    CompositingOperation operation { CompositingOperation::SourceOver };
    std::optional<bool> flipped;   // unset: the base orientation
};

namespace {

std::vector<GraphicsContext*>& contextStack()
{
    thread_local std::vector<GraphicsContext*> stack;
    return stack;
}

} // namespace

GraphicsContext::GraphicsContext(QPainter& painter, double backingScale, Orientation orientation)
    : painter_(painter)
    , backingScale_(backingScale)
    , orientation_(orientation)
    , states_(1)
{
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QTransform base = painter_.worldTransform();
    base_ = { base.m11(), base.m12(), base.m21(), base.m22(), base.dx(), base.dy() };
    applyPen();
}

GraphicsContext::~GraphicsContext() = default;

GraphicsContext* GraphicsContext::current()
{
    const auto& stack = contextStack();
    return stack.empty() ? nullptr : stack.back();
}

bool GraphicsContext::isFlipped() const
{
    return states_.back().flipped.value_or(orientation_ == Orientation::Flipped);
}

void GraphicsContext::setFlipped(bool flipped)
{
    states_.back().flipped = flipped;
}

void GraphicsContext::save()
{
    painter_.save();
    states_.push_back(states_.back());
}

void GraphicsContext::restore()
{
    if (states_.size() < 2)
        return;
    states_.pop_back();
    painter_.restore();
}

void GraphicsContext::concat(const AffineTransform& transform)
{
    painter_.setWorldTransform(toQt(transform), true);
}

void GraphicsContext::translate(double x, double y)
{
    concat(AffineTransform::translation(x, y));
}

void GraphicsContext::scale(double sx, double sy)
{
    concat(AffineTransform::scale(sx, sy));
}

void GraphicsContext::rotate(double radians)
{
    concat(AffineTransform::rotation(radians));
}

AffineTransform GraphicsContext::transform() const
{
    const QTransform relative = painter_.worldTransform() * toQt(base_).inverted();
    return { relative.m11(), relative.m12(), relative.m21(), relative.m22(), relative.dx(), relative.dy() };
}

void GraphicsContext::clip(const Path& path, FillRule rule)
{
    painter_.setClipPath(toQt(path, rule), painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void GraphicsContext::clipToRect(const Rect& rect)
{
    clip(Path::rect(rect));
}

void GraphicsContext::setFillColor(const Color& color)
{
    states_.back().fill = color.resolved();
}

void GraphicsContext::setStrokeColor(const Color& color)
{
    states_.back().stroke = color.resolved();
    applyPen();
}

void GraphicsContext::setLineWidth(double width)
{
    states_.back().lineWidth = std::max(0.0, width);
    applyPen();
}

void GraphicsContext::setLineDash(double phase, std::vector<double> lengths)
{
    if (lengths.size() % 2 == 1)
        lengths.insert(lengths.end(), lengths.begin(), lengths.end());
    states_.back().dashPhase = phase;
    states_.back().dash = std::move(lengths);
    applyPen();
}

void GraphicsContext::setLineCap(LineCap cap)
{
    states_.back().cap = cap;
    applyPen();
}

void GraphicsContext::setLineJoin(LineJoin join)
{
    states_.back().join = join;
    applyPen();
}

void GraphicsContext::setMiterLimit(double limit)
{
    states_.back().miterLimit = limit;
    applyPen();
}

void GraphicsContext::setAlpha(double alpha)
{
    painter_.setOpacity(std::clamp(alpha, 0.0, 1.0));
}

void GraphicsContext::setCompositingOperation(CompositingOperation operation)
{
    states_.back().operation = operation;
    painter_.setCompositionMode(operation == CompositingOperation::SourceAtop ? QPainter::CompositionMode_SourceAtop
                                                                             : QPainter::CompositionMode_SourceOver);
}

CompositingOperation GraphicsContext::compositingOperation() const
{
    return states_.back().operation;
}

void GraphicsContext::applyPen()
{
    const State& state = states_.back();
    QPen pen(toQt(state.stroke));
    // A width of zero would make Qt draw a one-pixel cosmetic line; the
    // thinnest line here is one device pixel too, but it scales with the
    // transform like every other width.
    const double width = state.lineWidth > 0 ? state.lineWidth : 1 / backingScale_;
    pen.setWidthF(width);
    switch (state.cap) {
    case LineCap::Butt:
        pen.setCapStyle(Qt::FlatCap);
        break;
    case LineCap::Round:
        pen.setCapStyle(Qt::RoundCap);
        break;
    case LineCap::Square:
        pen.setCapStyle(Qt::SquareCap);
        break;
    }
    switch (state.join) {
    case LineJoin::Miter:
        pen.setJoinStyle(Qt::SvgMiterJoin);
        break;
    case LineJoin::Round:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    case LineJoin::Bevel:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    }
    pen.setMiterLimit(state.miterLimit);
    if (!state.dash.empty()) {
        // Qt measures dashes in pen widths.
        QList<qreal> pattern;
        for (double length : state.dash)
            pattern.append(std::max(length, 0.0) / width);
        pen.setDashPattern(pattern);
        pen.setDashOffset(state.dashPhase / width);
    }
    painter_.setPen(pen);
}

void GraphicsContext::fill(const Path& path, FillRule rule)
{
    painter_.fillPath(toQt(path, rule), toQt(states_.back().fill));
}

void GraphicsContext::fillRect(const Rect& rect)
{
    fill(Path::rect(rect));
}

void GraphicsContext::stroke(const Path& path)
{
    painter_.strokePath(toQt(path, FillRule::Winding), painter_.pen());
}

void GraphicsContext::strokeRect(const Rect& rect)
{
    stroke(Path::rect(rect));
}

void GraphicsContext::fillLinearGradient(const Path& path, const std::vector<GradientStop>& stops, Point start,
    Point end, FillRule rule)
{
    QLinearGradient gradient(toQt(start), toQt(end));
    gradient.setSpread(QGradient::PadSpread);
    for (const GradientStop& stop : stops)
        gradient.setColorAt(std::clamp(stop.location, 0.0, 1.0), toQt(stop.color.resolved()));
    painter_.fillPath(toQt(path, rule), QBrush(gradient));
}

void GraphicsContext::drawImage(const Image& image, const Rect& destination, double alpha)
{
    if (image.isEmpty())
        return;
    const Rect r = destination.standardized();
    painter_.save();
    painter_.setOpacity(painter_.opacity() * std::clamp(alpha, 0.0, 1.0));
    if (!isFlipped()) {
        // Images are stored top row first; in y-up space that row belongs at
        // the rectangle's maximum y.
        painter_.translate(0, r.minY() + r.maxY());
        painter_.scale(1, -1);
    }
    painter_.drawImage(toQt(r), image.qImage());
    painter_.restore();
}

CurrentContextScope::CurrentContextScope(GraphicsContext& context)
{
    contextStack().push_back(&context);
}

CurrentContextScope::~CurrentContextScope()
{
    assert(!contextStack().empty());
    contextStack().pop_back();
}

} // namespace quix::app
