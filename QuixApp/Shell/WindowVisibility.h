#pragma once

// Two invisible views of the shell's windows.
//
// The hook view reports when it joins or leaves a window (the close guard
// attaches there), takes no mouse events, and marks the first time the
// window drew, for the performance probe.
//
// The visibility view tells its owner whether its window is really visible
// to the user: shown, not minimised, and for a sheet, its parent shown and
// not minimised too. It re-evaluates on the next turn of the main queue
// after joining a window and after each change of the window's key status,
// closing, minimising or showing, so that a burst of notices is reported
// once the window has settled; every evaluation reports, changed or not.

#include "Platform/Foundation/Cancellable.h"
#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <vector>

namespace quix::app::shell {

class ActivityHookView final : public View {
public:
    std::function<void(Window*)> attached;

    void viewDidMoveToWindow() override;
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
};

// True when `window` is shown and not minimised (and its sheet parent too).
[[nodiscard]] bool isWindowVisibleToUser(const Window* window);

class WindowVisibilityView final : public View {
public:
    WindowVisibilityView();
    ~WindowVisibilityView() override;

    std::function<void(bool visible)> onChange;

    void viewDidMoveToWindow() override;
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;

private:
    void scheduleEvaluation();

    std::shared_ptr<WindowVisibilityView*> self_ { std::make_shared<WindowVisibilityView*>(this) };
    std::vector<Cancellable> subscriptions_;
};

} // namespace quix::app::shell
