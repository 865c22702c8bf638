#include "QuixKit/HoverCardPlacement.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

using namespace HoverCardPlacement;

// A drawn card 300 by 100: the panel is 28 larger each way.
constexpr Size panel { 328, 128 };
const Rect screen(0, 0, 1000, 800);

TEST(HoverCardPlacement, TrailingBesideTheAnchorTopsLevel)
{
    struct Case {
        const char* name;
        Size panel;
        Rect anchor;
        Rect expected;
    };
    const Case cases[] = {
        // The drawn card starts 6 right of the anchor, its top at the anchor's.
        { "right of the anchor", panel, Rect(100, 500, 80, 20), Rect(172, 406, 328, 128) },
        // At the right edge of the screen: it ends 6 left of the anchor.
        { "left when there is no room", panel, Rect(900, 500, 80, 20), Rect(580, 406, 328, 128) },
        { "kept above the bottom of the screen", panel, Rect(100, 10, 80, 20), Rect(172, 0, 328, 128) },
        { "taller than the screen: pinned to its top", Size { 328, 900 }, Rect(100, 500, 80, 20),
            Rect(172, -100, 328, 900) },
        { "on whole points, halves away from zero", panel, Rect(100.5, 500.25, 80, 20), Rect(173, 406, 328, 128) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trailingFrame(c.panel, c.anchor, screen), c.expected);
    }
}

TEST(HoverCardPlacement, VerticalAboveUnlessItLeavesTheWindow)
{
    struct Case {
        const char* name;
        Size panel;
        Rect anchor;
        Rect window;
        Rect visible;
        Rect expected;
    };
    const Rect window(0, 0, 1000, 700);
    const Case cases[] = {
        // The drawn card's bottom 6 above the anchor, left edges level.
        { "above within the window", panel, Rect(100, 300, 80, 20), window, screen, Rect(86, 312, 328, 128) },
        // Near the top of its window: below, its top 6 under the anchor.
        { "below near the top of the window", panel, Rect(100, 650, 80, 20), window, screen,
            Rect(86, 530, 328, 128) },
        { "a small window: above, within the screen", panel, Rect(100, 350, 80, 20), Rect(0, 300, 1000, 100),
            screen, Rect(86, 362, 328, 128) },
        { "no room anywhere: above, kept on the screen", Size { 328, 400 }, Rect(100, 150, 80, 20),
            Rect(0, 0, 1000, 400), Rect(0, 0, 1000, 400), Rect(86, 0, 328, 400) },
        { "kept inside the screen's left edge", panel, Rect(5, 300, 80, 20), window, screen,
            Rect(0, 312, 328, 128) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verticalFrame(c.panel, c.anchor, c.window, c.visible), c.expected);
    }
}

} // namespace
} // namespace quix::app
