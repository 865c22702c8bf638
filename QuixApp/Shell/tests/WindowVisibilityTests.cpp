#include "Shell/WindowVisibility.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quix::app::shell {
namespace {

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

struct VisibilityTest : ::testing::Test, private OffscreenPlatform {
    void settle()
    {
        QCoreApplication::processEvents();
        queue.runUntilIdle();
    }

    int argc { 1 };
    char name[16] = "ShellTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
    VirtualClock clock;
    MainQueue queue { clock };
};

TEST_F(VisibilityTest, HookReportsItsWindowAndTakesNoClicks)
{
    Window window(Rect(0, 0, 200, 100), Window::Titled);
    auto root = std::make_shared<View>();
    window.setContentView(root);
    auto hook = std::make_shared<ActivityHookView>();
    std::vector<Window*> reported;
    hook->attached = [&](Window* w) { reported.push_back(w); };
    hook->setFrame(Rect(0, 0, 200, 100));
    root->addSubview(hook);
    hook->removeFromSuperview();
    EXPECT_EQ(reported, (std::vector<Window*> { &window, nullptr }));
    EXPECT_EQ(hook->hitTest({ 10, 10 }), nullptr);
}

TEST_F(VisibilityTest, MinimisingAndRestoringReportHiddenThenVisible)
{
    Window window(Rect(0, 0, 200, 100), Window::Titled);
    auto root = std::make_shared<View>();
    window.setContentView(root);
    window.makeKeyAndOrderFront();
    settle();
    auto probe = std::make_shared<WindowVisibilityView>();
    std::vector<bool> reports;
    probe->onChange = [&](bool visible) { reports.push_back(visible); };
    root->addSubview(probe);
    settle();
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back());

    window.orderOut();
    settle();
    EXPECT_FALSE(reports.back());
    window.makeKeyAndOrderFront();
    settle();
    EXPECT_TRUE(reports.back());
}

TEST_F(VisibilityTest, ASheetIsHiddenWhileItsParentIs)
{
    Window parent(Rect(0, 0, 200, 100), Window::Titled);
    Window sheet(Rect(0, 0, 100, 50), Window::Titled);
    parent.makeKeyAndOrderFront();
    settle();
    parent.beginSheet(sheet, nullptr);
    // The sheet shows inside its parent: visible exactly when the parent is.
    ASSERT_TRUE(parent.isVisible());
    EXPECT_TRUE(isWindowVisibleToUser(&sheet));
    parent.orderOut();
    settle();
    EXPECT_FALSE(isWindowVisibleToUser(&sheet));
    EXPECT_FALSE(isWindowVisibleToUser(nullptr));
}

} // namespace
} // namespace quix::app::shell
