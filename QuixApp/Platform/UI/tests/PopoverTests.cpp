#include "Platform/UI/Popover.h"
#include "Platform/UI/View.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quix::app {
namespace {

TEST(PopoverPlacement, PreferredSideThenOppositeThenInside)
{
    const Rect visible(0, 0, 1000, 800);
    const Size size { 200, 100 };
    struct Case {
        const char* name;
        Rect anchor;
        Popover::Edge edge;
        Rect expected;
    };
    const Case cases[] = {
        { "below fits", Rect(400, 400, 100, 20), Popover::Edge::MinY, Rect(350, 296, 200, 100) },
        { "above fits", Rect(400, 400, 100, 20), Popover::Edge::MaxY, Rect(350, 424, 200, 100) },
        { "below does not fit: above", Rect(400, 50, 100, 20), Popover::Edge::MinY, Rect(350, 74, 200, 100) },
        { "right does not fit: left", Rect(900, 400, 50, 20), Popover::Edge::MaxX, Rect(696, 360, 200, 100) },
        { "kept inside the screen", Rect(0, 400, 20, 20), Popover::Edge::MinY, Rect(0, 296, 200, 100) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Popover::placement(c.anchor, size, c.edge, visible), c.expected);
    }
}

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class PopoverTest : public ::testing::Test, private OffscreenPlatform {
protected:
    int argc { 1 };
    char name[16] = "PopoverTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
};

TEST_F(PopoverTest, ShowsNextToItsAnchorAndTellsWhenClosed)
{
    Window window(Rect(100, 100, 400, 300), Window::Titled);
    window.makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    Popover popover;
    popover.contentSize = { 120, 80 };
    int closed = 0;
    popover.didClose = [&] { ++closed; };
    popover.show(Rect(50, 100, 40, 20), window, Popover::Edge::MinY);
    QCoreApplication::processEvents();
    ASSERT_NE(popover.panel(), nullptr);
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(popover.panel()->frame(), Rect(100 + 70 - 60, 100 + 100 - 4 - 80, 120, 80));
    EXPECT_FALSE(popover.panel()->canBecomeMainWindow());

    // A content view sets the size and is what the panel shows.
    auto content = std::make_shared<View>(Rect(0, 0, 150, 90));
    popover.setContentView(content);
    EXPECT_EQ(popover.contentSize, (Size { 150, 90 }));
    EXPECT_EQ(content->window(), popover.panel());
    popover.close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(closed, 1);
}

} // namespace
} // namespace quix::app
