#pragma once

// The kit's popovers: a view shown in a popover next to an anchor view, one
// kit popover on screen at a time across the whole application.
//
// A presenter is owned by the view that offers the popover and is driven by
// one call that toggles: the first `present` shows the popover (at once, or
// once its content says it is ready, or when a bounded wait runs out), the
// next one closes it, and a second call while the show still waits cancels
// the wait. Owners restyle their anchor by observing `isShown`.
//
// Before showing, the presenter measures the room the screen leaves above
// and below the anchor and picks the side; the content sits in a scrolling
// document whose visible height never exceeds that room, so tall content
// scrolls instead of running off the screen. The content is asked for only
// when the popover really shows. A document whose content changes height
// later makes the popover follow, still within the room.
//
// Lifetimes: the presenter owns its popover and holds the anchor weakly; the
// popover's views hold the content; the document knows its controller
// weakly. Work that waits (the readiness poll, notices of window resizes)
// does nothing once the presenter or the anchor is gone.
//
// Main thread only.

#include "QuixKit/SizeChain.h"

#include "Platform/Foundation/Cancellable.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/View.h"

#include "Concurrency/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quix::app {

class Event;
class Popover;
class ScrollView;
class Window;

// The background behind every kit popover's content: the kit's card fill
// under the view's own appearance. It never takes clicks.
class QuixPopoverSurface : public View {
public:
    explicit QuixPopoverSurface(const Rect& frame);

    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void viewDidChangeEffectiveAppearance() override;
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
};

class QuixPopoverPresenter {
public:
    // Kept free between the popover and the usable area's edge.
    static constexpr double edgeMargin = 34;
    // The least room a popover gets, even when that is more than it asked for.
    static constexpr double minimumRoom = 180;

    struct Placement {
        bool placeAbove { true };
        double room { 0 };
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // What shows the popover's views and how large it wants to be; the
    // document makes the popover follow its content's height through it.
    class Controller {
    public:
        explicit Controller(std::shared_ptr<View> view);

        [[nodiscard]] const std::shared_ptr<View>& view() const { return view_; }
        [[nodiscard]] Size preferredContentSize() const { return preferredContentSize_; }
        // Stores the size and tells the presenter, which resizes the popover.
        void setPreferredContentSize(Size size);
        std::function<void(Size)> preferredContentSizeDidChange;

    private:
        std::shared_ptr<View> view_;
        Size preferredContentSize_;
    };

    // The scrolling document around the content: as wide as asked, as tall
    // as the content at that width; the popover shows at most `room` of it.
    class NativeDocument : public View, public QuixKit::SizeObserver {
    public:
        NativeDocument(std::shared_ptr<View> content, double width, double room);

        [[nodiscard]] const std::shared_ptr<View>& content() const { return content_; }
        [[nodiscard]] double width() const { return width_; }
        [[nodiscard]] double room() const { return room_; }
        // The smaller of the frame's height and the room.
        [[nodiscard]] double visibleHeight() const;
        void setController(const std::shared_ptr<Controller>& controller) { controller_ = controller; }

        [[nodiscard]] bool isFlipped() const override { return true; }
        void layout() override;
        void descendantSizeDidChange() override;

    private:
        std::shared_ptr<View> content_;
        double width_ { 0 };
        double room_ { 0 };
        std::weak_ptr<Controller> controller_;
    };

    QuixPopoverPresenter();
    ~QuixPopoverPresenter();

    QuixPopoverPresenter(const QuixPopoverPresenter&) = delete;
    QuixPopoverPresenter& operator=(const QuixPopoverPresenter&) = delete;

    struct Request {
        bool animates { true };
        // Keep the popover inside the anchor's window.
        bool confined { false };
        // How long to wait for `isReady`; zero or less shows at once.
        Clock::Duration readyWithin { 0 };
        // Unset: always ready.
        std::function<bool()> isReady;
        // Called only when the popover really shows.
        std::function<std::shared_ptr<View>()> content;
        double width { 0 };
        double maximumHeight { 0 };
    };

    // Shows the popover at `anchor`, or closes it (or cancels its waiting
    // show) when there is one. Nothing shows for an anchor in no window.
    void present(const std::shared_ptr<View>& anchor, Request request);
    // Closes the popover and cancels a waiting show; safe in any state.
    void close();

    // Whether a popover of this presenter is on screen.
    Published<bool> isShown { false };

    // The side with more room (above on a tie, and whenever above holds the
    // whole maximum) and the room there, capped at the maximum but never
    // under the minimum. Screen coordinates, y up.
    [[nodiscard]] static Placement placement(Rect anchorRect, Rect usableRect, double maximumHeight);

    // Whether the popover may close for `event` (the event being handled,
    // received by `eventWindow`): not for a left mouse-down on the anchor
    // itself, whose own action closes it; the same click would reopen it
    // otherwise.
    [[nodiscard]] bool popoverShouldClose(const Event* event, const Window* eventWindow) const;

    // The popover on screen, or null.
    [[nodiscard]] Popover* popover() const { return popover_.get(); }
    [[nodiscard]] bool isWaiting() const { return pending_.has_value(); }
    // The presenter whose popover is on screen, or null.
    [[nodiscard]] static QuixPopoverPresenter* current();

    // The scroll view that shows `content`, `width` wide and as tall as the
    // visible part of its document.
    [[nodiscard]] static std::shared_ptr<Controller> makeController(std::shared_ptr<View> content, double room,
        double width);
    // Puts a surface behind `contentView` in its superview, once.
    static void installSurface(View& contentView);

private:
    void showNow(const std::shared_ptr<View>& anchor, const Request& request);
    void poll(std::weak_ptr<View> anchor, Request request, Clock::TimePoint deadline);
    void keepInsideParent();
    void popoverDidClose();
    void retirePopover();

    std::shared_ptr<Popover> popover_;
    std::weak_ptr<View> anchor_;
    std::shared_ptr<Controller> controller_;
    bool shownAbove_ { false };
    std::vector<Cancellable> constraintObservers_;
    std::optional<ScheduledWork> pending_;
    std::shared_ptr<int> alive_ { std::make_shared<int>(0) };
};

} // namespace quix::app
