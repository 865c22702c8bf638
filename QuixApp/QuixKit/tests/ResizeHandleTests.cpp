#include "QuixKit/ResizeHandle.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Image.h"

#include <gtest/gtest.h>

#include <vector>

namespace quix::app {
namespace {

using QuixKit::ResizeHandle;
using Orientation = ResizeHandle::Orientation;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

// A handle that logs what it reports.
struct Logged {
    explicit Logged(Orientation orientation)
        : handle(orientation, "Sidebar width", "Drag to resize the sidebar",
              [this](double d) { changes.push_back(d); }, [this](double d) { ends.push_back(d); })
    {
    }
    void down(Point p) { handle.mouseDown(Event::mouse(EventType::LeftMouseDown, p)); }
    void drag(Point p) { handle.mouseDragged(Event::mouse(EventType::LeftMouseDragged, p)); }
    void up(Point p) { handle.mouseUp(Event::mouse(EventType::LeftMouseUp, p)); }

    std::vector<double> changes;
    std::vector<double> ends;
    ResizeHandle handle;
};

TEST(KitResizeHandle, IsNinePointsAcrossWithItsLineAndGripCentred)
{
    ResizeHandle vertical(Orientation::vertical, "", "");
    EXPECT_EQ(vertical.intrinsicContentSize(), Size(9, noIntrinsicMetric));
    vertical.setFrame({ 0, 0, 9, 300 });
    vertical.layout();
    EXPECT_EQ(vertical.line().frame(), Rect(4, 0, 1, 300));
    EXPECT_EQ(vertical.grip().frame(), Rect(3.5, 141, 2, 18));
    EXPECT_DOUBLE_EQ(vertical.grip().cornerRadius(), 1);
    EXPECT_EQ(vertical.grip().cornerCurve(), CornerCurve::Continuous);

    ResizeHandle horizontal(Orientation::horizontal, "", "");
    EXPECT_EQ(horizontal.intrinsicContentSize(), Size(noIntrinsicMetric, 9));
    horizontal.setFrame({ 0, 0, 400, 9 });
    horizontal.layout();
    EXPECT_EQ(horizontal.line().frame(), Rect(0, 4, 400, 1));
    EXPECT_EQ(horizontal.grip().frame(), Rect(191, 3.5, 18, 2));
    EXPECT_TRUE(horizontal.isFlipped());
}

TEST(KitResizeHandle, TellsAssistiveTechnologyWhatItIs)
{
    ResizeHandle handle(Orientation::vertical, "Sidebar width", "Drag to resize the sidebar");
    const AccessibilityProperties* a11y = handle.accessibilityIfSet();
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->isElement, true);
    EXPECT_EQ(a11y->label, "Sidebar width");
    EXPECT_EQ(a11y->help, "Drag to resize the sidebar");
    EXPECT_EQ(a11y->identifier, "resizeHandle");
}

TEST(KitResizeHandle, ReportsOnlyOnceThePointerTravelledAPoint)
{
    struct Case {
        const char* name;
        Orientation orientation;
        Point to;
        std::vector<double> changes;
    };
    // Window coordinates: y grows upward, so "down" lowers y.
    const Case cases[] = {
        { "no travel", Orientation::vertical, { 100, 100 }, {} },
        { "0.75 right, 0.5 down", Orientation::vertical, { 100.75, 99.5 }, {} },
        { "0.6 right, 0.8 down", Orientation::vertical, { 100.6, 99.2 }, { 0.6 } },
        { "30 down", Orientation::horizontal, { 100, 70 }, { 30 } },
        { "30 up", Orientation::horizontal, { 100, 130 }, { -30 } },
        { "40 left", Orientation::vertical, { 60, 100 }, { -40 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logged logged(c.orientation);
        logged.down({ 100, 100 });
        logged.drag(c.to);
        ASSERT_EQ(logged.changes.size(), c.changes.size());
        for (std::size_t i = 0; i < c.changes.size(); ++i)
            EXPECT_NEAR(logged.changes[i], c.changes[i], 1e-9);
        logged.up(c.to);
        EXPECT_EQ(logged.ends.size(), c.changes.size());
        if (!c.changes.empty()) {
            EXPECT_NEAR(logged.ends.front(), c.changes.front(), 1e-9);
        }
        EXPECT_FALSE(logged.handle.dragStart().has_value());
    }
}

TEST(KitResizeHandle, DistancesRunFromTheDragsStart)
{
    Logged logged(Orientation::vertical);
    logged.down({ 10, 10 });
    logged.drag({ 15, 10 });
    // Once moved, even a return to within a point of the start reports.
    logged.drag({ 10.5, 10 });
    logged.drag({ 30, 10 });
    logged.up({ 32, 10 });
    EXPECT_EQ(logged.changes, (std::vector<double> { 5, 0.5, 20 }));
    EXPECT_EQ(logged.ends, (std::vector<double> { 22 }));
    EXPECT_TRUE(logged.handle.hasMoved());
    // Drags without a press report nothing.
    logged.drag({ 50, 10 });
    logged.up({ 50, 10 });
    EXPECT_EQ(logged.changes.size(), 3U);
    EXPECT_EQ(logged.ends.size(), 1U);
    // The next press starts afresh.
    logged.down({ 0, 0 });
    EXPECT_FALSE(logged.handle.hasMoved());
}

TEST(KitResizeHandle, TheGripBrightensWhileHoveredOrDragged)
{
    ResizeHandle handle(Orientation::vertical, "", "");
    handle.setAppearance(Appearance::aqua());
    handle.setFrame({ 0, 0, 9, 100 });
    handle.layout();
    EXPECT_DOUBLE_EQ(handle.grip().opacity(), 0.35);
    EXPECT_EQ(handle.line().backgroundColor()->resolved(Appearance::aqua()), rgba(0x000000, 0.07));
    EXPECT_EQ(handle.grip().backgroundColor()->resolved(Appearance::aqua()), rgba(0x000000, 0.12));
    EXPECT_TRUE(handle.grip().animationKeys().empty()) << "layout recolours at once";
    // Once on screen, changes animate.
    static_cast<void>(renderToImage(handle, 2));

    handle.mouseEntered(Event::mouse(EventType::MouseEntered, {}));
    EXPECT_DOUBLE_EQ(handle.grip().opacity(), 1);
    EXPECT_EQ(handle.cursor(), Cursor::ResizeLeftRight);
    EXPECT_FALSE(handle.grip().animationKeys().empty()) << "hovering recolours with animation";

    handle.setDragging(true);
    EXPECT_EQ(handle.line().backgroundColor()->resolved(Appearance::aqua()), rgba(0x000000, 0.12));
    // Leaving while the owner applies a drag keeps the grip and the cursor.
    handle.mouseExited(Event::mouse(EventType::MouseExited, {}));
    EXPECT_DOUBLE_EQ(handle.grip().opacity(), 1);
    EXPECT_EQ(handle.cursor(), Cursor::ResizeLeftRight);
    handle.setDragging(false);
    EXPECT_DOUBLE_EQ(handle.grip().opacity(), 0.35);
    EXPECT_EQ(handle.line().backgroundColor()->resolved(Appearance::aqua()), rgba(0x000000, 0.07));

    // Leaving when not dragging gives the arrow back.
    handle.mouseEntered(Event::mouse(EventType::MouseEntered, {}));
    handle.mouseExited(Event::mouse(EventType::MouseExited, {}));
    EXPECT_EQ(handle.cursor(), Cursor::Arrow);
}

TEST(KitResizeHandle, AnAppearanceChangeRecoloursAtOnce)
{
    ResizeHandle handle(Orientation::horizontal, "", "");
    handle.setAppearance(Appearance::aqua());
    handle.setFrame({ 0, 0, 100, 9 });
    handle.layout();
    static_cast<void>(renderToImage(handle, 2));
    handle.setAppearance(Appearance::darkAqua());
    EXPECT_EQ(handle.line().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFFFFFF, 0.09));
    EXPECT_EQ(handle.grip().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFFFFFF, 0.16));
    EXPECT_TRUE(handle.line().animationKeys().empty());
    EXPECT_TRUE(handle.grip().animationKeys().empty());
    EXPECT_EQ(handle.cursor(), Cursor::Arrow);
}

TEST(KitResizeHandle, AsksForTheResizeCursorOverItsBounds)
{
    ResizeHandle horizontal(Orientation::horizontal, "", "");
    horizontal.setFrame({ 0, 0, 100, 9 });
    horizontal.resetCursorRects();
    ASSERT_EQ(horizontal.cursorRects().size(), 1U);
    EXPECT_EQ(horizontal.cursorRects().front().cursor, Cursor::ResizeUpDown);
    EXPECT_EQ(horizontal.cursorRects().front().rect, Rect(0, 0, 100, 9));
}

} // namespace
} // namespace quix::app
