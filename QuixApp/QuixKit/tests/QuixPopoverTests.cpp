#include "QuixKit/QuixPopover.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

TEST(QuixPopoverPlacement, PicksTheRoomierSideWithinTheMaximumAndAboveTheMinimum)
{
    // The usable area runs from y 0 to 1000; the anchor is 20 tall, and its
    // bottom sits where the case puts it. "Free" counts from the anchor's
    // edges before the 34-point margin is taken off.
    struct Case {
        const char* name;
        double freeAbove;
        double freeBelow;
        double maximumHeight;
        QuixPopoverPresenter::Placement expected;
    };
    const Case cases[] = {
        { "more room above than below", 334, 134, 460, { true, 300 } },
        { "above holds the whole maximum", 534, 100, 460, { true, 460 } },
        { "little room anywhere: above, the minimum", 134, 134, 460, { true, 180 } },
        { "a tie goes above", 300, 300, 460, { true, 266 } },
        { "more room below", 100, 400, 460, { false, 366 } },
        { "below holds it, above too: above", 600, 900, 460, { true, 460 } },
        { "a maximum under the minimum still gets the minimum", 500, 500, 120, { true, 180 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect usable(0, 0, 500, c.freeAbove + 20 + c.freeBelow);
        const Rect anchor(100, c.freeBelow, 60, 20);
        EXPECT_EQ(QuixPopoverPresenter::placement(anchor, usable, c.maximumHeight), c.expected);
    }
}

// A view of a set height, as content.
class Block : public View {
public:
    explicit Block(double height)
        : View(Rect(0, 0, 10, height))
        , height_(height)
    {
    }
    void setHeight(double height) { height_ = height; }
    [[nodiscard]] Size intrinsicContentSize() const override { return { noIntrinsicMetric, height_ }; }

private:
    double height_;
};

class FlippedView : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
};

TEST(QuixPopoverDocument, ShowsAtMostTheRoomAndScrollsTheRest)
{
    struct Case {
        const char* name;
        double contentHeight;
        double room;
        double visible;
    };
    const Case cases[] = {
        { "taller than the room", 1000, 400, 400 },
        { "shorter than the room", 200, 400, 200 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = std::make_shared<Block>(c.contentHeight);
        auto controller = QuixPopoverPresenter::makeController(content, c.room, 280);
        auto* scrollView = dynamic_cast<ScrollView*>(controller->view().get());
        ASSERT_NE(scrollView, nullptr);
        EXPECT_EQ(scrollView->View::frame(), Rect(0, 0, 280, c.visible));
        EXPECT_EQ(controller->preferredContentSize(), (Size { 280, c.visible }));
        EXPECT_TRUE(scrollView->hasVerticalScroller());
        EXPECT_TRUE(scrollView->autohidesScrollers());
        auto* document = dynamic_cast<QuixPopoverPresenter::NativeDocument*>(scrollView->documentView());
        ASSERT_NE(document, nullptr);
        EXPECT_TRUE(document->isFlipped());
        EXPECT_EQ(document->frame(), Rect(0, 0, 280, c.contentHeight));
        EXPECT_EQ(content->frame(), Rect(0, 0, 280, c.contentHeight));
        EXPECT_DOUBLE_EQ(document->visibleHeight(), c.visible);
    }
}

TEST(QuixPopoverDocument, FollowsItsContentsHeightWithinTheRoom)
{
    auto content = std::make_shared<Block>(100);
    auto controller = QuixPopoverPresenter::makeController(content, 300, 200);
    std::vector<Size> told;
    controller->preferredContentSizeDidChange = [&](Size size) { told.push_back(size); };
    auto* document = dynamic_cast<QuixPopoverPresenter::NativeDocument*>(
        dynamic_cast<ScrollView&>(*controller->view()).documentView());
    ASSERT_NE(document, nullptr);

    // A size notice only marks the document for layout.
    document->setNeedsLayout(false);
    document->descendantSizeDidChange();
    EXPECT_TRUE(document->needsLayout());
    document->layout();
    EXPECT_TRUE(told.empty());

    content->setHeight(250);
    document->layout();
    content->setHeight(900);
    document->layout();
    EXPECT_EQ(told, (std::vector<Size> { { 200, 250 }, { 200, 300 } }));
    EXPECT_EQ(document->frame(), Rect(0, 0, 200, 900));
    EXPECT_EQ(content->frame(), Rect(0, 0, 200, 900));
    EXPECT_EQ(controller->preferredContentSize(), (Size { 200, 300 }));
}

TEST(QuixPopoverSurface, TakesTheSurfaceColourOfItsAppearanceAndNoClicks)
{
    QuixPopoverSurface surface(Rect(0, 0, 100, 60));
    ASSERT_NE(surface.layer(), nullptr);
    EXPECT_TRUE(surface.wantsUpdateLayer());
    struct Case {
        Appearance appearance;
        ColorComponents expected;
    };
    const Case cases[] = {
        { Appearance::aqua(), { 1, 1, 1, 1 } },
        { Appearance::darkAqua(), { 0x2E / 255.0, 0x29 / 255.0, 0x25 / 255.0, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appearance == Appearance::aqua() ? "light" : "dark");
        // Drawn: nothing waits for display until the appearance changes.
        static_cast<void>(renderToImage(surface, 2));
        ASSERT_FALSE(surface.needsDisplay());
        surface.setAppearance(c.appearance);
        // The appearance change alone asks for a repaint.
        EXPECT_TRUE(surface.needsDisplay());
        surface.updateLayer();
        ASSERT_TRUE(surface.layer()->backgroundColor().has_value());
        const ColorComponents shown = surface.layer()->backgroundColor()->resolved(Appearance::aqua());
        EXPECT_NEAR(shown.red, c.expected.red, 1e-6);
        EXPECT_NEAR(shown.green, c.expected.green, 1e-6);
        EXPECT_NEAR(shown.blue, c.expected.blue, 1e-6);
        EXPECT_NEAR(shown.alpha, 1, 1e-6);
    }
    EXPECT_EQ(surface.hitTest({ 50, 30 }), nullptr);
}

TEST(QuixPopoverSurface, IsInstalledOnceBelowTheContent)
{
    auto frameView = std::make_shared<View>(Rect(0, 0, 200, 100));
    auto content = std::make_shared<View>(Rect(0, 0, 200, 100));
    frameView->addSubview(content);
    QuixPopoverPresenter::installSurface(*content);
    QuixPopoverPresenter::installSurface(*content);
    ASSERT_EQ(frameView->subviews().size(), 2U);
    auto* surface = dynamic_cast<QuixPopoverSurface*>(frameView->subviews().front().get());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->frame(), Rect(1, 1, 198, 98));
    EXPECT_EQ(surface->autoresizingMask(), AutoresizingMask::width | AutoresizingMask::height);
    EXPECT_EQ(frameView->subviews().back().get(), content.get());

    // Without a superview there is nowhere to put it.
    View loose(Rect(0, 0, 10, 10));
    QuixPopoverPresenter::installSurface(loose);
    EXPECT_TRUE(loose.subviews().empty());
}

// Presenters in a real (offscreen) window, with the readiness wait on a
// virtual clock stepped by hand.
class QuixPopoverTest : public testing::Test {
protected:
    QuixPopoverTest()
    {
        window.setContentView(content);
        content->addSubview(anchor);
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
    }
    ~QuixPopoverTest() override { window.setContentView(nullptr); }

    void advance(std::chrono::nanoseconds duration)
    {
        clock.advance(duration);
        MainQueue::shared().runUntilIdle();
    }

    // A request whose content counts its makings.
    QuixPopoverPresenter::Request request(double height = 120)
    {
        QuixPopoverPresenter::Request r;
        r.width = 240;
        r.maximumHeight = 460;
        r.content = [this, height] {
            ++made;
            return std::make_shared<Block>(height);
        };
        return r;
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(100, 100, 600, 500), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 600, 500));
    std::shared_ptr<View> anchor = std::make_shared<View>(Rect(100, 200, 80, 24));
    int made { 0 };
};

TEST_F(QuixPopoverTest, PresentShowsThenClosesAndPublishesEachChange)
{
    QuixPopoverPresenter presenter;
    std::vector<bool> seen;
    auto token = presenter.isShown.sink([&](bool shown) { seen.push_back(shown); });

    presenter.present(anchor, request());
    QCoreApplication::processEvents();
    EXPECT_TRUE(*presenter.isShown);
    ASSERT_NE(presenter.popover(), nullptr);
    EXPECT_TRUE(presenter.popover()->isShown());
    EXPECT_EQ(presenter.popover()->behavior, Popover::Behavior::Transient);
    EXPECT_EQ(presenter.popover()->contentSize, (Size { 240, 120 }));
    EXPECT_EQ(QuixPopoverPresenter::current(), &presenter);
    EXPECT_EQ(made, 1);

    presenter.present(anchor, request());
    EXPECT_FALSE(*presenter.isShown);
    EXPECT_EQ(presenter.popover(), nullptr);
    EXPECT_EQ(QuixPopoverPresenter::current(), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(seen, (std::vector<bool> { false, true, false }));
    MainQueue::shared().runUntilIdle();
}

TEST_F(QuixPopoverTest, TheSurfaceSitsBehindTheScrollingContent)
{
    QuixPopoverPresenter presenter;
    presenter.present(anchor, request(150));
    ASSERT_NE(presenter.popover(), nullptr);
    View* frameView = presenter.popover()->panel()->contentView();
    ASSERT_NE(frameView, nullptr);
    ASSERT_EQ(frameView->subviews().size(), 2U);
    EXPECT_NE(dynamic_cast<QuixPopoverSurface*>(frameView->subviews().front().get()), nullptr);
    EXPECT_NE(dynamic_cast<ScrollView*>(frameView->subviews().back().get()), nullptr);
    EXPECT_EQ(frameView->subviews().front()->frame(), Rect(1, 1, 238, 148));
    presenter.close();
    MainQueue::shared().runUntilIdle();
}

TEST_F(QuixPopoverTest, TheShownPopoverFollowsItsContentsHeightWithinTheRoom)
{
    QuixPopoverPresenter presenter;
    auto shown = std::make_shared<Block>(100);
    auto r = request();
    r.maximumHeight = 300;
    r.content = [shown] { return shown; };
    presenter.present(anchor, r);
    QCoreApplication::processEvents();
    ASSERT_NE(presenter.popover(), nullptr);
    EXPECT_EQ(presenter.popover()->contentSize, (Size { 240, 100 }));

    struct Step {
        double height;
        double shownHeight;
    };
    // The room is 300 at most (the window's screen leaves more than that).
    const Step steps[] = { { 250, 250 }, { 900, 300 }, { 120, 120 } };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.height);
        shown->setHeight(step.height);
        QuixKit::sizeDidChange(*shown);
        presenter.popover()->panel()->contentView()->layoutSubtreeIfNeeded();
        QCoreApplication::processEvents();
        EXPECT_EQ(presenter.popover()->contentSize, (Size { 240, step.shownHeight }));
        EXPECT_DOUBLE_EQ(presenter.popover()->panel()->frame().height(), step.shownHeight);
        EXPECT_DOUBLE_EQ(shown->frame().height(), step.height);
    }
    presenter.close();
    MainQueue::shared().runUntilIdle();
}

TEST_F(QuixPopoverTest, ShowsBelowOrAboveTheAnchorWhateverItsFlipping)
{
    struct Case {
        const char* name;
        bool flipped;
        double maximumHeight;
        bool above;
    };
    const Case cases[] = {
        { "unflipped, fits above", false, 100, true },
        { "flipped, fits above", true, 100, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<View> target = c.flipped ? std::make_shared<FlippedView>(Rect(100, 40, 80, 24))
                                                 : std::make_shared<View>(Rect(100, 40, 80, 24));
        content->addSubview(target);
        QuixPopoverPresenter presenter;
        auto r = request(60);
        r.maximumHeight = c.maximumHeight;
        presenter.present(target, r);
        ASSERT_NE(presenter.popover(), nullptr);
        const Rect panel = presenter.popover()->panel()->frame();
        const Rect anchorOnScreen = target->convertTo(target->bounds(), nullptr).offsetBy(100, 100);
        if (c.above)
            EXPECT_GE(panel.minY(), anchorOnScreen.maxY());
        else
            EXPECT_LE(panel.maxY(), anchorOnScreen.minY());
        presenter.close();
        target->removeFromSuperview();
    }
    MainQueue::shared().runUntilIdle();
}

TEST_F(QuixPopoverTest, AnAnchorInNoWindowShowsNothing)
{
    QuixPopoverPresenter presenter;
    auto loose = std::make_shared<View>(Rect(0, 0, 40, 20));
    presenter.present(loose, request());
    EXPECT_FALSE(*presenter.isShown);
    EXPECT_EQ(presenter.popover(), nullptr);
    EXPECT_EQ(made, 0);
}

TEST_F(QuixPopoverTest, ReadinessWaitShowsWhenReadyOrAtTheDeadline)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds readyWithin;
        std::optional<std::chrono::milliseconds> readyAfter; // none: never
        std::chrono::milliseconds shownBy;
        std::chrono::milliseconds notBefore;
    };
    const Case cases[] = {
        { "never ready: at the deadline", 100ms, std::nullopt, 104ms, 96ms },
        { "ready midway: at the next poll", 500ms, 20ms, 24ms, 16ms },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        made = 0;
        QuixPopoverPresenter presenter;
        const auto start = clock.now();
        auto r = request();
        r.readyWithin = c.readyWithin;
        r.isReady = [&] { return c.readyAfter && clock.now() - start >= *c.readyAfter; };
        presenter.present(anchor, r);
        EXPECT_TRUE(presenter.isWaiting());
        EXPECT_FALSE(*presenter.isShown);
        advance(c.notBefore);
        EXPECT_FALSE(*presenter.isShown);
        EXPECT_EQ(made, 0);
        advance(c.shownBy - c.notBefore);
        EXPECT_TRUE(*presenter.isShown);
        EXPECT_FALSE(presenter.isWaiting());
        EXPECT_EQ(made, 1);
        presenter.close();
        MainQueue::shared().runUntilIdle();
    }
}

TEST_F(QuixPopoverTest, ZeroWaitShowsAtOnceEvenWhenNotReady)
{
    QuixPopoverPresenter presenter;
    auto r = request();
    r.isReady = [] { return false; };
    presenter.present(anchor, r);
    EXPECT_TRUE(*presenter.isShown);
    presenter.close();
    MainQueue::shared().runUntilIdle();
}

TEST_F(QuixPopoverTest, AWaitingShowIsCancelledByPresentCloseOrTheEndOfItsPresenter)
{
    auto waiting = [&] {
        auto r = request();
        r.readyWithin = 200ms;
        r.isReady = [] { return false; };
        return r;
    };
    {
        QuixPopoverPresenter presenter;
        presenter.present(anchor, waiting());
        presenter.present(anchor, waiting());
        EXPECT_FALSE(presenter.isWaiting());
        advance(1s);
        EXPECT_FALSE(*presenter.isShown);
    }
    {
        QuixPopoverPresenter presenter;
        presenter.present(anchor, waiting());
        advance(50ms);
        presenter.close();
        advance(1s);
        EXPECT_FALSE(*presenter.isShown);
    }
    {
        auto presenter = std::make_unique<QuixPopoverPresenter>();
        presenter->present(anchor, waiting());
        advance(50ms);
        presenter.reset();
        advance(1s);
    }
    {
        // The anchor goes while the show waits.
        QuixPopoverPresenter presenter;
        auto gone = std::make_shared<View>(Rect(0, 0, 20, 20));
        content->addSubview(gone);
        presenter.present(gone, waiting());
        gone->removeFromSuperview();
        gone.reset();
        advance(1s);
        EXPECT_FALSE(*presenter.isShown);
        EXPECT_FALSE(presenter.isWaiting());
    }
    EXPECT_EQ(made, 0);
}

TEST_F(QuixPopoverTest, ASecondPresenterClosesTheFirstsPopover)
{
    auto other = std::make_shared<View>(Rect(300, 200, 80, 24));
    content->addSubview(other);
    QuixPopoverPresenter first;
    QuixPopoverPresenter second;
    first.present(anchor, request());
    second.present(other, request());
    EXPECT_FALSE(*first.isShown);
    EXPECT_EQ(first.popover(), nullptr);
    EXPECT_TRUE(*second.isShown);
    EXPECT_EQ(QuixPopoverPresenter::current(), &second);
    second.close();
    MainQueue::shared().runUntilIdle();
}

TEST_F(QuixPopoverTest, APopoverClosedByItselfLeavesItsPresenterIdle)
{
    QuixPopoverPresenter presenter;
    presenter.present(anchor, request());
    QCoreApplication::processEvents();
    ASSERT_NE(presenter.popover(), nullptr);
    // As a click elsewhere closes a transient popover.
    presenter.popover()->close();
    EXPECT_FALSE(*presenter.isShown);
    EXPECT_EQ(presenter.popover(), nullptr);
    EXPECT_EQ(QuixPopoverPresenter::current(), nullptr);
    MainQueue::shared().runUntilIdle();
    // The next present shows again.
    presenter.present(anchor, request());
    EXPECT_TRUE(*presenter.isShown);
    presenter.close();
    MainQueue::shared().runUntilIdle();
}

TEST_F(QuixPopoverTest, AClickOnTheAnchorIsLeftToTheAnchor)
{
    QuixPopoverPresenter presenter;
    presenter.present(anchor, request());
    const Point insideAnchor { 120, 210 };
    const Point elsewhere { 400, 400 };
    struct Case {
        const char* name;
        Event event;
        const Window* window;
        bool closes;
    };
    const Window other { Rect(0, 0, 50, 50), Window::Titled };
    const Case cases[] = {
        { "mouse-down on the anchor", Event::mouse(EventType::LeftMouseDown, insideAnchor), &window, false },
        { "mouse-down elsewhere", Event::mouse(EventType::LeftMouseDown, elsewhere), &window, true },
        { "mouse-up on the anchor", Event::mouse(EventType::LeftMouseUp, insideAnchor), &window, true },
        { "right mouse-down on the anchor", Event::mouse(EventType::RightMouseDown, insideAnchor), &window, true },
        { "another window", Event::mouse(EventType::LeftMouseDown, insideAnchor), &other, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presenter.popoverShouldClose(&c.event, c.window), c.closes);
    }
    EXPECT_TRUE(presenter.popoverShouldClose(nullptr, &window));
    presenter.close();
    EXPECT_TRUE(presenter.popoverShouldClose(&cases[0].event, &window));
    MainQueue::shared().runUntilIdle();
}

TEST_F(QuixPopoverTest, AConfinedPopoverStaysInsideItsWindowAndClosesWhenItResizes)
{
    // An anchor near the window's left edge: the popover is right-aligned
    // with it, pulled inside the window's frame less 8 points.
    auto nearEdge = std::make_shared<View>(Rect(4, 300, 40, 24));
    content->addSubview(nearEdge);
    QuixPopoverPresenter presenter;
    auto r = request(100);
    r.confined = true;
    presenter.present(nearEdge, r);
    ASSERT_NE(presenter.popover(), nullptr);
    QCoreApplication::processEvents();
    const Rect panel = presenter.popover()->panel()->frame();
    const Rect bounds = window.frame().insetBy(8, 8);
    EXPECT_DOUBLE_EQ(panel.minX(), bounds.minX());
    EXPECT_GE(panel.minY(), bounds.minY());
    EXPECT_LE(panel.maxY(), bounds.maxY());
    EXPECT_EQ(panel.size, (Size { 240, 100 }));

    window.setFrame(Rect(100, 100, 700, 500));
    QCoreApplication::processEvents();
    EXPECT_FALSE(*presenter.isShown);
    MainQueue::shared().runUntilIdle();
}

} // namespace
} // namespace quix::app
