#include "Platform/UI/QtEventTranslation.h"
#include "Platform/UI/tests/PrintValues.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace quix::app {
namespace {

// Qt's input events want an application for their device.
class QtEventTranslation : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = { name, nullptr };
        application = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }

    static inline QGuiApplication* application = nullptr;
};

TEST_F(QtEventTranslation, ModifiersMapCtrlToCommandAltToOptionMetaToControl)
{
    struct Case {
        Qt::KeyboardModifiers qt;
        std::uint64_t expected;
    };
    const Case cases[] = {
        { Qt::ControlModifier, ModifierFlags::command },
        { Qt::AltModifier, ModifierFlags::option },
        { Qt::MetaModifier, ModifierFlags::control },
        { Qt::ShiftModifier | Qt::ControlModifier, ModifierFlags::shift | ModifierFlags::command },
        { Qt::KeypadModifier, ModifierFlags::numericPad },
        { Qt::NoModifier, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(modifierFlagsFromQt(c.qt).rawValue, c.expected);
}

TEST_F(QtEventTranslation, KeyCodesComeFromTheTable)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        std::uint16_t expected;
    };
    const Case cases[] = {
        { Qt::Key_A, {}, 0, 0 }, { Qt::Key_Z, {}, 0, 6 }, { Qt::Key_Return, {}, 0, 36 },
        { Qt::Key_Escape, {}, 0, 53 }, { Qt::Key_Enter, Qt::KeypadModifier, 0, 76 },
        { Qt::Key_Left, {}, 0, 123 }, { Qt::Key_Right, {}, 0, 124 }, { Qt::Key_Down, {}, 0, 125 },
        { Qt::Key_Up, {}, 0, 126 }, { Qt::Key_Home, {}, 0, 115 }, { Qt::Key_End, {}, 0, 119 },
        { Qt::Key_PageUp, {}, 0, 116 }, { Qt::Key_PageDown, {}, 0, 121 }, { Qt::Key_Delete, {}, 0, 117 },
        { Qt::Key_Backspace, {}, 0, 51 }, { Qt::Key_Tab, {}, 0, 48 }, { Qt::Key_Space, {}, 0, 49 },
        { Qt::Key_Equal, {}, 0, 24 }, { Qt::Key_F1, {}, 0, 122 }, { Qt::Key_1, Qt::KeypadModifier, 0, 83 },
        { Qt::Key_1, {}, 0, 18 },
        // A Cyrillic letter on the key of Latin F (X11 key code 41).
        { 0x0430, {}, 41, 3 },
        { Qt::Key_MediaPlay, {}, 0, KeyCode::unknown },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(keyCodeFromQt(c.key, c.modifiers, c.scanCode), c.expected);
    }
}

TEST_F(QtEventTranslation, MouseEventsFlipIntoBaseCoordinates)
{
    const QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 30), QPointF(10, 30), Qt::LeftButton,
        Qt::LeftButton, Qt::ControlModifier);
    const auto down = eventFromQt(press, 100);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->type(), EventType::LeftMouseDown);
    EXPECT_EQ(down->locationInWindow(), Point(10, 70));
    EXPECT_EQ(down->clickCount(), 1);
    EXPECT_TRUE(down->modifierFlags().contains(ModifierFlags::command));

    const QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    EXPECT_EQ(eventFromQt(twice, 100)->clickCount(), 2);

    const QMouseEvent drag(
        QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    EXPECT_EQ(eventFromQt(drag, 100)->type(), EventType::RightMouseDragged);
    const QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(eventFromQt(move, 100)->type(), EventType::MouseMoved);
    const QMouseEvent up(
        QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(eventFromQt(up, 100)->type(), EventType::RightMouseUp);
    const QMouseEvent middle(
        QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    EXPECT_EQ(eventFromQt(middle, 100)->buttonNumber(), 2);
}

TEST_F(QtEventTranslation, WheelEventsKeepPrecisionAndPhases)
{
    const QWheelEvent touchpad(QPointF(10, 10), QPointF(10, 10), QPoint(0, -6), QPoint(0, -48), Qt::NoButton,
        Qt::NoModifier, Qt::ScrollUpdate, false);
    const auto precise = eventFromQt(touchpad, 50);
    ASSERT_TRUE(precise);
    EXPECT_EQ(precise->type(), EventType::ScrollWheel);
    EXPECT_TRUE(precise->hasPreciseScrollingDeltas());
    EXPECT_EQ(precise->scrollingDeltaY(), -6);
    EXPECT_EQ(precise->phase(), EventPhase::Changed);
    EXPECT_EQ(precise->locationInWindow(), Point(10, 40));

    const QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    const auto lines = eventFromQt(wheel, 50);
    EXPECT_FALSE(lines->hasPreciseScrollingDeltas());
    EXPECT_EQ(lines->scrollingDeltaY(), 2);
    EXPECT_EQ(lines->phase(), EventPhase::None);

    const QWheelEvent momentum(QPointF(10, 10), QPointF(10, 10), QPoint(0, 3), QPoint(0, 24), Qt::NoButton,
        Qt::NoModifier, Qt::ScrollMomentum, false);
    EXPECT_EQ(eventFromQt(momentum, 50)->momentumPhase(), EventPhase::Changed);
}

TEST_F(QtEventTranslation, KeyEventsCarryCodesCharactersAndModifierChanges)
{
    const QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    const auto command = eventFromQt(copy, 0);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->type(), EventType::KeyDown);
    EXPECT_EQ(command->keyCode(), 8);
    EXPECT_EQ(command->characters(), "c");
    EXPECT_EQ(command->charactersIgnoringModifiers(), "c");
    EXPECT_TRUE(command->modifierFlags().contains(ModifierFlags::command));

    const QKeyEvent shifted(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), true);
    const auto upper = eventFromQt(shifted, 0);
    EXPECT_EQ(upper->characters(), "A");
    EXPECT_EQ(upper->charactersIgnoringModifiers(), "A");
    EXPECT_TRUE(upper->isARepeat());

    const QKeyEvent arrow(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    const auto up = eventFromQt(arrow, 0);
    EXPECT_EQ(up->type(), EventType::KeyUp);
    EXPECT_EQ(up->keyCode(), KeyCode::upArrow);
    EXPECT_EQ(up->charactersIgnoringModifiers(), "\xef\x9c\x80");   // U+F700

    // X11 reports the modifiers before the key; Qt's key event answers
    // those after it, which the flags-changed event carries.
    const QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    const auto flags = eventFromQt(shift, 0);
    EXPECT_EQ(flags->type(), EventType::FlagsChanged);
    EXPECT_EQ(flags->keyCode(), 56);
    EXPECT_EQ(flags->modifierFlags().rawValue, ModifierFlags::shift);
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(eventFromQt(release, 0)->modifierFlags().rawValue, 0u);

    const QEvent other(QEvent::FocusIn);
    EXPECT_FALSE(eventFromQt(other, 0));
}

} // namespace
} // namespace quix::app
