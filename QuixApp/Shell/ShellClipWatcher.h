#pragma once

// Marks a view for layout when a scroll view's visible width stops matching
// its document's width: after the clip view is resized, or after the
// desktop's preferred scroller style changes and legacy scrollers take a
// strip of the width (or overlay ones give it back). Views whose document
// follows the visible width keep one, so the document is placed again.
//
// The watcher holds neither the scroll view nor the view: either may go
// first, and notices that come after do nothing.

#include "Platform/Foundation/Cancellable.h"

#include <memory>
#include <vector>

namespace quix::app {
class ScrollView;
class View;
}

namespace quix::app::shell {

class ShellClipWatcher {
public:
    // Turns on the clip view's frame notices and starts watching.
    ShellClipWatcher(const std::shared_ptr<ScrollView>& scrollView, const std::shared_ptr<View>& view);
    ~ShellClipWatcher();

    ShellClipWatcher(const ShellClipWatcher&) = delete;
    ShellClipWatcher& operator=(const ShellClipWatcher&) = delete;

    // Marks the view for layout when the document's width differs from the
    // clip view's.
    static void check(const std::weak_ptr<ScrollView>& scrollView, const std::weak_ptr<View>& view);

private:
    std::vector<Cancellable> tokens_;
};

} // namespace quix::app::shell
