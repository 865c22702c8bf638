#pragma once

// Tool tips: the text a view gives in `toolTip`, shown once the pointer has
// rested over the view for the hover delay (on the main queue's clock), and
// hidden when the pointer leaves it, a button goes down or a key is typed.
// Once one tip is up, moving onto another view with a tip shows that one at
// once, as the desktop's own tips do. A press over a view keeps its tip away
// until the pointer enters another view.

#include "Platform/UI/Geometry.h"

#include "Concurrency/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app {

class Timer;
class View;

class ToolTipController {
public:
    static constexpr Clock::Duration hoverDelay = std::chrono::milliseconds(700);

    // Shows `text` at a point in the window (y up), or hides the tip when
    // `text` is empty.
    using Presenter = std::function<void(const std::string& text, Point locationInWindow)>;

    ToolTipController(View& contentView, Presenter presenter);
    ~ToolTipController();

    ToolTipController(const ToolTipController&) = delete;
    ToolTipController& operator=(const ToolTipController&) = delete;

    void pointerMoved(Point locationInWindow);
    void pointerLeftWindow();
    // A button went down or a key was typed.
    void dismiss();

    // The tip up now, if any.
    [[nodiscard]] const std::optional<std::string>& shownToolTip() const { return shown_; }

private:
    [[nodiscard]] View* viewWithToolTipAt(Point locationInWindow) const;
    void show();
    void hide();

    View& contentView_;
    Presenter presenter_;
    std::weak_ptr<View> hovered_;
    std::weak_ptr<View> suppressed_;
    Point location_;
    std::optional<std::string> shown_;
    std::unique_ptr<Timer> timer_;
};

} // namespace quix::app
