#include "Platform/UI/StatusItem.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace quix::app {
namespace {

TEST(StatusItemPlacement, PanelOpensNearThePointerInsideTheScreen)
{
    const Rect visible(0, 0, 1000, 800);
    const Size panel { 300, 200 };
    struct Case {
        const char* name;
        Point pointer;
        Rect expected;
    };
    const Case cases[] = {
        { "top tray: below the pointer, centred", { 500, 790 }, Rect(350, 586, 300, 200) },
        { "bottom tray: above the pointer", { 500, 10 }, Rect(350, 14, 300, 200) },
        { "right corner: kept inside", { 995, 790 }, Rect(696, 586, 300, 200) },
        { "left corner: kept inside", { 2, 790 }, Rect(4, 586, 300, 200) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatusItem::panelFrameNearPointer(c.pointer, panel, visible), c.expected);
    }
}

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class StatusItemTest : public ::testing::Test, private OffscreenPlatform {
protected:
    int argc { 1 };
    char name[16] = "StatusItemTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
};

TEST_F(StatusItemTest, WithoutATrayTheItemSaysSoAndStillAnswersClicks)
{
    // The offscreen desktop has no tray, as some Linux desktops have none:
    // the application then offers the panel from its menu.
    EXPECT_FALSE(StatusItem::isTrayAvailable());
    StatusItem item;
    item.setToolTip("Quix");
    item.setVisible(true);
    EXPECT_TRUE(item.isVisible());
    EXPECT_FALSE(item.isInTray());
    EXPECT_EQ(item.toolTip(), "Quix");
    EXPECT_EQ(item.effectiveToolTip(), "Quix");

    std::vector<Point> clicks;
    item.onClick = [&](Point pointer) { clicks.push_back(pointer); };
    item.performClick({ 120, 700 });
    ASSERT_EQ(clicks.size(), 1U);
    EXPECT_EQ(clicks[0], (Point { 120, 700 }));
}

TEST_F(StatusItemTest, TheTipFallsBackToTheLabelThenTheTitle)
{
    StatusItem item;
    EXPECT_EQ(item.effectiveToolTip(), "");
    item.setTitle("Quix");
    EXPECT_EQ(item.effectiveToolTip(), "Quix");
    item.setAccessibilityLabel("Activity and usage");
    EXPECT_EQ(item.effectiveToolTip(), "Activity and usage");
    item.setToolTip("3 sessions running");
    EXPECT_EQ(item.effectiveToolTip(), "3 sessions running");
}

} // namespace
} // namespace quix::app
