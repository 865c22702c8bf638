#include "QuixKit/QuixPopover.h"

#include "QuixKit/Box.h"
#include "QuixKit/Palette.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"

#include <algorithm>
#include <chrono>

namespace quix::app {

namespace {

using namespace std::chrono_literals;

// How often a waiting show asks whether the content is ready.
constexpr Clock::Duration readinessPoll = 8ms;
// How far a confined popover stays inside its parent window's frame.
constexpr double parentInset = 8;
// The usable area when neither the window's screen nor a main screen is
// known: the anchor grown this much on every side.
constexpr double noScreenReach = 2000;

QuixPopoverPresenter* currentPresenter = nullptr;

// The view's bounds on the screen (y up).
Rect screenRect(const View& view)
{
    const Rect inWindow = view.convertTo(view.bounds(), nullptr);
    const Rect frame = view.window()->frame();
    return inWindow.offsetBy(frame.minX(), frame.minY());
}

Color resolvedIn(const Color& color, const Appearance& appearance)
{
    const ColorComponents c = color.resolved(appearance);
    return Color::srgb(c.red, c.green, c.blue, c.alpha);
}

} // namespace

// MARK: Surface

QuixPopoverSurface::QuixPopoverSurface(const Rect& frame)
    : View(frame)
{
    setWantsLayer(true);
}

void QuixPopoverSurface::updateLayer()
{
    // The popover's face is the card fill (white, or warm grey in the dark),
    // not the pane colour behind it.
    layer()->setBackgroundColor(resolvedIn(QuixKit::cardFill(), effectiveAppearance()));
}

void QuixPopoverSurface::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsDisplay();
}

View* QuixPopoverSurface::hitTest(Point)
{
    return nullptr;
}

// MARK: Controller and document

QuixPopoverPresenter::Controller::Controller(std::shared_ptr<View> view)
    : view_(std::move(view))
{
}

void QuixPopoverPresenter::Controller::setPreferredContentSize(Size size)
{
    preferredContentSize_ = size;
    if (preferredContentSizeDidChange) {
        auto tell = preferredContentSizeDidChange;
        tell(size);
    }
}

QuixPopoverPresenter::NativeDocument::NativeDocument(std::shared_ptr<View> content, double width, double room)
    : View(Rect {})
    , content_(std::move(content))
    , width_(width)
    , room_(room)
{
    setFrame(Rect(0, 0, width_, QuixKit::fittingHeight(*content_, width_)));
    addSubview(content_);
    content_->setFrame(bounds());
}

double QuixPopoverPresenter::NativeDocument::visibleHeight() const
{
    return std::min(frame().height(), room_);
}

void QuixPopoverPresenter::NativeDocument::layout()
{
    View::layout();
    const double height = QuixKit::fittingHeight(*content_, width_);
    if (height != frame().height()) {
        setFrameSize({ width_, height });
        if (auto controller = controller_.lock())
            controller->setPreferredContentSize({ width_, visibleHeight() });
    }
    content_->setFrame(Rect(0, 0, width_, height));
}

void QuixPopoverPresenter::NativeDocument::descendantSizeDidChange()
{
    setNeedsLayout(true);
}

std::shared_ptr<QuixPopoverPresenter::Controller> QuixPopoverPresenter::makeController(std::shared_ptr<View> content,
    double room, double width)
{
    auto document = std::make_shared<NativeDocument>(std::move(content), width, room);
    auto scrollView = std::make_shared<ScrollView>(Rect(0, 0, width, document->visibleHeight()));
    scrollView->setHasVerticalScroller(true);
    scrollView->setAutohidesScrollers(true);
    scrollView->setDocumentView(document);
    auto controller = std::make_shared<Controller>(scrollView);
    controller->setPreferredContentSize(scrollView->View::frame().size);
    document->setController(controller);
    return controller;
}

void QuixPopoverPresenter::installSurface(View& contentView)
{
    View* frameView = contentView.superview();
    if (!frameView || frameView->window() != contentView.window())
        return;
    for (const auto& subview : frameView->subviews())
        if (dynamic_cast<const QuixPopoverSurface*>(subview.get()))
            return;
    auto surface = std::make_shared<QuixPopoverSurface>(frameView->bounds().insetBy(1, 1));
    surface->setAutoresizingMask(AutoresizingMask::width | AutoresizingMask::height);
    frameView->addSubview(surface, View::Ordering::Below, &contentView);
}

// MARK: Presenter

QuixPopoverPresenter::QuixPopoverPresenter() = default;

QuixPopoverPresenter::~QuixPopoverPresenter()
{
    close();
}

QuixPopoverPresenter* QuixPopoverPresenter::current()
{
    return currentPresenter;
}

QuixPopoverPresenter::Placement QuixPopoverPresenter::placement(Rect anchorRect, Rect usableRect,
    double maximumHeight)
{
    const double above = usableRect.maxY() - anchorRect.maxY() - edgeMargin;
    const double below = anchorRect.minY() - usableRect.minY() - edgeMargin;
    const bool placeAbove = above >= maximumHeight || above >= below;
    const double room = std::max(std::min(placeAbove ? above : below, maximumHeight), minimumRoom);
    return { placeAbove, room };
}

void QuixPopoverPresenter::present(const std::shared_ptr<View>& anchor, Request request)
{
    if (*isShown || pending_) {
        close();
        return;
    }
    if (!request.isReady)
        request.isReady = [] { return true; };
    if (request.readyWithin <= Clock::Duration::zero() || request.isReady()) {
        showNow(anchor, request);
        return;
    }
    MainQueue* queue = MainQueue::current();
    if (!queue)
        return;
    const Clock::TimePoint deadline = queue->clock().now() + request.readyWithin;
    // The first test happens right away, on a later turn of the main queue.
    std::weak_ptr<int> alive = alive_;
    pending_ = queue->asyncAfter(Clock::Duration::zero(), [this, alive, weak = std::weak_ptr<View>(anchor), request, deadline] {
        if (alive.expired())
            return;
        poll(weak, request, deadline);
    });
}

void QuixPopoverPresenter::poll(std::weak_ptr<View> anchor, Request request, Clock::TimePoint deadline)
{
    MainQueue* queue = MainQueue::current();
    if (!pending_ || !queue)
        return;
    if (!request.isReady() && queue->clock().now() < deadline) {
        std::weak_ptr<int> alive = alive_;
        pending_ = queue->asyncAfter(readinessPoll, [this, alive, anchor, request, deadline] {
            if (alive.expired())
                return;
            poll(anchor, request, deadline);
        });
        return;
    }
    pending_.reset();
    if (auto strong = anchor.lock())
        showNow(strong, request);
}

void QuixPopoverPresenter::showNow(const std::shared_ptr<View>& anchor, const Request& request)
{
    Window* window = anchor->window();
    if (!window)
        return;
    if (currentPresenter && currentPresenter != this)
        currentPresenter->close();
    close();

    const Rect anchorRect = screenRect(*anchor);
    std::optional<Rect> screen = window->screenVisibleFrame();
    if (!screen)
        screen = mainScreenVisibleFrame();
    Rect usable = screen.value_or(anchorRect.insetBy(-noScreenReach, -noScreenReach));
    if (request.confined)
        usable = usable.intersection(window->frame().insetBy(parentInset, parentInset));
    const Placement place = placement(anchorRect, usable, request.maximumHeight);

    auto controller = makeController(request.content(), place.room, request.width);
    // The popover's frame view: the surface goes behind the content in it.
    auto frameView = std::make_shared<View>(Rect(Point {}, controller->preferredContentSize()));
    frameView->setAutoresizesSubviews(true);
    controller->view()->setAutoresizingMask(AutoresizingMask::width | AutoresizingMask::height);
    frameView->addSubview(controller->view());

    auto popover = std::make_shared<Popover>();
    popover->behavior = Popover::Behavior::Transient;
    popover->setContentView(frameView);
    popover->didClose = [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired())
            popoverDidClose();
    };
    popover_ = popover;
    anchor_ = anchor;
    shownAbove_ = place.placeAbove;
    controller_ = controller;
    currentPresenter = this;
    controller->preferredContentSizeDidChange = [this, alive = std::weak_ptr<int>(alive_), frameView](Size size) {
        if (alive.expired() || !popover_)
            return;
        frameView->setFrameSize(size);
        popover_->setContentView(frameView);
        if (auto shownAnchor = anchor_.lock(); shownAnchor && shownAnchor->window())
            popover_->show(shownAnchor->convertTo(shownAnchor->bounds(), nullptr), *shownAnchor->window(),
                shownAbove_ ? Popover::Edge::MaxY : Popover::Edge::MinY);
    };

    // Window coordinates run up, whatever the anchor's own flipping, so
    // above is always the top edge here.
    const Popover::Edge edge = place.placeAbove ? Popover::Edge::MaxY : Popover::Edge::MinY;
    popover->show(anchor->convertTo(anchor->bounds(), nullptr), *window, edge);
    installSurface(*controller->view());

    if (request.confined && controller->view()->window()) {
        keepInsideParent();
        std::weak_ptr<int> alive = alive_;
        constraintObservers_.push_back(NotificationCenter::defaultCenter().addObserver(Window::didResizeNotification,
            popover->panel(), [this, alive](const Notification&) {
                if (!alive.expired())
                    keepInsideParent();
            }));
        constraintObservers_.push_back(NotificationCenter::defaultCenter().addObserver(Window::didResizeNotification,
            window, [this, alive](const Notification&) {
                if (!alive.expired())
                    close();
            }));
    }
    isShown = true;
}

void QuixPopoverPresenter::keepInsideParent()
{
    auto anchor = anchor_.lock();
    if (!anchor || !anchor->window() || !popover_ || !popover_->panel())
        return;
    Window& panel = *popover_->panel();
    const Rect bounds = anchor->window()->frame().insetBy(parentInset, parentInset);
    const Rect anchorRect = screenRect(*anchor);
    const Rect p = panel.frame();
    const double x = std::max(bounds.minX(), std::min(bounds.maxX(), anchorRect.maxX()) - p.width());
    const double y = std::max(bounds.minY(), std::min(bounds.maxY() - p.height(), p.minY()));
    if (x != p.minX() || y != p.minY())
        panel.setFrame(Rect(x, y, p.width(), p.height()));
}

bool QuixPopoverPresenter::popoverShouldClose(const Event* event, const Window* eventWindow) const
{
    auto anchor = anchor_.lock();
    if (!anchor || !event || event->type() != EventType::LeftMouseDown || eventWindow != anchor->window())
        return true;
    const Point inAnchor = anchor->convert(event->locationInWindow(), nullptr);
    return !anchor->bounds().contains(inAnchor);
}

void QuixPopoverPresenter::close()
{
    if (pending_) {
        pending_->cancel();
        pending_.reset();
    }
    constraintObservers_.clear();
    if (!popover_)
        return;
    anchor_.reset();
    if (currentPresenter == this)
        currentPresenter = nullptr;
    popover_->didClose = nullptr;
    popover_->close();
    retirePopover();
    if (*isShown)
        isShown = false;
}

void QuixPopoverPresenter::popoverDidClose()
{
    if (!popover_)
        return;
    constraintObservers_.clear();
    anchor_.reset();
    if (currentPresenter == this)
        currentPresenter = nullptr;
    popover_->didClose = nullptr;
    retirePopover();
    if (*isShown)
        isShown = false;
}

void QuixPopoverPresenter::retirePopover()
{
    // The popover may be closing from inside its own window's handling (a
    // click in the content, its close notice): it goes on a later turn.
    controller_.reset();
    auto retired = std::move(popover_);
    if (MainQueue* queue = MainQueue::current())
        queue->async([retired] { });
}

} // namespace quix::app
