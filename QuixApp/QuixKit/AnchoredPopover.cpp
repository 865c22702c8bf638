#include "QuixKit/AnchoredPopover.h"

#include "QuixKit/Box.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

namespace quix::app {

AnchoredPopover::AnchoredPopover() = default;

AnchoredPopover::~AnchoredPopover()
{
    if (popover_)
        popover_->didClose = nullptr;
}

void AnchoredPopover::show(const std::shared_ptr<View>& content, const View& anchor, View* focus, double width)
{
    content->setFrame(Rect(0, 0, width, QuixKit::fittingHeight(*content, width)));
    // Below the anchor on screen, whichever way the anchor counts y.
    present(content, anchor, anchor.isFlipped() ? Popover::Edge::MaxY : Popover::Edge::MinY);
    if (focus && content->window())
        content->window()->makeFirstResponder(focus);
}

void AnchoredPopover::showView(const std::shared_ptr<View>& content, const View& anchor, Popover::Edge edge)
{
    present(content, anchor, edge);
}

void AnchoredPopover::present(const std::shared_ptr<View>& content, const View& anchor, Popover::Edge edge)
{
    if (popover_)
        popover_->close();
    auto popover = std::make_shared<Popover>();
    popover->behavior = Popover::Behavior::Transient;
    popover->setContentView(content);
    popover->didClose = [this, alive = std::weak_ptr<int>(alive_), closed = popover.get()] {
        if (!alive.expired())
            popoverDidClose(closed);
    };
    popover_ = popover;
    Window* window = anchor.window();
    if (!window)
        return;
    // The platform's popover takes window coordinates, which run up: the
    // anchor's own sides swap when it counts y down.
    Popover::Edge windowEdge = edge;
    if (anchor.isFlipped() && (edge == Popover::Edge::MinY || edge == Popover::Edge::MaxY))
        windowEdge = edge == Popover::Edge::MinY ? Popover::Edge::MaxY : Popover::Edge::MinY;
    popover->show(anchor.convertTo(anchor.bounds(), nullptr), *window, windowEdge);
}

void AnchoredPopover::popoverDidClose(const Popover* closed)
{
    // The popover may be closing from inside its own window's handling: it
    // is let go on a later turn.
    if (popover_.get() == closed) {
        auto retired = std::move(popover_);
        popover_ = nullptr;
        if (MainQueue* queue = MainQueue::current())
            queue->async([retired] { });
    }
    if (onClose) {
        auto tell = onClose;
        tell();
    }
}

} // namespace quix::app
