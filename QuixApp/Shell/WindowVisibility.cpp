#include "Shell/WindowVisibility.h"

#include "Shell/PerformanceProbe.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Window.h"

namespace quix::app::shell {

void ActivityHookView::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    if (attached) {
        auto hook = attached;
        hook(window());
    }
}

View* ActivityHookView::hitTest(Point)
{
    return nullptr;
}

void ActivityHookView::draw(const Rect&, GraphicsContext&)
{
    PerformanceProbe::shared().markFirstDraw();
}

bool isWindowVisibleToUser(const Window* window)
{
    if (!window)
        return false;
    // A sheet is drawn inside its parent: it shows exactly when the parent
    // does.
    if (const Window* parent = window->sheetParent())
        return parent->isVisible() && !parent->isMiniaturized();
    return window->isVisible() && !window->isMiniaturized();
}

WindowVisibilityView::WindowVisibilityView() = default;

WindowVisibilityView::~WindowVisibilityView() = default;

View* WindowVisibilityView::hitTest(Point)
{
    return nullptr;
}

void WindowVisibilityView::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    subscriptions_.clear();
    if (Window* w = window()) {
        const Window* observed = w->sheetParent() ? w->sheetParent() : w;
        for (const char* name : { Window::didBecomeKeyNotification, Window::didResignKeyNotification,
                 Window::didChangeOcclusionStateNotification, Window::willCloseNotification,
                 Window::didMiniaturizeNotification, Window::didDeminiaturizeNotification }) {
            subscriptions_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, observed, [this](const Notification&) { scheduleEvaluation(); }));
        }
    }
    scheduleEvaluation();
}

void WindowVisibilityView::scheduleEvaluation()
{
    MainQueue::shared().async([weak = std::weak_ptr<WindowVisibilityView*>(self_)] {
        auto self = weak.lock();
        if (!self)
            return;
        WindowVisibilityView& view = **self;
        if (view.onChange) {
            auto report = view.onChange;
            report(isWindowVisibleToUser(view.window()));
        }
    });
}

} // namespace quix::app::shell
