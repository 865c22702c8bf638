#include "Shell/ShellClipWatcher.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/ClipView.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Scroller.h"

namespace quix::app::shell {

namespace {

// Notices are handled on the main queue: at once when posted there, else
// on its next turn.
std::function<void(const Notification&)> checkOnMain(std::weak_ptr<ScrollView> scrollView, std::weak_ptr<View> view)
{
    return [scrollView = std::move(scrollView), view = std::move(view)](const Notification&) {
        auto& queue = MainQueue::shared();
        if (queue.isMainThread()) {
            ShellClipWatcher::check(scrollView, view);
            return;
        }
        queue.async([scrollView, view] { ShellClipWatcher::check(scrollView, view); });
    };
}

} // namespace

ShellClipWatcher::ShellClipWatcher(const std::shared_ptr<ScrollView>& scrollView, const std::shared_ptr<View>& view)
{
    ClipView& clipView = scrollView->contentView();
    clipView.setPostsFrameChangedNotifications(true);
    auto& center = NotificationCenter::defaultCenter();
    tokens_.push_back(center.addObserver(clipViewFrameDidChangeNotification, &clipView, checkOnMain(scrollView, view)));
    tokens_.push_back(center.addObserver(preferredScrollerStyleDidChangeNotification, nullptr, checkOnMain(scrollView, view)));
}

// The tokens remove the observers as they go.
ShellClipWatcher::~ShellClipWatcher() = default;

void ShellClipWatcher::check(const std::weak_ptr<ScrollView>& scrollView, const std::weak_ptr<View>& view)
{
    const auto watched = scrollView.lock();
    const auto target = view.lock();
    if (!watched || !target)
        return;
    const View* document = watched->documentView();
    if (document && document->frame().width() != watched->contentView().frame().width())
        target->setNeedsLayout(true);
}

} // namespace quix::app::shell
