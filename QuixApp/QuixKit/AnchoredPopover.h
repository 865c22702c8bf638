#pragma once

// At most one transient popover shown from an anchor view, with a notice when
// it closes. Unlike the kit's popover presenter it neither toggles nor makes
// way for other popovers: showing again replaces what it shows.
//
// Main thread only.

#include "Platform/UI/Popover.h"

#include <functional>
#include <memory>

namespace quix::app {

class View;

class AnchoredPopover {
public:
    AnchoredPopover();
    ~AnchoredPopover();

    AnchoredPopover(const AnchoredPopover&) = delete;
    AnchoredPopover& operator=(const AnchoredPopover&) = delete;

    // Called after a popover closed, however it closed.
    std::function<void()> onClose;

    // Shows `content` at `width` below the anchor, as tall as it is at that
    // width, and makes `focus` (when given) the popover's first responder.
    void show(const std::shared_ptr<View>& content, const View& anchor, View* focus, double width);
    // Shows a view sized already at `edge` of the anchor (sides of the
    // anchor's bounds: MinY is its bottom in an unflipped view).
    void showView(const std::shared_ptr<View>& content, const View& anchor, Popover::Edge edge);

    // The popover on screen, or null.
    [[nodiscard]] Popover* popover() const { return popover_.get(); }

private:
    void present(const std::shared_ptr<View>& content, const View& anchor, Popover::Edge edge);
    void popoverDidClose(const Popover* closed);

    std::shared_ptr<Popover> popover_;
    std::shared_ptr<int> alive_ { std::make_shared<int>(0) };
};

} // namespace quix::app
