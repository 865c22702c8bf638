#include "Platform/UI/Alert.h"

#include <QApplication>
#include <QImage>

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

#include "Platform/UI/Image.h"
#include "Platform/UI/Window.h"

namespace quix::app {
namespace {

TEST_F(AlertTest, OverAWindowItIsASheetInsideIt)
{
    Window window(Rect(0, 0, 600, 400), Window::Titled);
    Alert alert;
    alert.messageText = "Work or an unkept side is still open.";
    alert.informativeText = "Stop active runs and close or keep their sides before closing the last window. Quit "
                            "offers an explicit stop-and-discard action.";
    alert.addButton("Keep Window Open");
    std::vector<int> responses;
    alert.beginSheetModal(&window, [&](int response) { responses.push_back(response); });
    ASSERT_NE(window.attachedSheet(), nullptr);
    ASSERT_EQ(Alert::alertsOnScreen().size(), 1u);
    const auto sheetFrame = window.attachedSheetFrame();
    ASSERT_TRUE(sheetFrame);
    EXPECT_EQ(sheetFrame->width(), 420);
    EXPECT_GT(sheetFrame->height(), 80);

    // The sheet's own background over the dimmed window.
    const Image image = window.renderToImage(2.0);
    if (const char* keep = std::getenv("QUIX_ALERT_SHEET_PICTURE"))
        image.qImage().save(keep);
    EXPECT_EQ(image.pixelAtPoint({ sheetFrame->minX() + 5, sheetFrame->maxY() - 5 }, Image::Orientation::Unflipped),
        (Pixel { 255, 255, 255, 255 }));

    ASSERT_TRUE(Alert::respondToNewest(Alert::firstButtonReturn));
    EXPECT_TRUE(responses.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(responses, (std::vector<int> { 1000 }));
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_TRUE(Alert::alertsOnScreen().empty());
}

} // namespace
} // namespace quix::app
