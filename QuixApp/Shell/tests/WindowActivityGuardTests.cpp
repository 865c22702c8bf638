#include "Shell/WindowActivityGuard.h"

#include "Shell/tests/FakeShellHost.h"

#include "Platform/UI/Alert.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quix::app::shell {
namespace {

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

struct CountingDelegate : WindowDelegate {
    bool answer { true };
    int asked { 0 };
    int keyChanges { 0 };
    bool windowShouldClose(Window&) override
    {
        ++asked;
        return answer;
    }
    void windowDidBecomeKey(Window&) override { ++keyChanges; }
};

struct ActivityGuardTest : ::testing::Test, private OffscreenPlatform {
    ActivityGuardTest()
    {
        window.setDelegate(&previous);
        coordinator.attach(&window);
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
    }

    int argc { 1 };
    char name[16] = "ShellTests";
    char* argv[2] = { name, nullptr };
    QApplication application { argc, argv };
    std::shared_ptr<test::FakeShellHost> host { std::make_shared<test::FakeShellHost>() };
    Window window { Rect(0, 0, 400, 300), Window::Titled | Window::Closable };
    CountingDelegate previous;
    WindowActivityGuardCoordinator coordinator { host };
};

TEST_F(ActivityGuardTest, RunningWorkKeepsTheLastWindowOpenAndExplainsOnce)
{
    host->activeWork = true;
    window.performClose();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(coordinator.isExplaining());
    ASSERT_EQ(Alert::alertsOnScreen().size(), 1u);
    EXPECT_EQ(Alert::alertsOnScreen().front().messageText, "Work or an unkept side is still open.");
    EXPECT_EQ(Alert::alertsOnScreen().front().buttons(), (std::vector<std::string> { "Keep Window Open" }));

    // A second attempt while the sheet is up changes nothing.
    window.performClose();
    EXPECT_EQ(Alert::alertsOnScreen().size(), 1u);
    EXPECT_EQ(previous.asked, 0);

    ASSERT_TRUE(Alert::respondToNewest(Alert::firstButtonReturn));
    QCoreApplication::processEvents();
    EXPECT_FALSE(coordinator.isExplaining());
    window.performClose();
    EXPECT_EQ(Alert::alertsOnScreen().size(), 1u);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ActivityGuardTest, AnotherMainWindowLetsItClose)
{
    host->activeWork = true;
    Window other(Rect(0, 0, 200, 200), Window::Titled);
    other.orderFront();
    QCoreApplication::processEvents();
    window.performClose();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(previous.asked, 1);
}

TEST_F(ActivityGuardTest, WithoutWorkThePreviousDelegateDecides)
{
    previous.answer = false;
    window.performClose();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(previous.asked, 1);
    EXPECT_TRUE(Alert::alertsOnScreen().empty());

    // Other messages reach the previous delegate unchanged.
    Window other(Rect(0, 0, 200, 200), Window::Titled);
    other.makeKeyAndOrderFront();
    window.makeKeyAndOrderFront();
    EXPECT_GE(previous.keyChanges, 1);

    // Detached, the previous delegate is back; without one the window closes.
    coordinator.detach();
    EXPECT_EQ(window.delegate(), &previous);
    window.setDelegate(nullptr);
    WindowActivityGuardCoordinator bare(host);
    bare.attach(&window);
    window.performClose();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace quix::app::shell
