#include "Platform/UI/Event.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

TEST(Event, MouseEventsCarryTheirButtonAndLocation)
{
    struct Case {
        EventType type;
        int button;
        int clicks;
    };
    const Case cases[] = {
        { EventType::LeftMouseDown, 0, 2 },
        { EventType::LeftMouseDragged, 0, 1 },
        { EventType::RightMouseDown, 1, 1 },
        { EventType::RightMouseUp, 1, 1 },
        { EventType::OtherMouseDown, 2, 1 },
        { EventType::MouseMoved, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const Event event = Event::mouse(c.type, { 3, 4 }, { ModifierFlags::shift }, 2);
        EXPECT_EQ(event.type(), c.type);
        EXPECT_EQ(event.buttonNumber(), c.button);
        EXPECT_EQ(event.locationInWindow(), Point(3, 4));
        EXPECT_TRUE(event.modifierFlags().contains(ModifierFlags::shift));
        EXPECT_EQ(event.clickCount(), c.type == EventType::MouseMoved ? 0 : 2);
    }
}

TEST(Event, DeviceDependentModifierBitsAreDropped)
{
    const Event event = Event::key(EventType::KeyDown, KeyCode::escape, "\x1b", "\x1b",
        { ModifierFlags::command | ModifierFlags::option | 0x0000'0108 });
    EXPECT_EQ(event.modifierFlags().rawValue, ModifierFlags::command | ModifierFlags::option);
    EXPECT_EQ(event.keyCode(), 53);
    EXPECT_EQ(event.modifierFlags().intersection(ModifierFlags::deviceIndependentFlagsMask).rawValue,
        0x180000ULL);
}

TEST(Event, ScrollWheelKeepsPhasesAndDeltas)
{
    const Event event
        = Event::scrollWheel({ 1, 2 }, 0.5, -12, true, EventPhase::Changed, EventPhase::None, {}, 7.5);
    EXPECT_EQ(event.type(), EventType::ScrollWheel);
    EXPECT_EQ(event.scrollingDeltaX(), 0.5);
    EXPECT_EQ(event.scrollingDeltaY(), -12);
    EXPECT_TRUE(event.hasPreciseScrollingDeltas());
    EXPECT_EQ(event.phase(), EventPhase::Changed);
    EXPECT_EQ(event.momentumPhase(), EventPhase::None);
    EXPECT_EQ(event.timestamp(), 7.5);
    EXPECT_EQ(event.withLocation({ 9, 9 }).locationInWindow(), Point(9, 9));
}

} // namespace
} // namespace quix::app
