#include "Platform/UI/ToolTips.h"

#include "Platform/UI/View.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Timer.h"

namespace quix::app {

ToolTipController::ToolTipController(View& contentView, Presenter presenter)
    : contentView_(contentView)
    , presenter_(std::move(presenter))
{
}

ToolTipController::~ToolTipController() = default;

View* ToolTipController::viewWithToolTipAt(Point locationInWindow) const
{
    View* superview = contentView_.superview();
    const Point inSuperview = superview ? superview->convert(locationInWindow, nullptr) : locationInWindow;
    for (View* view = contentView_.hitTest(inSuperview); view; view = view->superview())
        if (!view->toolTip().empty())
            return view;
    return nullptr;
}

void ToolTipController::pointerMoved(Point locationInWindow)
{
    location_ = locationInWindow;
    View* view = viewWithToolTipAt(locationInWindow);
    const std::shared_ptr<View> hovered = hovered_.lock();
    // Resting on the same view: a tip already up or pending stays so.
    if (view == hovered.get())
        return;
    hovered_ = view ? view->weak_from_this() : std::weak_ptr<View>();
    if (view != suppressed_.lock().get())
        suppressed_.reset();
    timer_.reset();
    if (!view) {
        hide();
        return;
    }
    if (shown_) {
        show();
        return;
    }
    MainQueue* queue = MainQueue::current();
    if (!queue)
        return;
    timer_ = std::make_unique<Timer>(*queue, hoverDelay, Timer::Repeats::No, [this] { show(); });
}

void ToolTipController::pointerLeftWindow()
{
    hovered_.reset();
    suppressed_.reset();
    timer_.reset();
    hide();
}

void ToolTipController::dismiss()
{
    timer_.reset();
    suppressed_ = hovered_;
    hide();
}

void ToolTipController::show()
{
    const std::shared_ptr<View> view = hovered_.lock();
    if (!view || view == suppressed_.lock() || view->toolTip().empty())
        return;
    shown_ = view->toolTip();
    if (presenter_)
        presenter_(*shown_, location_);
}

void ToolTipController::hide()
{
    if (!shown_)
        return;
    shown_.reset();
    if (presenter_)
        presenter_({}, location_);
}

} // namespace quix::app
