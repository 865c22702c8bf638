#pragma once

// Marks a view for layout when a scroll view's visible width no longer
// matches its document's width: after the clip view is resized, or when
// the desktop switches between overlay and legacy scrollers. It holds
// neither view; its observations end with it.
//
// Main thread only.

#include "Platform/Foundation/Cancellable.h"

#include <memory>
#include <vector>

namespace quix::app {
class ScrollView;
class View;
}

namespace quix::app::QuixKit {

class ShellClipWatcher {
public:
    ShellClipWatcher(const std::shared_ptr<ScrollView>& scrollView, const std::shared_ptr<View>& view);

    // Marks the view for layout when the document's width is not the
    // visible width.
    void check() const;

private:
    std::weak_ptr<ScrollView> scrollView_;
    std::weak_ptr<View> view_;
    std::vector<Cancellable> tokens_;
};

} // namespace quix::app::QuixKit
