#include "QuixKit/AnchoredPopover.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

// Neither sizes by width nor has an intrinsic height.
class Fitting : public View {
public:
    using View::View;
    [[nodiscard]] Size fittingSize() const override { return { 0, 77 }; }
};

class FlippedView : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
};

class AnchoredPopoverTest : public testing::Test {
protected:
    AnchoredPopoverTest()
    {
        window.setContentView(content);
        content->addSubview(anchor);
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
    }
    ~AnchoredPopoverTest() override
    {
        window.setContentView(nullptr);
        MainQueue::shared().runUntilIdle();
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(100, 100, 600, 500), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 600, 500));
    std::shared_ptr<View> anchor = std::make_shared<FlippedView>(Rect(100, 300, 80, 24));
};

TEST_F(AnchoredPopoverTest, ShowsTheContentAtItsWidthBelowTheAnchor)
{
    AnchoredPopover owner;
    auto shown = std::make_shared<Fitting>();
    owner.show(shown, *anchor, nullptr, 260);
    QCoreApplication::processEvents();
    ASSERT_NE(owner.popover(), nullptr);
    EXPECT_EQ(shown->frame(), Rect(0, 0, 260, 77));
    EXPECT_EQ(owner.popover()->contentSize, (Size { 260, 77 }));
    EXPECT_EQ(owner.popover()->behavior, Popover::Behavior::Transient);
    const Rect panel = owner.popover()->panel()->frame();
    const Rect anchorOnScreen = anchor->convertTo(anchor->bounds(), nullptr).offsetBy(100, 100);
    EXPECT_LE(panel.maxY(), anchorOnScreen.minY());
    owner.popover()->close();
}

TEST_F(AnchoredPopoverTest, ShowingAgainLeavesOnlyTheSecondAndEveryCloseIsTold)
{
    AnchoredPopover owner;
    int closed = 0;
    owner.onClose = [&] { ++closed; };
    owner.show(std::make_shared<Fitting>(), *anchor, nullptr, 200);
    QCoreApplication::processEvents();
    Popover* first = owner.popover();
    ASSERT_NE(first, nullptr);
    owner.show(std::make_shared<Fitting>(), *anchor, nullptr, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(closed, 1);
    ASSERT_NE(owner.popover(), nullptr);
    EXPECT_NE(owner.popover(), first);
    EXPECT_TRUE(owner.popover()->isShown());

    owner.popover()->close();
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(owner.popover(), nullptr);
}

} // namespace
} // namespace quix::app
