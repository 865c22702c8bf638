#include "Platform/UI/Layer.h"

#include "Platform/UI/GraphicsContext.h"

#include <algorithm>
#include <cmath>

namespace quix::app {

// MARK: Tree

void Layer::addSublayer(const std::shared_ptr<Layer>& layer)
{
    insertSublayer(layer, sublayers_.size());
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index)
{
    if (!layer || layer.get() == this)
        return;
    const std::shared_ptr<Layer> kept = layer;
    if (kept->superlayer_)
        kept->removeFromSuperlayer();
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), kept);
    kept->superlayer_ = this;
    kept->reportDamage();
}

void Layer::removeFromSuperlayer()
{
    Layer* parent = superlayer_;
    if (!parent)
        return;
    reportDamage();
    const std::shared_ptr<Layer> kept = shared_from_this();
    std::erase_if(parent->sublayers_, [&](const auto& l) { return l.get() == this; });
    superlayer_ = nullptr;
}

// MARK: Geometry

void Layer::setBounds(const Rect& bounds)
{
    if (bounds == model_.bounds)
        return;
    const bool resized = bounds.size != model_.bounds.size;
    changeProperty("bounds", [&](LayerState& s) { s.bounds = bounds; });
    if (resized && needsDisplayOnBoundsChange_)
        setNeedsDisplay();
}

void Layer::setPosition(Point position)
{
    if (position == model_.position)
        return;
    changeProperty("position", [&](LayerState& s) { s.position = position; });
}

void Layer::setAnchorPoint(Point anchorPoint)
{
    if (anchorPoint == model_.anchorPoint)
        return;
    changeProperty("anchorPoint", [&](LayerState& s) { s.anchorPoint = anchorPoint; });
}

Rect Layer::frame() const
{
    const Rect b = model_.bounds;
    const Rect placed { model_.position.x - model_.anchorPoint.x * b.size.width,
        model_.position.y - model_.anchorPoint.y * b.size.height, b.size.width, b.size.height };
    if (model_.transform.isIdentity())
        return placed;
    return transformToSuperlayer().apply(b);
}

void Layer::setFrame(const Rect& frame)
{
    const Rect f = frame.standardized();
    setPosition({ f.origin.x + model_.anchorPoint.x * f.size.width, f.origin.y + model_.anchorPoint.y * f.size.height });
    setBounds({ model_.bounds.origin, f.size });
}

void Layer::setTransform(const AffineTransform& transform)
{
    if (transform == model_.transform)
        return;
    changeProperty("transform", [&](LayerState& s) { s.transform = transform; });
}

void Layer::setSublayerTransform(const AffineTransform& transform)
{
    if (transform == model_.sublayerTransform)
        return;
    changeProperty("sublayerTransform", [&](LayerState& s) { s.sublayerTransform = transform; });
}

void Layer::setGeometryFlipped(bool flipped)
{
    if (flipped == geometryFlipped_)
        return;
    geometryFlipped_ = flipped;
    ++contentVersion_;
    reportDamage();
}

// MARK: Look

void Layer::setOpacity(double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == model_.opacity)
        return;
    changeProperty("opacity", [&](LayerState& s) { s.opacity = opacity; });
}

void Layer::setHidden(bool hidden)
{
    if (hidden == hidden_)
        return;
    if (hidden)
        reportDamage();
    hidden_ = hidden;
    if (!hidden)
        reportDamage();
}

void Layer::setBackgroundColor(std::optional<Color> color)
{
    changeProperty("backgroundColor", [&](LayerState& s) { s.backgroundColor = std::move(color); });
}

void Layer::setCornerRadius(double radius)
{
    if (radius == model_.cornerRadius)
        return;
    changeProperty("cornerRadius", [&](LayerState& s) { s.cornerRadius = radius; });
}

void Layer::setCornerCurve(CornerCurve curve)
{
    if (curve == cornerCurve_)
        return;
    cornerCurve_ = curve;
    reportDamage();
}

void Layer::setBorderWidth(double width)
{
    if (width == model_.borderWidth)
        return;
    changeProperty("borderWidth", [&](LayerState& s) { s.borderWidth = width; });
}

void Layer::setBorderColor(const Color& color)
{
    changeProperty("borderColor", [&](LayerState& s) { s.borderColor = color; });
}

void Layer::setMasksToBounds(bool masks)
{
    if (masks == masksToBounds_)
        return;
    masksToBounds_ = masks;
    reportDamage();
}

void Layer::setMask(std::shared_ptr<Layer> mask)
{
    mask_ = std::move(mask);
    reportDamage();
}

void Layer::setShadowColor(const Color& color)
{
    changeProperty("shadowColor", [&](LayerState& s) { s.shadowColor = color; });
}

void Layer::setShadowOpacity(double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == model_.shadowOpacity)
        return;
    changeProperty("shadowOpacity", [&](LayerState& s) { s.shadowOpacity = opacity; });
}

void Layer::setShadowRadius(double radius)
{
    if (radius == model_.shadowRadius)
        return;
    changeProperty("shadowRadius", [&](LayerState& s) { s.shadowRadius = std::max(0.0, radius); });
}

void Layer::setShadowOffset(Size offset)
{
    if (offset == model_.shadowOffset)
        return;
    changeProperty("shadowOffset", [&](LayerState& s) { s.shadowOffset = offset; });
}

void Layer::setShadowPath(std::optional<Path> path)
{
    reportDamage();
    shadowPath_ = std::move(path);
    reportDamage();
}

// MARK: Content

void Layer::setContents(Image image)
{
    contents_ = std::move(image);
    ++contentVersion_;
    reportDamage();
}

void Layer::setContentsScale(double scale)
{
    if (scale == contentsScale_)
        return;
    contentsScale_ = scale;
    needsDisplay_ = true;
    ++contentVersion_;
    reportDamage();
}

void Layer::setDrawer(Drawer drawer)
{
    drawer_ = std::move(drawer);
    setNeedsDisplay();
}

void Layer::setNeedsDisplay()
{
    needsDisplay_ = true;
    ++contentVersion_;
    reportDamage();
}

void Layer::drawInContext(GraphicsContext& context)
{
    if (drawer_)
        drawer_(*this, context);
}

// MARK: Hit testing and conversion

AffineTransform Layer::transformToSuperlayer(bool usePresentation) const
{
    std::optional<LayerState> scratch;
    const LayerState& state = usePresentation ? presentation(scratch) : model_;
    const Rect b = state.bounds;
    // Bounds coordinates → centred on the anchor → transformed → placed at
    // the position.
    const double ax = b.origin.x + state.anchorPoint.x * b.size.width;
    const double ay = b.origin.y + state.anchorPoint.y * b.size.height;
    AffineTransform t = AffineTransform::translation(-ax, -ay);
    t = t.concatenating(state.transform);
    t = t.concatenating(AffineTransform::translation(state.position.x, state.position.y));
    if (superlayer_ && superlayer_->geometryFlipped_) {
        // A flipped superlayer lays its sublayers out from its top edge.
        const Rect pb = usePresentation ? superlayer_->presentation().bounds : superlayer_->model_.bounds;
        t = t.concatenating(AffineTransform { 1, 0, 0, -1, 0, pb.minY() + pb.maxY() });
    }
    if (superlayer_ && !superlayer_->model_.sublayerTransform.isIdentity()) {
        const LayerState parent = usePresentation ? superlayer_->presentation() : superlayer_->model_;
        const Rect pb = parent.bounds;
        const double cx = pb.origin.x + parent.anchorPoint.x * pb.size.width;
        const double cy = pb.origin.y + parent.anchorPoint.y * pb.size.height;
        t = t.concatenating(AffineTransform::translation(-cx, -cy))
                .concatenating(parent.sublayerTransform)
                .concatenating(AffineTransform::translation(cx, cy));
    }
    return t;
}

Point Layer::convertToSuperlayer(Point point) const
{
    return transformToSuperlayer().apply(point);
}

Point Layer::convertFromSuperlayer(Point point) const
{
    const auto inverse = transformToSuperlayer().inverted();
    return inverse ? inverse->apply(point) : Point { NAN, NAN };
}

bool Layer::containsPoint(Point point) const
{
    return model_.bounds.standardized().contains(point);
}

Layer* Layer::hitTest(Point pointInSuperlayer)
{
    if (hidden_ || model_.opacity <= 0)
        return nullptr;
    const auto inverse = transformToSuperlayer(true).inverted();
    if (!inverse)
        return nullptr;
    const Point local = inverse->apply(pointInSuperlayer);
    const bool inside = containsPoint(local);
    if (masksToBounds_ && !inside)
        return nullptr;
    for (auto it = sublayers_.rbegin(); it != sublayers_.rend(); ++it) {
        if (Layer* hit = (*it)->hitTest(local))
            return hit;
    }
    return inside ? this : nullptr;
}

Rect Layer::visualExtent(const Rect& rect) const
{
    if (model_.shadowOpacity <= 0 && !(animations_ && presentation().shadowOpacity > 0))
        return rect;
    // The offset points down on screen whichever way the space is turned,
    // so both directions are covered.
    const double reach = std::ceil(model_.shadowRadius * 1.5) + 1;
    const double dx = model_.shadowOffset.width;
    const double dy = std::abs(model_.shadowOffset.height);
    Rect grown = rect.united(rect.offsetBy(dx, dy)).united(rect.offsetBy(dx, -dy));
    if (shadowPath_) {
        const Rect shape = shadowPath_->controlPointBounds();
        grown = grown.united(shape.offsetBy(dx, dy)).united(shape.offsetBy(dx, -dy));
    }
    return grown.insetBy(-reach, -reach);
}

AffineTransform Layer::transformAboutAnchor(bool usePresentation) const
{
    if (model_.transform.isIdentity() && !(usePresentation && hasAnimations()))
        return {};
    std::optional<LayerState> scratch;
    const LayerState& state = usePresentation ? presentation(scratch) : model_;
    if (state.transform.isIdentity())
        return {};
    const Rect b = state.bounds;
    const double ax = b.origin.x + state.anchorPoint.x * b.size.width;
    const double ay = b.origin.y + state.anchorPoint.y * b.size.height;
    return AffineTransform::translation(-ax, -ay)
        .concatenating(state.transform)
        .concatenating(AffineTransform::translation(ax, ay));
}

// MARK: Damage

void Layer::reportDamage()
{
    const LayerState shown = presentation();
    if (backingDamageHandler_) {
        const Rect now = transformAboutAnchor(true).apply(visualExtent(shown.bounds));
        Rect all = now.united(transformAboutAnchor(false).apply(visualExtent(model_.bounds)));
        if (lastDamage_)
            all = all.united(*lastDamage_);
        lastDamage_ = now;
        backingDamageHandler_(all);
        return;
    }
    if (!superlayer_) {
        if (damageListener_)
            damageListener_(visualExtent(shown.bounds).united(visualExtent(model_.bounds)));
        return;
    }
    const Rect now = transformToSuperlayer(true).apply(visualExtent(shown.bounds));
    Rect all = now.united(transformToSuperlayer(false).apply(visualExtent(model_.bounds)));
    if (lastDamage_)
        all = all.united(*lastDamage_);
    lastDamage_ = now;
    reportDamage(all);
}

void Layer::reportDamage(const Rect& rectInSuperlayer)
{
    Rect r = rectInSuperlayer;
    for (Layer* parent = superlayer_; parent; parent = parent->superlayer_) {
        if (parent->hidden_)
            return;
        if (parent->backingDamageHandler_) {
            if (parent->geometryFlipped_) {
                const Rect b = parent->presentation().bounds;
                r = flippedRect(r.offsetBy(0, -b.minY()), b.height()).offsetBy(0, b.minY());
            }
            parent->backingDamageHandler_(parent->transformAboutAnchor(true).apply(r));
            return;
        }
        if (parent->damageListener_) {
            parent->damageListener_(r);
            return;
        }
        if (!parent->superlayer_)
            return;
        r = parent->transformToSuperlayer(true).apply(r);
    }
}

} // namespace quix::app
