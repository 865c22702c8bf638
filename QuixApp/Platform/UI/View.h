#pragma once

// The retained view tree. A view has a frame in its superview's coordinates
// and bounds in its own; it is unflipped (y up from the bottom-left corner)
// unless `isFlipped()` says otherwise. Views are held by their superview
// (shared) and know it by plain pointer; a removed view lives on while its
// caller holds it.
//
// Drawing: `draw(dirty, context)` paints the view's own content in its
// bounds' coordinates, under the view's appearance; subviews are painted
// over it. A layer-backed view (`wantsLayer`) has a `Layer` whose
// properties (background, corners, border, shadow, opacity, transform)
// frame its content; with `wantsUpdateLayer` it sets those properties in
// `updateLayer` instead of drawing.
//
// Everything here runs on the main thread.

#include "Platform/UI/Appearance.h"
#include "Platform/UI/Cursor.h"
#include "Platform/UI/DragAndDrop.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Responder.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/ViewAnimator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {

struct AccessibilityProperties;
class GraphicsContext;
class Layer;
class Menu;
class ViewAnimator;
class Window;

// How a view follows its superview's size when the superview resizes.
struct AutoresizingMask {
    static constexpr std::uint32_t none = 0;
    static constexpr std::uint32_t minXMargin = 1;
    static constexpr std::uint32_t width = 2;
    static constexpr std::uint32_t maxXMargin = 4;
    static constexpr std::uint32_t minYMargin = 8;
    static constexpr std::uint32_t height = 16;
    static constexpr std::uint32_t maxYMargin = 32;
};

// A size component with no intrinsic value.
inline constexpr double noIntrinsicMetric = -1;

class View : public Responder, public std::enable_shared_from_this<View> {
public:
    View();
    explicit View(const Rect& frame);
    ~View() override;

    // Tree.
    [[nodiscard]] View* superview() const { return superview_; }
    [[nodiscard]] const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // Adds at the top (drawn last, hit first); a view in another superview
    // moves here.
    void addSubview(const std::shared_ptr<View>& view);
    enum class Ordering { Below, Above };
    // Adds just above or below `relativeTo`, or at the very top (Above) or
    // bottom (Below) when it is null or not a subview.
    void addSubview(const std::shared_ptr<View>& view, Ordering ordering, const View* relativeTo);
    void removeFromSuperview();
    // Replaces all subviews, in order.
    void setSubviews(const std::vector<std::shared_ptr<View>>& views);
    [[nodiscard]] bool isDescendantOf(const View& view) const;
    [[nodiscard]] View* ancestorSharedWith(const View& view);

    // The window, for the whole tree under its content view.
    [[nodiscard]] Window* window() const { return window_; }
    // For the window: installs this view as its content view's tree (null
    // removes it), sending the move notices to the whole subtree.
    void setWindowOfTree(Window* window);

    // Geometry.
    [[nodiscard]] Rect frame() const { return frame_; }
    void setFrame(const Rect& frame);
    void setFrameOrigin(Point origin);
    void setFrameSize(Size size);
    [[nodiscard]] Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    void setBoundsOrigin(Point origin);
    void setBoundsSize(Size size);
    [[nodiscard]] virtual bool isFlipped() const { return false; }
    [[nodiscard]] std::uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(std::uint32_t mask) { autoresizingMask_ = mask; }
    [[nodiscard]] bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }
    // Moves and sizes each subview by its autoresizing mask after this
    // view's size changed from `oldSize`.
    virtual void resizeSubviews(Size oldSize);

    // Conversions between this view and `view` (null: the window's base
    // coordinates). `convert(p, from)` takes a point in `from`'s system;
    // `convertTo(p, to)` gives one in `to`'s.
    [[nodiscard]] Point convert(Point point, const View* from) const;
    [[nodiscard]] Point convertTo(Point point, const View* to) const;
    [[nodiscard]] Rect convert(const Rect& rect, const View* from) const;
    [[nodiscard]] Rect convertTo(const Rect& rect, const View* to) const;
    // The part of the bounds not cut off by an ancestor's bounds.
    [[nodiscard]] Rect visibleRect() const;

    // Visibility.
    [[nodiscard]] bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    [[nodiscard]] bool isHiddenOrHasHiddenAncestor() const;
    [[nodiscard]] double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    [[nodiscard]] const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    // The first view of this subtree (this one included, depth first) with
    // the identifier.
    [[nodiscard]] View* viewWithIdentifier(std::string_view identifier);

    // Layout.
    [[nodiscard]] bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool needsLayout);
    // Places the subviews; the default does nothing.
    virtual void layout();
    // Lays out this view when it needs it, then its subviews, top down.
    void layoutSubtreeIfNeeded();
    // The size the content wants; noIntrinsicMetric for a component without
    // one. The default has none.
    [[nodiscard]] virtual Size intrinsicContentSize() const;
    void invalidateIntrinsicContentSize();
    // The smallest size that fits: the intrinsic size where there is one,
    // else the current frame size.
    [[nodiscard]] virtual Size fittingSize() const;

    // Display.
    void setNeedsDisplay();
    void setNeedsDisplay(const Rect& rect);
    [[nodiscard]] bool needsDisplay() const { return !dirtyRect_.isEmpty(); }
    // The part of the bounds waiting to be drawn again.
    [[nodiscard]] Rect dirtyRect() const { return dirtyRect_; }
    // Draws the view's own content; `dirty` bounds what must be drawn. The
    // default draws nothing.
    virtual void draw(const Rect& dirty, GraphicsContext& context);
    // True when the view paints every pixel of its bounds opaquely.
    [[nodiscard]] virtual bool isOpaque() const { return false; }

    // Layers.
    [[nodiscard]] bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wantsLayer);
    // The backing layer while the view wants one; null otherwise.
    [[nodiscard]] Layer* layer() const { return layer_.get(); }
    [[nodiscard]] std::shared_ptr<Layer> sharedLayer() const { return layer_; }
    // True when the view sets its layer's properties in updateLayer instead
    // of drawing its content.
    [[nodiscard]] virtual bool wantsUpdateLayer() const { return false; }
    virtual void updateLayer();
    // Makes the backing layer; the default makes a plain Layer.
    [[nodiscard]] virtual std::shared_ptr<Layer> makeBackingLayer();

    // Hit testing: the deepest visible view under a point given in the
    // superview's coordinates, this one when no subview is; null when the
    // point is outside the frame or the view is hidden.
    [[nodiscard]] virtual View* hitTest(Point pointInSuperview);
    // Whether a click that activates the window also goes to the view.
    [[nodiscard]] virtual bool acceptsFirstMouse(const Event* event) const;
    // The context menu for a right click; none by default.
    [[nodiscard]] virtual std::shared_ptr<Menu> menuForEvent(const Event& event);

    // Tracking areas, in this view's coordinates.
    void addTrackingArea(const std::shared_ptr<TrackingArea>& area);
    void removeTrackingArea(const TrackingArea* area);
    [[nodiscard]] const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return trackingAreas_; }
    // Called when the view's place or visible rect may have changed, so
    // that it can replace its areas; the default does nothing.
    virtual void updateTrackingAreas();
    // The area's rectangle as it applies now, in this view's coordinates.
    [[nodiscard]] Rect effectiveRect(const TrackingArea& area) const;

    // Cursor rects, in this view's coordinates, rebuilt by resetCursorRects.
    struct CursorRect {
        Rect rect;
        Cursor cursor;
    };
    void addCursorRect(const Rect& rect, Cursor cursor);
    void discardCursorRects();
    virtual void resetCursorRects();
    [[nodiscard]] const std::vector<CursorRect>& cursorRects() const { return cursorRects_; }
    // The cursor for a point in the window (null view: none asked for).
    [[nodiscard]] std::optional<Cursor> cursorAt(Point pointInWindow);

    [[nodiscard]] const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string toolTip) { toolTip_ = std::move(toolTip); }

    // Appearance: its own when set, else the superview's, else the window's
    // (the desktop's without a window).
    [[nodiscard]] std::optional<Appearance> appearance() const { return appearance_; }
    void setAppearance(std::optional<Appearance> appearance);
    [[nodiscard]] Appearance effectiveAppearance() const;
    // For the window: its appearance (null view tree: the desktop's).
    void setWindowAppearance(std::optional<Appearance> appearance);
    // The window's backing scale; 1 without a window unless set.
    [[nodiscard]] double backingScaleFactor() const;
    // For the window: tells the tree its scale changed.
    void setBackingScaleFactorOfTree(double scale);

    // Notices, for subclasses.
    virtual void viewWillMoveToWindow(Window* window);
    virtual void viewDidMoveToWindow();
    virtual void viewWillMoveToSuperview(View* superview);
    virtual void viewDidMoveToSuperview();
    virtual void didAddSubview(View& subview);
    virtual void willRemoveSubview(View& subview);
    virtual void viewDidChangeEffectiveAppearance();
    virtual void viewDidChangeBackingProperties();

    // Key view loop.
    [[nodiscard]] View* nextKeyView() const { return nextKeyView_; }
    [[nodiscard]] View* previousKeyView() const { return previousKeyView_; }
    // Links this view to the next and the next back to this one.
    void setNextKeyView(View* view);
    [[nodiscard]] virtual bool canBecomeKeyView() const;
    // The next view in the loop that can become key; null when none can.
    [[nodiscard]] View* nextValidKeyView() const;
    [[nodiscard]] View* previousValidKeyView() const;

    // The focus ring drawn around the view while it is the key window's
    // first responder. A view asks for one by answering a non-empty
    // focusRingMaskBounds (the default is empty: no ring); the ring hugs
    // that rectangle, with the layer's corner radius. None turns it off.
    enum class FocusRingType { Default, None, Exterior };
    [[nodiscard]] FocusRingType focusRingType() const { return focusRingType_; }
    void setFocusRingType(FocusRingType type);
    [[nodiscard]] virtual Rect focusRingMaskBounds() const { return {}; }

    // Live resize: while the user drags the window's edge, `inLiveResize`
    // is true and the tree heard viewWillStartLiveResize; it hears
    // viewDidEndLiveResize once the drag is over.
    [[nodiscard]] bool inLiveResize() const;
    virtual void viewWillStartLiveResize();
    virtual void viewDidEndLiveResize();
    // For the window: tells the whole subtree, top down.
    void sendLiveResizeNoticeToTree(bool starting);

    // Drops: the view takes drags carrying one of the registered types.
    void registerForDraggedTypes(std::vector<std::string> types);
    void unregisterDraggedTypes() { draggedTypes_.clear(); }
    [[nodiscard]] const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes_; }
    // The default accepts nothing.
    virtual std::uint64_t draggingEntered(const DraggingInfo& info);
    // The default answers what draggingEntered answered.
    virtual std::uint64_t draggingUpdated(const DraggingInfo& info);
    virtual void draggingExited(const DraggingInfo& info);
    virtual bool prepareForDragOperation(const DraggingInfo& info);
    virtual bool performDragOperation(const DraggingInfo& info);
    virtual void concludeDragOperation(const DraggingInfo& info);

    // What assistive technology is told about the view (Accessibility.h).
    [[nodiscard]] AccessibilityProperties& accessibility();
    [[nodiscard]] const AccessibilityProperties* accessibilityIfSet() const { return accessibility_.get(); }

    // Animating frame and alpha: the returned proxy's setters animate with
    // the current transaction's duration and timing.
    [[nodiscard]] ViewAnimator animator();

    // Drawing the subtree: its content, layers and subviews into `context`,
    // whose user space is this view's bounds.
    void displayIn(GraphicsContext& context, std::optional<Rect> dirty = std::nullopt);

    // The view's damage so far, in the window's coordinates, and forgetting
    // it: for the window's surface. Receives the damage of the whole tree.
    void setDamageListener(std::function<void(const Rect& rectInWindow)> listener);

protected:
    // Reports damage in this view's bounds coordinates up to the root.
    void reportDamage(const Rect& rect);
    // Runs after every change of the frame; overrides call this first.
    virtual void frameDidChange(const Rect& oldFrame);

private:
    friend class DropTracker;
    friend class ViewAnimator;
    friend class ViewRenderer;

    void attachSubview(const std::shared_ptr<View>& view, std::size_t index);
    void detachFromSuperview();
    void setWindowRecursively(Window* window);
    void noteAppearanceChange();
    void syncLayerGeometry();
    void reportDamage(const Rect& rect, bool widenByOwnLayer);
    [[nodiscard]] Point toWindow(Point point) const;
    [[nodiscard]] Point fromWindow(Point point) const;

    View* superview_ { nullptr };
    Window* window_ { nullptr };
    std::vector<std::shared_ptr<View>> subviews_;
    Rect frame_;
    Rect bounds_;
    std::uint32_t autoresizingMask_ { AutoresizingMask::none };
    bool autoresizesSubviews_ { true };
    bool hidden_ { false };
    double alpha_ { 1 };
    std::string identifier_;
    bool needsLayout_ { false };
    Rect dirtyRect_;
    bool wantsLayer_ { false };
    std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<TrackingArea>> trackingAreas_;
    std::vector<CursorRect> cursorRects_;
    bool cursorRectsValid_ { false };
    std::string toolTip_;
    std::optional<Appearance> appearance_;
    std::optional<Appearance> windowAppearance_;
    double backingScale_ { 1 };
    View* nextKeyView_ { nullptr };
    View* previousKeyView_ { nullptr };
    std::function<void(const Rect&)> damageListener_;
    // Which animator animation of each property is the latest.
    std::uint64_t frameAnimationGeneration_ { 0 };
    std::uint64_t alphaAnimationGeneration_ { 0 };
    // Where the subtree draws, for the renderer; forgotten by every damage
    // that passes through the view.
    mutable std::optional<Rect> subtreeExtent_;
    FocusRingType focusRingType_ { FocusRingType::Default };
    std::vector<std::string> draggedTypes_;
    std::uint64_t enteredOperation_ { DragOperation::none };
    std::unique_ptr<AccessibilityProperties> accessibility_;
};

// Draws the view and its subtree into an image of its bounds' size at
// `scale`, under `appearance` when given (else the view's effective one).
// Lays the subtree out first.
[[nodiscard]] Image renderToImage(View& view, double scale, std::optional<Appearance> appearance = std::nullopt);

} // namespace quix::app
