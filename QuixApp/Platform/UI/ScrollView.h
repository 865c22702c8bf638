#pragma once

// A view that shows part of a larger document through a clip view, with
// scrollers, and scrolls it by wheel, touchpad and code.
//
// Gestures. A touchpad reports a gesture's phases (began, changed, ended);
// a mouse wheel on Linux reports none, so a run of wheel events is made one
// gesture here: it begins with its first event and ends when no event has
// come for `gestureIdleInterval`. Touchpad scrolling follows the fingers and
// stretches past the document's edges with growing resistance; when the
// fingers lift, the last speed carries on as momentum that slows down, and
// whatever stretched past an edge springs back. A wheel click is a line
// step: it glides there in a short animation, never past the edges.
//
// Motion runs on the main queue's clock, a frame at a time on a display
// link, so tests drive it with a VirtualClock.
//
// Live-scroll notices, on the default notification centre with the scroll
// view as object: "will start" when a gesture begins, "did live scroll" for
// each move it makes (momentum and bounce included), "did end" once the
// content rests. Programmatic scrolling posts none.

#include "Platform/UI/ClipView.h"
#include "Platform/UI/Scroller.h"
#include "Platform/UI/View.h"

#include <memory>
#include <optional>
#include <vector>

namespace quix::app {

class DisplayLink;
class Timer;

inline constexpr const char* scrollViewWillStartLiveScrollNotification = "ScrollViewWillStartLiveScrollNotification";
inline constexpr const char* scrollViewDidLiveScrollNotification = "ScrollViewDidLiveScrollNotification";
inline constexpr const char* scrollViewDidEndLiveScrollNotification = "ScrollViewDidEndLiveScrollNotification";

enum class ScrollElasticity { Automatic, None, Allowed };

class ScrollView : public View {
public:
    ScrollView();
    explicit ScrollView(const Rect& frame);
    ~ScrollView() override;

    // The clip view and the document it shows.
    [[nodiscard]] ClipView& contentView() const { return *clipView_; }
    [[nodiscard]] View* documentView() const { return clipView_->documentView(); }
    void setDocumentView(const std::shared_ptr<View>& view);
    [[nodiscard]] Rect documentVisibleRect() const { return clipView_->documentVisibleRect(); }

    [[nodiscard]] EdgeInsets contentInsets() const { return clipView_->contentInsets(); }
    void setContentInsets(const EdgeInsets& insets);

    // Scrollers.
    [[nodiscard]] bool hasVerticalScroller() const { return hasVerticalScroller_; }
    void setHasVerticalScroller(bool value);
    [[nodiscard]] bool hasHorizontalScroller() const { return hasHorizontalScroller_; }
    void setHasHorizontalScroller(bool value);
    // Whether a scroller hides while the document fits along its axis.
    [[nodiscard]] bool autohidesScrollers() const { return autohidesScrollers_; }
    void setAutohidesScrollers(bool value);
    [[nodiscard]] ScrollerStyle scrollerStyle() const { return scrollerStyle_; }
    void setScrollerStyle(ScrollerStyle style);
    [[nodiscard]] Scroller& verticalScroller() const { return *verticalScroller_; }
    [[nodiscard]] Scroller& horizontalScroller() const { return *horizontalScroller_; }
    // Shows the overlay scrollers (where the document overflows) until
    // scrolling has rested for `scrollerHideDelay`.
    void flashScrollers();

    // Elasticity: Automatic stretches along an axis only when the document
    // overflows there (vertically, always), None never, Allowed always.
    [[nodiscard]] ScrollElasticity verticalScrollElasticity() const { return verticalElasticity_; }
    void setVerticalScrollElasticity(ScrollElasticity elasticity) { verticalElasticity_ = elasticity; }
    [[nodiscard]] ScrollElasticity horizontalScrollElasticity() const { return horizontalElasticity_; }
    void setHorizontalScrollElasticity(ScrollElasticity elasticity) { horizontalElasticity_ = elasticity; }

    // How far one wheel click scrolls.
    [[nodiscard]] double lineScroll() const { return lineScroll_; }
    void setLineScroll(double points) { lineScroll_ = points; }

    // Places the clip view and the scrollers.
    void tile();
    // Brings the scrollers up to date with the clip view's position.
    void reflectScrolledClipView(ClipView& clipView);

    // Moves the clip view's bounds origin to `point` (held inside the scroll
    // range): at once, or in a short ease-out glide. Stops any gesture
    // motion under way, and a live scroll ends there with its notice.
    enum class Animate { No, Yes };
    void scrollTo(Point point, Animate animate = Animate::No);

    // Whether a gesture, its momentum or its bounce is under way.
    [[nodiscard]] bool isLiveScrolling() const { return isLiveScrolling_; }
    // Whether frames are running for momentum, bounce or a glide.
    [[nodiscard]] bool isAnimating() const;

    void scrollWheel(const Event& event) override;
    void layout() override;
    void resizeSubviews(Size oldSize) override;

    // Tunings, public for tests.
    static constexpr double gestureIdleInterval = 0.08;     // seconds
    static constexpr double scrollerHideDelay = 1.0;        // seconds
    static constexpr double lineStepDuration = 0.12;        // seconds
    static constexpr double scrollToDuration = 0.25;        // seconds
    static constexpr double framesPerSecond = 120;

private:
    struct Sample {
        double time;
        Point delta;
    };
    struct Glide {
        Point from;
        Point to;
        double start;
        double duration;
    };

    void setUp();
    void beginGesture();
    void moveByGesture(Point delta);
    void endGesture();
    void gestureIdleTimerFired();
    void armGestureIdleTimer();
    void stepByLines(Point lines);
    void startFrames();
    void stopMotion();
    void frame(double now);
    void stepPhysics(double dt);
    void finishLiveScroll();
    void postLiveScroll();
    void updateScrollerVisibility();
    void armScrollerHideTimer();
    [[nodiscard]] double now() const;
    [[nodiscard]] bool stretchesVertically() const;
    [[nodiscard]] bool stretchesHorizontally() const;
    // Turns a wheel delta (positive y towards the document's top) into a
    // move of the bounds origin.
    [[nodiscard]] Point originDelta(Point wheelDelta) const;

    std::shared_ptr<ClipView> clipView_;
    std::shared_ptr<Scroller> verticalScroller_;
    std::shared_ptr<Scroller> horizontalScroller_;
    bool hasVerticalScroller_ { true };
    bool hasHorizontalScroller_ { false };
    bool autohidesScrollers_ { true };
    ScrollerStyle scrollerStyle_ { ScrollerStyle::Overlay };
    ScrollElasticity verticalElasticity_ { ScrollElasticity::Automatic };
    ScrollElasticity horizontalElasticity_ { ScrollElasticity::Automatic };
    double lineScroll_ { 40 };
    bool areOverlayScrollersShown_ { false };

    // Gesture and motion.
    bool isLiveScrolling_ { false };
    bool isTracking_ { false };          // fingers down (or wheel events coming)
    bool isPhaseless_ { false };         // phases made up from the idle timer
    std::vector<Sample> samples_;
    Point velocity_;                     // points per second, of the bounds origin
    std::optional<Glide> glide_;
    double lastFrameTime_ { 0 };
    bool isPhysicsRunning_ { false };
    std::unique_ptr<DisplayLink> link_;
    std::unique_ptr<Timer> gestureIdleTimer_;
    std::unique_ptr<Timer> scrollerHideTimer_;
};

} // namespace quix::app
