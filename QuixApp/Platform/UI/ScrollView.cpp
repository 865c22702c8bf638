#include "Platform/UI/ScrollView.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/UI/DisplayLink.h"
#include "Platform/UI/Event.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quix::app {

namespace {

// Momentum loses this share of its speed every millisecond (about 87% in a
// tenth of a second), the feel of a flick that coasts for a second or so.
constexpr double momentumDecayPerMillisecond = 0.998;
// Below this speed (points per second) motion counts as rested.
constexpr double restingSpeed = 8;
// The spring that pulls a stretched edge back: critically damped, so it
// settles without swinging through the edge.
constexpr double springFrequency = 2 * 3.14159265358979 / 0.4;
// Speeds measured over this last stretch of a gesture carry into momentum.
constexpr double velocityWindow = 0.1;
// A gesture that paused this long before the fingers lifted has no momentum.
constexpr double pauseBeforeLift = 0.1;

Clock::Duration toDuration(double seconds)
{
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// One axis of a move that may stretch past the range [low, high]: inside,
// the move is taken whole; past an edge, it meets more resistance the
// further the content has stretched.
double stretchedMove(double position, double delta, double low, double high, bool isElastic, double viewport)
{
    const double next = position + delta;
    if (!isElastic)
        return std::clamp(next, low, high);
    const double give = std::max(viewport, 1.0) * 0.25;
    if (next < low && delta < 0) {
        const double start = std::min(position, low);
        const double outward = start - next;
        const double stretch = low - start;
        return start - outward * 0.5 / (1 + stretch / give);
    }
    if (next > high && delta > 0) {
        const double start = std::max(position, high);
        const double outward = next - start;
        const double stretch = start - high;
        return start + outward * 0.5 / (1 + stretch / give);
    }
    return next;
}

// Advances one axis of momentum by `dt` seconds; true while it moves.
bool stepAxis(double& position, double& velocity, double low, double high, bool isElastic, double dt)
{
    const bool isBelow = position < low;
    const bool isAbove = position > high;
    if (isBelow || isAbove) {
        const double edge = isBelow ? low : high;
        const double stretch = position - edge;
        const double acceleration = -springFrequency * springFrequency * stretch - 2 * springFrequency * velocity;
        velocity += acceleration * dt;
        position += velocity * dt;
        const bool crossed = isBelow ? position >= edge : position <= edge;
        if (crossed || (std::abs(position - edge) < 0.5 && std::abs(velocity) < restingSpeed)) {
            position = edge;
            velocity = 0;
            return false;
        }
        return true;
    }
    velocity *= std::pow(momentumDecayPerMillisecond, dt * 1000);
    position += velocity * dt;
    if (!isElastic && (position < low || position > high)) {
        position = std::clamp(position, low, high);
        velocity = 0;
        return false;
    }
    if (std::abs(velocity) < restingSpeed) {
        velocity = 0;
        return position < low || position > high;
    }
    return true;
}

} // namespace

ScrollView::ScrollView()
{
    setUp();
}

ScrollView::ScrollView(const Rect& frame)
    : View(frame)
{
    setUp();
}

ScrollView::~ScrollView() = default;

void ScrollView::setUp()
{
    clipView_ = std::make_shared<ClipView>();
    verticalScroller_ = std::make_shared<Scroller>(Scroller::Orientation::Vertical);
    horizontalScroller_ = std::make_shared<Scroller>(Scroller::Orientation::Horizontal);
    addSubview(clipView_);
    addSubview(verticalScroller_);
    addSubview(horizontalScroller_);
    tile();
}

void ScrollView::setDocumentView(const std::shared_ptr<View>& view)
{
    stopMotion();
    clipView_->setDocumentView(view);
    tile();
}

void ScrollView::setContentInsets(const EdgeInsets& insets)
{
    clipView_->setContentInsets(insets);
    tile();
}

void ScrollView::setHasVerticalScroller(bool value)
{
    hasVerticalScroller_ = value;
    tile();
}

void ScrollView::setHasHorizontalScroller(bool value)
{
    hasHorizontalScroller_ = value;
    tile();
}

void ScrollView::setAutohidesScrollers(bool value)
{
    autohidesScrollers_ = value;
    tile();
}

void ScrollView::setScrollerStyle(ScrollerStyle style)
{
    scrollerStyle_ = style;
    verticalScroller_->setScrollerStyle(style);
    horizontalScroller_->setScrollerStyle(style);
    tile();
}

void ScrollView::tile()
{
    const Rect area = bounds();
    const Rect document = clipView_->documentRect();
    const double thickness = Scroller::scrollerWidth(scrollerStyle_);
    // Legacy scrollers take a strip of their own; overlay ones float.
    double rightStrip = 0;
    double bottomStrip = 0;
    if (scrollerStyle_ == ScrollerStyle::Legacy) {
        if (hasVerticalScroller_ && (!autohidesScrollers_ || document.height() > area.height()))
            rightStrip = thickness;
        if (hasHorizontalScroller_ && (!autohidesScrollers_ || document.width() > area.width() - rightStrip))
            bottomStrip = thickness;
    }
    clipView_->setFrame({ area.minX(), area.minY() + bottomStrip, area.width() - rightStrip, area.height() - bottomStrip });
    const EdgeInsets insets = clipView_->contentInsets();
    verticalScroller_->setFrame({ area.maxX() - thickness, area.minY() + bottomStrip + insets.bottom, thickness,
        std::max(0.0, area.height() - bottomStrip - insets.bottom - insets.top) });
    horizontalScroller_->setFrame({ area.minX() + insets.left, area.minY(),
        std::max(0.0, area.width() - rightStrip - insets.left - insets.right), thickness });
    if (!isLiveScrolling_ && !isAnimating())
        clipView_->scrollTo(clipView_->bounds().origin);
    reflectScrolledClipView(*clipView_);
}

void ScrollView::layout()
{
    tile();
}

void ScrollView::resizeSubviews(Size)
{
    tile();
}

void ScrollView::reflectScrolledClipView(ClipView& clipView)
{
    if (&clipView != clipView_.get())
        return;
    const Rect visible = clipView.bounds();
    const Rect document = clipView.documentRect();
    const EdgeInsets insets = clipView.contentInsets();
    const ClipView::ScrollRange range = clipView.scrollRange();
    const auto knob = [](double visibleLength, double documentLength, double offset, double span) {
        const double proportion = documentLength > 0 ? std::min(1.0, visibleLength / documentLength) : 1.0;
        const double value = span > 0 ? offset / span : 0;
        return std::pair { value, proportion };
    };
    const double verticalSpan = range.maxY - range.minY;
    const double verticalOffset = clipView.isFlipped() ? visible.minY() - range.minY : range.maxY - visible.minY();
    const auto [verticalValue, verticalProportion]
        = knob(visible.height(), document.height() + insets.top + insets.bottom, verticalOffset, verticalSpan);
    verticalScroller_->setKnob(verticalValue, verticalProportion);
    const auto [horizontalValue, horizontalProportion] = knob(visible.width(),
        document.width() + insets.left + insets.right, visible.minX() - range.minX, range.maxX - range.minX);
    horizontalScroller_->setKnob(horizontalValue, horizontalProportion);
    updateScrollerVisibility();
}

void ScrollView::updateScrollerVisibility()
{
    const auto shows = [this](bool has, const Scroller& scroller) {
        if (!has)
            return false;
        if (autohidesScrollers_ && scroller.knobProportion() >= 1)
            return false;
        return scrollerStyle_ == ScrollerStyle::Legacy || areOverlayScrollersShown_;
    };
    verticalScroller_->setHidden(!shows(hasVerticalScroller_, *verticalScroller_));
    horizontalScroller_->setHidden(!shows(hasHorizontalScroller_, *horizontalScroller_));
}

void ScrollView::flashScrollers()
{
    areOverlayScrollersShown_ = true;
    updateScrollerVisibility();
    if (isLiveScrolling_)
        scrollerHideTimer_.reset();
    else
        armScrollerHideTimer();
}

void ScrollView::armScrollerHideTimer()
{
    scrollerHideTimer_ = std::make_unique<Timer>(MainQueue::shared(), toDuration(scrollerHideDelay), Timer::Repeats::No,
        [this] {
            areOverlayScrollersShown_ = false;
            updateScrollerVisibility();
        });
}

void ScrollView::scrollTo(Point point, Animate animate)
{
    stopMotion();
    isTracking_ = false;
    isPhaseless_ = false;
    gestureIdleTimer_.reset();
    finishLiveScroll();
    const Point target = clipView_->constrainScrollPoint(point);
    if (animate == Animate::No) {
        clipView_->scrollTo(target);
        return;
    }
    glide_ = Glide { clipView_->bounds().origin, target, now(), scrollToDuration };
    startFrames();
}

bool ScrollView::isAnimating() const
{
    return link_ && link_->isRunning();
}

void ScrollView::scrollWheel(const Event& event)
{
    // Momentum and the bounce are made here, the same everywhere: momentum
    // events a platform reports after the fingers lift are not followed.
    if (event.momentumPhase() != EventPhase::None)
        return;
    const Point delta { event.scrollingDeltaX(), event.scrollingDeltaY() };
    if (event.phase() == EventPhase::None) {
        if (!event.hasPreciseScrollingDeltas()) {
            stepByLines(delta);
            return;
        }
        if (!isTracking_) {
            beginGesture();
            isPhaseless_ = true;
        }
        moveByGesture(delta);
        armGestureIdleTimer();
        return;
    }
    switch (event.phase()) {
    case EventPhase::MayBegin:
        // Fingers touching the pad catch whatever is still moving.
        stopMotion();
        break;
    case EventPhase::Began:
        beginGesture();
        moveByGesture(delta);
        break;
    case EventPhase::Changed:
        if (!isTracking_)
            beginGesture();
        moveByGesture(delta);
        break;
    case EventPhase::Ended:
    case EventPhase::Cancelled:
        if (!isTracking_)
            break;
        if (delta.x != 0 || delta.y != 0)
            moveByGesture(delta);
        endGesture();
        break;
    case EventPhase::Stationary:
    case EventPhase::None:
        break;
    }
}

void ScrollView::beginGesture()
{
    stopMotion();
    isTracking_ = true;
    isPhaseless_ = false;
    samples_.clear();
    if (!isLiveScrolling_) {
        isLiveScrolling_ = true;
        NotificationCenter::defaultCenter().post(scrollViewWillStartLiveScrollNotification, this);
    }
    flashScrollers();
}

void ScrollView::moveByGesture(Point wheelDelta)
{
    const Point delta = originDelta(wheelDelta);
    const Point origin = clipView_->bounds().origin;
    const ClipView::ScrollRange range = clipView_->scrollRange();
    const Size size = clipView_->bounds().size;
    const Point next { stretchedMove(origin.x, delta.x, range.minX, range.maxX, stretchesHorizontally(), size.width),
        stretchedMove(origin.y, delta.y, range.minY, range.maxY, stretchesVertically(), size.height) };
    const double time = now();
    samples_.push_back({ time, delta });
    std::erase_if(samples_, [&](const Sample& sample) { return sample.time < time - velocityWindow; });
    if (next == origin)
        return;
    clipView_->setScrollOrigin(next);
    postLiveScroll();
}

void ScrollView::endGesture()
{
    isTracking_ = false;
    isPhaseless_ = false;
    gestureIdleTimer_.reset();
    velocity_ = {};
    if (!samples_.empty() && now() - samples_.back().time < pauseBeforeLift) {
        Point sum;
        for (std::size_t i = samples_.size() > 1 ? 1 : 0; i < samples_.size(); ++i) {
            sum.x += samples_[i].delta.x;
            sum.y += samples_[i].delta.y;
        }
        // One event alone counts as a frame's worth of movement.
        const double span = samples_.size() > 1 ? samples_.back().time - samples_.front().time : 1.0 / 60;
        if (span > 0)
            velocity_ = { sum.x / span, sum.y / span };
    }
    samples_.clear();
    if (!stretchesHorizontally())
        velocity_.x = 0;
    const Point origin = clipView_->bounds().origin;
    const bool isStretched = clipView_->constrainScrollPoint(origin) != origin;
    const bool isMoving = std::abs(velocity_.x) >= restingSpeed || std::abs(velocity_.y) >= restingSpeed;
    if (isStretched || isMoving) {
        isPhysicsRunning_ = true;
        startFrames();
        return;
    }
    if (!glide_)
        finishLiveScroll();
}

void ScrollView::armGestureIdleTimer()
{
    gestureIdleTimer_ = std::make_unique<Timer>(MainQueue::shared(), toDuration(gestureIdleInterval),
        Timer::Repeats::No, [this] {
            // The timer is running this very action: it goes once the action ends.
            MainQueue::shared().async([timer = std::shared_ptr<Timer>(std::move(gestureIdleTimer_))] { });
            gestureIdleTimerFired();
        });
}

void ScrollView::gestureIdleTimerFired()
{
    if (isTracking_)
        endGesture();
}

void ScrollView::stepByLines(Point lines)
{
    if (!isLiveScrolling_) {
        isLiveScrolling_ = true;
        NotificationCenter::defaultCenter().post(scrollViewWillStartLiveScrollNotification, this);
    }
    isTracking_ = true;
    isPhaseless_ = true;
    isPhysicsRunning_ = false;
    velocity_ = {};
    flashScrollers();
    const Point origin = clipView_->bounds().origin;
    const Point from = glide_ ? glide_->to : clipView_->constrainScrollPoint(origin);
    const Point delta = originDelta({ lines.x * lineScroll_, lines.y * lineScroll_ });
    const Point target = clipView_->constrainScrollPoint({ from.x + delta.x, from.y + delta.y });
    glide_ = Glide { origin, target, now(), lineStepDuration };
    startFrames();
    armGestureIdleTimer();
}

void ScrollView::startFrames()
{
    if (!link_)
        link_ = std::make_unique<DisplayLink>(MainQueue::shared(), framesPerSecond,
            [this](const DisplayLink::Frame&) { frame(now()); });
    if (link_->isRunning())
        return;
    lastFrameTime_ = now();
    link_->start();
}

void ScrollView::stopMotion()
{
    glide_.reset();
    isPhysicsRunning_ = false;
    velocity_ = {};
    if (link_)
        link_->stop();
}

void ScrollView::frame(double time)
{
    const double dt = std::clamp(time - lastFrameTime_, 0.0, 0.05);
    lastFrameTime_ = time;
    if (glide_) {
        const double progress = glide_->duration > 0 ? std::min(1.0, (time - glide_->start) / glide_->duration) : 1.0;
        const double eased = 1 - std::pow(1 - progress, 3);
        const Point origin { glide_->from.x + (glide_->to.x - glide_->from.x) * eased,
            glide_->from.y + (glide_->to.y - glide_->from.y) * eased };
        if (progress >= 1)
            glide_.reset();
        if (origin != clipView_->bounds().origin) {
            clipView_->setScrollOrigin(origin);
            if (isLiveScrolling_)
                postLiveScroll();
        }
    } else if (isPhysicsRunning_) {
        stepPhysics(dt);
    }
    if (glide_ || isPhysicsRunning_)
        return;
    link_->stop();
    if (isLiveScrolling_ && !isTracking_)
        finishLiveScroll();
}

void ScrollView::stepPhysics(double dt)
{
    Point origin = clipView_->bounds().origin;
    const ClipView::ScrollRange range = clipView_->scrollRange();
    bool isMoving = true;
    // Millisecond steps keep the stiff spring stable at any frame rate.
    const int steps = std::max(1, static_cast<int>(std::lround(dt * 1000)));
    const double step = dt / steps;
    for (int i = 0; i < steps && isMoving; ++i) {
        const bool movesX = stepAxis(origin.x, velocity_.x, range.minX, range.maxX, stretchesHorizontally(), step);
        const bool movesY = stepAxis(origin.y, velocity_.y, range.minY, range.maxY, stretchesVertically(), step);
        isMoving = movesX || movesY;
    }
    if (!isMoving) {
        origin = clipView_->constrainScrollPoint(origin);
        isPhysicsRunning_ = false;
        velocity_ = {};
    }
    if (origin != clipView_->bounds().origin) {
        clipView_->setScrollOrigin(origin);
        postLiveScroll();
    }
}

void ScrollView::finishLiveScroll()
{
    if (!isLiveScrolling_)
        return;
    isLiveScrolling_ = false;
    NotificationCenter::defaultCenter().post(scrollViewDidEndLiveScrollNotification, this);
    armScrollerHideTimer();
}

void ScrollView::postLiveScroll()
{
    if (isLiveScrolling_)
        NotificationCenter::defaultCenter().post(scrollViewDidLiveScrollNotification, this);
}

double ScrollView::now() const
{
    return std::chrono::duration<double>(MainQueue::shared().clock().now().time_since_epoch()).count();
}

bool ScrollView::stretchesVertically() const
{
    return verticalElasticity_ != ScrollElasticity::None;
}

bool ScrollView::stretchesHorizontally() const
{
    switch (horizontalElasticity_) {
    case ScrollElasticity::None: return false;
    case ScrollElasticity::Allowed: return true;
    case ScrollElasticity::Automatic: break;
    }
    return clipView_->documentRect().width() > clipView_->bounds().width();
}

Point ScrollView::originDelta(Point wheelDelta) const
{
    // Positive y brings the document's top into view; positive x its left.
    const double y = clipView_->isFlipped() ? -wheelDelta.y : wheelDelta.y;
    return { -wheelDelta.x, y };
}

} // namespace quix::app
