#include "QuixKit/ShellClipWatcher.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/ClipView.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Scroller.h"

namespace quix::app::QuixKit {

namespace {

void checkWeak(const std::weak_ptr<ScrollView>& weakScroll, const std::weak_ptr<View>& weakView)
{
    const auto scroll = weakScroll.lock();
    const auto view = weakView.lock();
    if (!scroll || !view)
        return;
    const View* document = scroll->documentView();
    if (document == nullptr)
        return;
    const double visible = static_cast<const View&>(scroll->contentView()).frame().width();
    if (document->frame().width() != visible)
        view->setNeedsLayout(true);
}

} // namespace

ShellClipWatcher::ShellClipWatcher(const std::shared_ptr<ScrollView>& scrollView, const std::shared_ptr<View>& view)
    : scrollView_(scrollView)
    , view_(view)
{
    ClipView& clip = scrollView->contentView();
    clip.setPostsFrameChangedNotifications(true);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    const auto run = [weakScroll = scrollView_, weakView = view_](const Notification&) { checkWeak(weakScroll, weakView); };
    tokens_.push_back(center.addObserver(clipViewFrameDidChangeNotification, &clip, run));
    tokens_.push_back(center.addObserver(preferredScrollerStyleDidChangeNotification, nullptr, run));
}

void ShellClipWatcher::check() const
{
    checkWeak(scrollView_, view_);
}

} // namespace quix::app::QuixKit
