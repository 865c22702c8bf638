#include "Shell/ShellClipWatcher.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/ScrollView.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace quix::app::shell {
namespace {

class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// A 300×400 scroll view with overlay scrollers over a 300×3000 document, a
// separate view the watcher marks, and the watcher, on a main queue with a
// virtual clock. The view starts with no layout pending.
struct ShellClipWatcherTest : ::testing::Test {
    ShellClipWatcherTest()
    {
        scrollView->setDocumentView(document);
        watcher.emplace(scrollView, view);
        view->setNeedsLayout(false);
    }

    [[nodiscard]] double clipWidth() const { return scrollView->contentView().frame().width(); }

    VirtualClock clock;
    MainQueue queue { clock };
    std::shared_ptr<ScrollView> scrollView { std::make_shared<ScrollView>(Rect { 0, 0, 300, 400 }) };
    std::shared_ptr<View> document { std::make_shared<FlippedView>(Rect { 0, 0, 300, 3000 }) };
    std::shared_ptr<View> view { std::make_shared<View>(Rect { 0, 0, 100, 100 }) };
    std::optional<ShellClipWatcher> watcher;
};

TEST_F(ShellClipWatcherTest, ResizingTheScrollViewPastTheDocumentWidthMarksTheView)
{
    ASSERT_EQ(clipWidth(), 300);
    scrollView->setFrameSize({ 250, 400 });
    ASSERT_EQ(clipWidth(), 250);
    EXPECT_EQ(document->frame().width(), 300);
    EXPECT_TRUE(view->needsLayout());
}

TEST_F(ShellClipWatcherTest, ResizesThatKeepTheWidthsEqualLeaveTheViewAlone)
{
    struct Case {
        const char* name;
        Size scrollViewSize;
        double documentWidth;
    };
    const Case cases[] = {
        { "taller only", { 300, 500 }, 300 },
        { "document already follows", { 260, 400 }, 260 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document->setFrameSize({ c.documentWidth, 3000 });
        scrollView->setFrameSize(c.scrollViewSize);
        view->setNeedsLayout(false);
        scrollView->setFrameSize({ c.scrollViewSize.width, c.scrollViewSize.height + 10 });
        EXPECT_FALSE(view->needsLayout());
    }
}

TEST_F(ShellClipWatcherTest, AScrollViewWithoutADocumentMarksNothing)
{
    scrollView->setDocumentView(nullptr);
    view->setNeedsLayout(false);
    scrollView->setFrameSize({ 250, 400 });
    NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification);
    EXPECT_FALSE(view->needsLayout());
}

TEST_F(ShellClipWatcherTest, SwitchingTheScrollerStyleMarksTheView)
{
    // Legacy scrollers take a strip of the clip view's width; overlay ones
    // give it back. Either way the document's width no longer matches.
    scrollView->setScrollerStyle(ScrollerStyle::Legacy);
    EXPECT_EQ(clipWidth(), 300 - Scroller::scrollerWidth(ScrollerStyle::Legacy));
    EXPECT_TRUE(view->needsLayout());

    document->setFrameSize({ clipWidth(), 3000 });
    view->setNeedsLayout(false);
    scrollView->setScrollerStyle(ScrollerStyle::Overlay);
    EXPECT_EQ(clipWidth(), 300);
    EXPECT_TRUE(view->needsLayout());
}

TEST_F(ShellClipWatcherTest, ThePreferredStyleNoticeFromAnySenderChecksAgain)
{
    // The document's width changed behind the clip view's back.
    document->setFrameSize({ 280, 3000 });
    EXPECT_FALSE(view->needsLayout());
    int sender = 0;
    NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification, &sender);
    EXPECT_TRUE(view->needsLayout());
}

TEST_F(ShellClipWatcherTest, ANoticePostedOffTheMainThreadIsHandledOnTheNextTurn)
{
    document->setFrameSize({ 280, 3000 });
    std::thread poster([] { NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification); });
    poster.join();
    EXPECT_FALSE(view->needsLayout());
    queue.runUntilIdle();
    EXPECT_TRUE(view->needsLayout());
}

TEST_F(ShellClipWatcherTest, HoldsNeitherTheScrollViewNorTheView)
{
    EXPECT_EQ(scrollView.use_count(), 1);
    EXPECT_EQ(view.use_count(), 1);

    // Notices after the view went do nothing.
    view.reset();
    document->setFrameSize({ 280, 3000 });
    NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification);

    // Nor after the scroll view went (its clip view may outlive it).
    auto clipView = scrollView->contentView().shared_from_this();
    scrollView.reset();
    NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification);
    clipView->setFrameSize({ 10, 10 });
}

TEST_F(ShellClipWatcherTest, ReleasingTheWatcherEndsTheWatch)
{
    watcher.reset();
    document->setFrameSize({ 280, 3000 });
    NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification);
    scrollView->setFrameSize({ 250, 400 });
    queue.runUntilIdle();
    EXPECT_FALSE(view->needsLayout());
}

TEST_F(ShellClipWatcherTest, AClipViewPostsFrameNoticesOnlyWhenAsked)
{
    ClipView clipView;
    EXPECT_FALSE(clipView.postsFrameChangedNotifications());
    int notices = 0;
    const Cancellable token = NotificationCenter::defaultCenter().addObserver(
        clipViewFrameDidChangeNotification, &clipView, [&](const Notification&) { ++notices; });
    clipView.setFrame({ 0, 0, 100, 100 });
    EXPECT_EQ(notices, 0);

    clipView.setPostsFrameChangedNotifications(true);
    clipView.setFrameOrigin({ 5, 5 });
    clipView.setFrameSize({ 120, 100 });
    EXPECT_EQ(notices, 2);
    clipView.setFrameSize({ 120, 100 });
    EXPECT_EQ(notices, 2);
}

} // namespace
} // namespace quix::app::shell
