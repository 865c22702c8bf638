#include "Platform/UI/View.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Window.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/OffscreenRendering.h"
#include "Platform/UI/ViewRenderer.h"

#include <algorithm>
#include <cmath>

namespace quix::app {

namespace {

CoordinateSpace spaceOf(const View& view)
{
    return { view.frame(), view.bounds(), view.isFlipped() };
}

bool superviewFlipped(const View& view)
{
    // The window's base coordinates are unflipped.
    return view.superview() && view.superview()->isFlipped();
}

} // namespace

View::View() = default;

View::View(const Rect& frame)
    : frame_(frame)
    , bounds_({ 0, 0 }, frame.size)
{
}

View::~View()
{
    if (layer_) {
        layer_->setBackingDamageHandler(nullptr);
        layer_->removeFromSuperlayer();
    }
    for (auto& subview : subviews_)
        subview->superview_ = nullptr;
    if (previousKeyView_ && previousKeyView_->nextKeyView_ == this)
        previousKeyView_->nextKeyView_ = nullptr;
    if (nextKeyView_ && nextKeyView_->previousKeyView_ == this)
        nextKeyView_->previousKeyView_ = nullptr;
}

// MARK: Tree

void View::addSubview(const std::shared_ptr<View>& view)
{
    addSubview(view, Ordering::Above, nullptr);
}

void View::addSubview(const std::shared_ptr<View>& view, Ordering ordering, const View* relativeTo)
{
    if (!view || view.get() == this)
        return;
    // Keeps the view alive while it leaves its old superview.
    const std::shared_ptr<View> kept = view;
    if (kept->superview_)
        kept->detachFromSuperview();
    std::size_t index = ordering == Ordering::Above ? subviews_.size() : 0;
    if (relativeTo) {
        const auto found = std::find_if(
            subviews_.begin(), subviews_.end(), [&](const auto& subview) { return subview.get() == relativeTo; });
        if (found != subviews_.end())
            index = static_cast<std::size_t>(found - subviews_.begin()) + (ordering == Ordering::Above ? 1 : 0);
    }
    attachSubview(kept, index);
}

void View::attachSubview(const std::shared_ptr<View>& view, std::size_t index)
{
    view->viewWillMoveToSuperview(this);
    if (view->window_ != window_)
        view->viewWillMoveToWindow(window_);
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = this;
    view->setNextResponder(this);
    if (view->layer_ && layer_)
        layer_->insertSublayer(view->layer_, std::min(index, layer_->sublayers().size()));
    view->damageListener_ = nullptr;
    if (view->backingScale_ != backingScale_)
        view->setBackingScaleFactorOfTree(backingScale_);
    view->setWindowRecursively(window_);
    view->viewDidMoveToSuperview();
    didAddSubview(*view);
    view->noteAppearanceChange();
    view->reportDamage(view->bounds_);
}

void View::removeFromSuperview()
{
    if (!superview_)
        return;
    const std::shared_ptr<View> kept = shared_from_this();
    reportDamage(bounds_);
    detachFromSuperview();
}

void View::detachFromSuperview()
{
    View* parent = superview_;
    parent->willRemoveSubview(*this);
    viewWillMoveToSuperview(nullptr);
    if (window_)
        viewWillMoveToWindow(nullptr);
    if (layer_)
        layer_->removeFromSuperlayer();
    const auto found
        = std::find_if(parent->subviews_.begin(), parent->subviews_.end(), [&](const auto& v) { return v.get() == this; });
    const std::shared_ptr<View> kept = *found;
    parent->subviews_.erase(found);
    superview_ = nullptr;
    setNextResponder(nullptr);
    setWindowRecursively(nullptr);
    viewDidMoveToSuperview();
}

void View::setSubviews(const std::vector<std::shared_ptr<View>>& views)
{
    const std::vector<std::shared_ptr<View>> old = subviews_;
    for (const auto& view : old) {
        if (std::find(views.begin(), views.end(), view) == views.end())
            view->removeFromSuperview();
    }
    for (const auto& view : views)
        addSubview(view);
}

bool View::isDescendantOf(const View& view) const
{
    for (const View* v = this; v; v = v->superview_) {
        if (v == &view)
            return true;
    }
    return false;
}

View* View::ancestorSharedWith(const View& view)
{
    for (View* v = this; v; v = v->superview_) {
        if (view.isDescendantOf(*v))
            return v;
    }
    return nullptr;
}

void View::setWindowOfTree(Window* window)
{
    if (window_ != window)
        viewWillMoveToWindow(window);
    setWindowRecursively(window);
}

void View::setWindowRecursively(Window* window)
{
    if (window_ == window)
        return;
    window_ = window;
    for (const auto& subview : subviews_) {
        subview->viewWillMoveToWindow(window);
        subview->setWindowRecursively(window);
    }
    cursorRectsValid_ = false;
    viewDidMoveToWindow();
    updateTrackingAreas();
}

// MARK: Geometry

void View::setFrame(const Rect& frame)
{
    if (frame == frame_)
        return;
    const Rect old = frame_;
    reportDamage(bounds_);
    frame_ = frame;
    if (old.size != frame.size) {
        // The bounds follow the frame's size unless they were scaled apart.
        bounds_.size = frame.size;
    }
    frameDidChange(old);
}

void View::frameDidChange(const Rect& oldFrame)
{
    syncLayerGeometry();
    if (oldFrame.size != frame_.size) {
        needsLayout_ = true;
        if (autoresizesSubviews_)
            resizeSubviews(oldFrame.size);
        dirtyRect_ = bounds_;
    }
    cursorRectsValid_ = false;
    reportDamage(bounds_);
    updateTrackingAreas();
}

void View::setFrameOrigin(Point origin)
{
    setFrame({ origin, frame_.size });
}

void View::setFrameSize(Size size)
{
    setFrame({ frame_.origin, size });
}

void View::setBounds(const Rect& bounds)
{
    if (bounds == bounds_)
        return;
    reportDamage(bounds_);
    bounds_ = bounds;
    syncLayerGeometry();
    dirtyRect_ = bounds_;
    cursorRectsValid_ = false;
    reportDamage(bounds_);
}

void View::setBoundsOrigin(Point origin)
{
    setBounds({ origin, bounds_.size });
}

void View::setBoundsSize(Size size)
{
    setBounds({ bounds_.origin, size });
}

void View::resizeSubviews(Size oldSize)
{
    const double dw = frame_.size.width - oldSize.width;
    const double dh = frame_.size.height - oldSize.height;
    auto share = [](double delta, bool a, bool b, bool c, double va, double vb, double vc, int which) {
        // Splits `delta` among the flexible parts in proportion to their sizes
        // (evenly when they are all zero); `which` picks the part asked for.
        const bool flexible[3] = { a, b, c };
        const double values[3] = { va, vb, vc };
        double total = 0;
        int count = 0;
        for (int i = 0; i < 3; ++i) {
            if (flexible[i]) {
                total += values[i];
                ++count;
            }
        }
        if (!flexible[which] || count == 0)
            return 0.0;
        if (total <= 0)
            return delta / count;
        return delta * values[which] / total;
    };
    for (const auto& subview : subviews_) {
        const std::uint32_t mask = subview->autoresizingMask_;
        if (mask == AutoresizingMask::none)
            continue;
        Rect frame = subview->frame_;
        if (dw != 0) {
            const bool l = mask & AutoresizingMask::minXMargin;
            const bool w = mask & AutoresizingMask::width;
            const bool r = mask & AutoresizingMask::maxXMargin;
            const double left = frame.origin.x;
            const double right = oldSize.width - frame.origin.x - frame.size.width;
            frame.origin.x += share(dw, l, w, r, left, frame.size.width, right, 0);
            frame.size.width += share(dw, l, w, r, left, frame.size.width, right, 1);
        }
        if (dh != 0) {
            // minY is the bottom margin in an unflipped superview, the top one
            // in a flipped superview.
            const bool lo = mask & AutoresizingMask::minYMargin;
            const bool h = mask & AutoresizingMask::height;
            const bool hi = mask & AutoresizingMask::maxYMargin;
            const double low = frame.origin.y;
            const double high = oldSize.height - frame.origin.y - frame.size.height;
            frame.origin.y += share(dh, lo, h, hi, low, frame.size.height, high, 0);
            frame.size.height += share(dh, lo, h, hi, low, frame.size.height, high, 1);
        }
        subview->setFrame(frame);
    }
}

Point View::toWindow(Point point) const
{
    Point p = point;
    for (const View* v = this; v; v = v->superview_)
        p = convertPointToSuperview(p, spaceOf(*v), superviewFlipped(*v));
    return p;
}

Point View::fromWindow(Point point) const
{
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview_)
        chain.push_back(v);
    Point p = point;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = convertPointFromSuperview(p, spaceOf(**it), superviewFlipped(**it));
    return p;
}

Point View::convert(Point point, const View* from) const
{
    if (from == this)
        return point;
    if (from && from->superview_ == this)
        return convertPointToSuperview(point, spaceOf(*from), isFlipped());
    if (from && superview_ == from)
        return convertPointFromSuperview(point, spaceOf(*this), from->isFlipped());
    return fromWindow(from ? from->toWindow(point) : point);
}

Point View::convertTo(Point point, const View* to) const
{
    if (!to)
        return toWindow(point);
    return to->convert(point, this);
}

Rect View::convert(const Rect& rect, const View* from) const
{
    const Rect r = rect.standardized();
    const Point a = convert(Point { r.minX(), r.minY() }, from);
    const Point b = convert(Point { r.maxX(), r.maxY() }, from);
    return Rect { std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y) };
}

Rect View::convertTo(const Rect& rect, const View* to) const
{
    const Rect r = rect.standardized();
    const Point a = convertTo(Point { r.minX(), r.minY() }, to);
    const Point b = convertTo(Point { r.maxX(), r.maxY() }, to);
    return Rect { std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y) };
}

Rect View::visibleRect() const
{
    Rect visible = bounds_;
    const View* child = this;
    for (const View* v = superview_; v; child = v, v = v->superview_) {
        const Rect ancestorBounds = convert(v->bounds_, v);
        visible = visible.intersection(ancestorBounds);
        if (visible.isEmpty())
            return {};
    }
    (void)child;
    return visible;
}

// MARK: Visibility

void View::setHidden(bool hidden)
{
    if (hidden == hidden_)
        return;
    if (hidden)
        reportDamage(bounds_);
    hidden_ = hidden;
    if (layer_)
        layer_->setHidden(hidden);
    if (!hidden)
        reportDamage(bounds_);
    cursorRectsValid_ = false;
}

bool View::isHiddenOrHasHiddenAncestor() const
{
    for (const View* v = this; v; v = v->superview_) {
        if (v->hidden_)
            return true;
    }
    return false;
}

void View::setAlphaValue(double alpha)
{
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha == alpha_)
        return;
    alpha_ = alpha;
    if (layer_)
        layer_->setOpacity(alpha);
    reportDamage(bounds_);
}

View* View::viewWithIdentifier(std::string_view identifier)
{
    if (identifier_ == identifier)
        return this;
    for (const auto& subview : subviews_) {
        if (View* found = subview->viewWithIdentifier(identifier))
            return found;
    }
    return nullptr;
}

// MARK: Layout

void View::setNeedsLayout(bool needsLayout)
{
    needsLayout_ = needsLayout;
}

void View::layout() { }

void View::layoutSubtreeIfNeeded()
{
    if (needsLayout_) {
        needsLayout_ = false;
        layout();
    }
    // A copy: layout may add or remove subviews.
    const std::vector<std::shared_ptr<View>> subviews = subviews_;
    for (const auto& subview : subviews)
        subview->layoutSubtreeIfNeeded();
}

Size View::intrinsicContentSize() const
{
    return { noIntrinsicMetric, noIntrinsicMetric };
}

void View::invalidateIntrinsicContentSize()
{
    if (superview_)
        superview_->setNeedsLayout(true);
}

Size View::fittingSize() const
{
    const Size intrinsic = intrinsicContentSize();
    return { intrinsic.width == noIntrinsicMetric ? frame_.size.width : intrinsic.width,
        intrinsic.height == noIntrinsicMetric ? frame_.size.height : intrinsic.height };
}

// MARK: Display

void View::setNeedsDisplay()
{
    setNeedsDisplay(bounds_);
}

void View::setNeedsDisplay(const Rect& rect)
{
    const Rect clipped = rect.standardized().intersection(bounds_.standardized());
    if (clipped.isEmpty())
        return;
    dirtyRect_ = dirtyRect_.isEmpty() ? clipped : dirtyRect_.united(clipped);
    if (layer_)
        layer_->setNeedsDisplay();
    reportDamage(clipped);
}

void View::draw(const Rect&, GraphicsContext&) { }

void View::setWantsLayer(bool wantsLayer)
{
    if (wantsLayer == wantsLayer_)
        return;
    wantsLayer_ = wantsLayer;
    if (wantsLayer) {
        layer_ = makeBackingLayer();
        // The view's own setters animate through its animator, not through
        // the layer's implicit actions.
        layer_->setImplicitAnimationsEnabled(false);
        layer_->setContentsScale(backingScale_);
        // The layer's damage already covers its shadow and transform.
        layer_->setBackingDamageHandler([this](const Rect& rect) { reportDamage(rect, false); });
        layer_->setHidden(hidden_);
        layer_->setOpacity(alpha_);
        syncLayerGeometry();
        if (superview_) {
            // Under the nearest layer-backed ancestor's layer.
            if (Layer* parent = superview_->layer())
                parent->addSublayer(layer_);
        }
        for (const auto& subview : subviews_) {
            if (subview->layer_)
                layer_->addSublayer(subview->layer_);
        }
        dirtyRect_ = bounds_;
    } else {
        layer_->setBackingDamageHandler(nullptr);
        layer_->removeFromSuperlayer();
        layer_.reset();
    }
    reportDamage(bounds_);
}

void View::updateLayer() { }

std::shared_ptr<Layer> View::makeBackingLayer()
{
    return std::make_shared<Layer>();
}

void View::syncLayerGeometry()
{
    if (!layer_)
        return;
    // A backing layer sits at the frame's origin and follows the view's own
    // orientation, so its content is drawn the way the view draws.
    layer_->setAnchorPoint({ 0, 0 });
    layer_->setPosition(frame_.origin);
    layer_->setBounds(bounds_);
    layer_->setGeometryFlipped(isFlipped());
}

// MARK: Events

View* View::hitTest(Point pointInSuperview)
{
    if (hidden_)
        return nullptr;
    if (!frame_.standardized().contains(pointInSuperview))
        return nullptr;
    const Point local = convertPointFromSuperview(pointInSuperview, spaceOf(*this), superviewFlipped(*this));
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (View* hit = (*it)->hitTest(local))
            return hit;
    }
    return this;
}

bool View::acceptsFirstMouse(const Event*) const
{
    return false;
}

std::shared_ptr<Menu> View::menuForEvent(const Event&)
{
    return nullptr;
}

void View::addTrackingArea(const std::shared_ptr<TrackingArea>& area)
{
    if (area && std::find(trackingAreas_.begin(), trackingAreas_.end(), area) == trackingAreas_.end())
        trackingAreas_.push_back(area);
}

void View::removeTrackingArea(const TrackingArea* area)
{
    std::erase_if(trackingAreas_, [&](const auto& a) { return a.get() == area; });
}

void View::updateTrackingAreas() { }

Rect View::effectiveRect(const TrackingArea& area) const
{
    return area.hasOption(TrackingAreaOptions::inVisibleRect) ? visibleRect() : area.rect();
}

void View::addCursorRect(const Rect& rect, Cursor cursor)
{
    cursorRects_.push_back({ rect, cursor });
}

void View::discardCursorRects()
{
    cursorRects_.clear();
}

void View::resetCursorRects() { }

std::optional<Cursor> View::cursorAt(Point pointInWindow)
{
    if (hidden_)
        return std::nullopt;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (auto cursor = (*it)->cursorAt(pointInWindow))
            return cursor;
    }
    if (!cursorRectsValid_) {
        cursorRects_.clear();
        resetCursorRects();
        cursorRectsValid_ = true;
    }
    const Point local = fromWindow(pointInWindow);
    const Rect visible = visibleRect();
    for (auto it = cursorRects_.rbegin(); it != cursorRects_.rend(); ++it) {
        if (it->rect.standardized().intersection(visible).contains(local))
            return it->cursor;
    }
    return std::nullopt;
}

// MARK: Appearance and backing

void View::setAppearance(std::optional<Appearance> appearance)
{
    if (appearance == appearance_)
        return;
    appearance_ = appearance;
    noteAppearanceChange();
}

Appearance View::effectiveAppearance() const
{
    for (const View* v = this; v; v = v->superview_) {
        if (v->appearance_)
            return *v->appearance_;
        if (!v->superview_ && v->windowAppearance_)
            return *v->windowAppearance_;
    }
    return Appearance::system();
}

void View::setWindowAppearance(std::optional<Appearance> appearance)
{
    windowAppearance_ = appearance;
    noteAppearanceChange();
}

void View::noteAppearanceChange()
{
    dirtyRect_ = bounds_;
    if (layer_)
        layer_->setNeedsDisplay();
    viewDidChangeEffectiveAppearance();
    for (const auto& subview : subviews_) {
        if (!subview->appearance_)
            subview->noteAppearanceChange();
    }
    reportDamage(bounds_);
}

double View::backingScaleFactor() const
{
    return backingScale_;
}

void View::setBackingScaleFactorOfTree(double scale)
{
    if (scale == backingScale_)
        return;
    backingScale_ = scale;
    if (layer_)
        layer_->setContentsScale(scale);
    dirtyRect_ = bounds_;
    viewDidChangeBackingProperties();
    for (const auto& subview : subviews_)
        subview->setBackingScaleFactorOfTree(scale);
}

void View::viewWillMoveToWindow(Window*) { }
void View::viewDidMoveToWindow() { }
void View::viewWillMoveToSuperview(View*) { }
void View::viewDidMoveToSuperview() { }
void View::didAddSubview(View&) { }
void View::willRemoveSubview(View&) { }
void View::viewDidChangeEffectiveAppearance() { }
void View::viewDidChangeBackingProperties() { }

// MARK: Key view loop

void View::setNextKeyView(View* view)
{
    if (nextKeyView_ && nextKeyView_->previousKeyView_ == this)
        nextKeyView_->previousKeyView_ = nullptr;
    nextKeyView_ = view;
    if (view)
        view->previousKeyView_ = this;
}

bool View::canBecomeKeyView() const
{
    return acceptsFirstResponder() && !isHiddenOrHasHiddenAncestor();
}

View* View::nextValidKeyView() const
{
    for (View* v = nextKeyView_; v && v != this; v = v->nextKeyView_) {
        if (v->canBecomeKeyView())
            return v;
    }
    return nullptr;
}

View* View::previousValidKeyView() const
{
    for (View* v = previousKeyView_; v && v != this; v = v->previousKeyView_) {
        if (v->canBecomeKeyView())
            return v;
    }
    return nullptr;
}

ViewAnimator View::animator()
{
    return ViewAnimator(*this);
}

// MARK: Drawing

void View::displayIn(GraphicsContext& context, std::optional<Rect> dirty)
{
    ViewRenderer::render(*this, context, dirty.value_or(bounds_));
}

void View::setDamageListener(std::function<void(const Rect&)> listener)
{
    damageListener_ = std::move(listener);
}

void View::reportDamage(const Rect& rect)
{
    reportDamage(rect, true);
}

void View::reportDamage(const Rect& rect, bool widenByOwnLayer)
{
    if (rect.isEmpty())
        return;
    // Up to the view that listens (the window's content view), in its
    // superview's coordinates, widened by the layers' shadows on the way.
    Rect r = rect.standardized();
    for (const View* v = this; v; v = v->superview_) {
        v->subtreeExtent_.reset();
        if (v->hidden_)
            return;
        if (v->layer_ && (v != this || widenByOwnLayer))
            r = v->layer_->transformAboutAnchor().apply(v->layer_->visualExtent(r));
        if (v->damageListener_) {
            v->damageListener_(convertRectToSuperview(r, spaceOf(*v), false));
            return;
        }
        if (!v->superview_)
            return;
        r = convertRectToSuperview(r, spaceOf(*v), superviewFlipped(*v));
    }
}

Image renderToImage(View& view, double scale, std::optional<Appearance> appearance)
{
    view.layoutSubtreeIfNeeded();
    ViewRenderer::prepare(view);
    const Rect bounds = view.bounds().standardized();
    const Appearance drawing = appearance.value_or(view.effectiveAppearance());
    return renderImage(
        bounds.size, scale,
        view.isFlipped() ? GraphicsContext::Orientation::Flipped : GraphicsContext::Orientation::Unflipped,
        [&](GraphicsContext& context) {
            context.translate(-bounds.origin.x, -bounds.origin.y);
            ViewRenderer::render(view, context, bounds, drawing, appearance.has_value());
        },
        drawing);
}

} // namespace quix::app

namespace quix::app {

void View::setFocusRingType(FocusRingType type)
{
    if (focusRingType_ == type)
        return;
    focusRingType_ = type;
    if (window_)
        window_->setNeedsDisplay();
}

bool View::inLiveResize() const
{
    return window_ && window_->inLiveResize();
}

void View::viewWillStartLiveResize() { }

void View::viewDidEndLiveResize() { }

void View::sendLiveResizeNoticeToTree(bool starting)
{
    if (starting)
        viewWillStartLiveResize();
    else
        viewDidEndLiveResize();
    // A notice may change the subviews: walk a copy.
    const auto subviews = subviews_;
    for (const auto& subview : subviews)
        subview->sendLiveResizeNoticeToTree(starting);
}

void View::registerForDraggedTypes(std::vector<std::string> types)
{
    for (auto& type : types)
        if (std::find(draggedTypes_.begin(), draggedTypes_.end(), type) == draggedTypes_.end())
            draggedTypes_.push_back(std::move(type));
}

std::uint64_t View::draggingEntered(const DraggingInfo&)
{
    return DragOperation::none;
}

std::uint64_t View::draggingUpdated(const DraggingInfo&)
{
    return enteredOperation_;
}

void View::draggingExited(const DraggingInfo&) { }

bool View::prepareForDragOperation(const DraggingInfo&)
{
    return true;
}

bool View::performDragOperation(const DraggingInfo&)
{
    return false;
}

void View::concludeDragOperation(const DraggingInfo&) { }

AccessibilityProperties& View::accessibility()
{
    if (!accessibility_)
        accessibility_ = std::make_unique<AccessibilityProperties>();
    return *accessibility_;
}

} // namespace quix::app
