#include "Shell/UpdateUserDriver.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quix::app::shell {
namespace {

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

struct DriverTest : ::testing::Test, private OffscreenPlatform {
    int argc { 1 };
    char name[16] = "ShellTests";
    char* argv[2] = { name, nullptr };
    QApplication application { argc, argv };
    VirtualClock clock;
    MainQueue queue { clock };
    UpdateUserDriver driver;
};

TEST_F(DriverTest, NoticesTextsAndAcknowledgedAtOnce)
{
    std::vector<std::pair<std::string, std::string>> shown;
    std::vector<std::vector<std::string>> buttons;
    driver.questions().answerAlert = [&](const Alert& alert) -> std::optional<int> {
        shown.emplace_back(alert.messageText, alert.informativeText);
        buttons.push_back(alert.buttons());
        return Alert::firstButtonReturn;
    };
    int acknowledged = 0;
    driver.showUpdateNotFound(std::nullopt, std::nullopt, [&] { ++acknowledged; });
    EXPECT_EQ(acknowledged, 1);
    // Two alerts in a row: the second waits for the first.
    driver.showUpdaterError("The update feed could not be read.", std::nullopt, [&] { ++acknowledged; });
    driver.showUpdaterError("The download failed.", std::string("Check the connection."), [&] { ++acknowledged; });
    EXPECT_EQ(acknowledged, 3);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(driver.pendingCount(), 2u);
    queue.runUntilIdle();
    EXPECT_EQ(shown,
        (std::vector<std::pair<std::string, std::string>> {
            { "Tessel Agent is up to date", "There is no newer version to install." },
            { "Update Error", "The update feed could not be read." },
            { "The download failed.", "Check the connection." },
        }));
    EXPECT_EQ(buttons[0], (std::vector<std::string> { "OK" }));
    EXPECT_EQ(buttons[1], (std::vector<std::string> { "Cancel Update" }));
}

TEST_F(DriverTest, WithoutAWindowTheAlertWaitsForOneToBecomeKey)
{
    driver.showUpdateNotFound(std::nullopt, std::nullopt, nullptr);
    queue.runUntilIdle();
    EXPECT_EQ(driver.pendingCount(), 1u);
    EXPECT_TRUE(Alert::alertsOnScreen().empty());

    Window window(Rect(0, 0, 300, 200), Window::Titled);
    window.makeKeyAndOrderFront();
    EXPECT_EQ(driver.pendingCount(), 0u);
    ASSERT_EQ(Alert::alertsOnScreen().size(), 1u);
    EXPECT_EQ(Alert::alertsOnScreen().front().messageText, "Tessel Agent is up to date");
    ASSERT_TRUE(Alert::respondToNewest(Alert::firstButtonReturn));
    QCoreApplication::processEvents();
    queue.runUntilIdle();
    EXPECT_FALSE(driver.questions().isAsking());
}

} // namespace
} // namespace quix::app::shell
