#include "Shell/WindowZoom.h"

#include "Platform/UI/RectString.h"

#include <gtest/gtest.h>

namespace quix::app::shell {
namespace {

const Rect visible(0, 40, 1920, 1040);

TEST(WindowZoom, ZoomRemembersAndRestoresClamped)
{
    const Rect window(100, 100, 1240, 800);
    const ZoomStep zoomed = toggledZoom(window, visible, std::nullopt);
    EXPECT_EQ(zoomed.frame, visible);
    EXPECT_EQ(zoomed.restoreFrame, window);

    const ZoomStep restored = toggledZoom(zoomed.frame, visible, zoomed.restoreFrame);
    EXPECT_EQ(restored.frame, window);
    EXPECT_EQ(restored.restoreFrame, std::nullopt);

    // The visible frame shrank meanwhile: the saved frame is kept inside it.
    const Rect smaller(0, 0, 1000, 700);
    const ZoomStep clamped = toggledZoom(Rect(0, 0, 1001, 699), smaller, Rect(900, 600, 1240, 800));
    EXPECT_EQ(clamped.frame, Rect(0, 0, 1000, 700));
}

TEST(WindowZoom, FullWindowWithNothingRememberedGoesToTheDefaultCentred)
{
    const ZoomStep step = toggledZoom(Rect(1, 41, 1919, 1039), visible, std::nullopt);
    EXPECT_EQ(step.frame, Rect(340, 160, 1240, 800));
    EXPECT_EQ(step.restoreFrame, std::nullopt);
}

TEST(WindowZoom, NearlyEqualWithinTwoPoints)
{
    EXPECT_TRUE(nearlyEqual(Rect(0, 0, 100, 100), Rect(1.9, -1.9, 101.9, 98.1)));
    EXPECT_FALSE(nearlyEqual(Rect(0, 0, 100, 100), Rect(2, 0, 100, 100)));
    EXPECT_FALSE(nearlyEqual(Rect(0, 0, 100, 100), Rect(0, 0, 100, 102)));
}

TEST(RectString, RoundTripsAndRefusesWhatIsNotARectangle)
{
    const Rect rect(12.5, -3, 1240, 800);
    EXPECT_EQ(stringFromRect(rect), "{{12.5, -3}, {1240, 800}}");
    EXPECT_EQ(rectFromString(stringFromRect(rect)), rect);
    EXPECT_EQ(rectFromString("{{0,0},{1,2}}"), Rect(0, 0, 1, 2));
    for (const char* bad : { "", "{{0, 0}, {1}}", "{{0, 0}, {1, 2}} x", "rect", "{{nan, 0}, {1, 2}}", "{{0, 0} {1, 2}}" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rectFromString(bad), std::nullopt);
    }
}

} // namespace
} // namespace quix::app::shell
