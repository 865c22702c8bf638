#include "Platform/UI/Alert.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quix::app {
namespace {

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class AlertTest : public ::testing::Test, private OffscreenPlatform {
protected:
    int argc { 1 };
    char name[16] = "AlertTests";
    char* argv[2] = { name, nullptr };
    QApplication application { argc, argv };
};

TEST_F(AlertTest, ShowsWithoutBlockingAndAnswersTheChosenButton)
{
    Alert alert;
    alert.messageText = "Stop active work and quit?";
    alert.informativeText = "Saved chats and side conversations remain available when you reopen Tessel Agent.";
    alert.addButton("Stop and Quit");
    alert.addButton("Cancel");

    std::vector<int> responses;
    alert.beginSheetModal(nullptr, [&](int response) { responses.push_back(response); });
    ASSERT_EQ(Alert::alertsOnScreen().size(), 1u);
    EXPECT_EQ(Alert::alertsOnScreen().front().messageText, "Stop active work and quit?");
    EXPECT_FALSE(Alert::respondToNewest(1002));
    EXPECT_TRUE(Alert::respondToNewest(1001));
    EXPECT_TRUE(responses.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(responses, (std::vector<int> { 1001 }));
    EXPECT_TRUE(Alert::alertsOnScreen().empty());
}

TEST_F(AlertTest, WithoutButtonsItHasOK)
{
    Alert alert;
    alert.messageText = "No update found";
    std::vector<int> responses;
    alert.beginSheetModal(nullptr, [&](int response) { responses.push_back(response); });
    ASSERT_EQ(Alert::alertsOnScreen().size(), 1u);
    EXPECT_EQ(Alert::alertsOnScreen().front().buttons(), (std::vector<std::string> { "OK" }));
    EXPECT_TRUE(Alert::respondToNewest(Alert::firstButtonReturn));
    QCoreApplication::processEvents();
    EXPECT_EQ(responses, (std::vector<int> { 1000 }));
}

} // namespace
} // namespace quix::app
