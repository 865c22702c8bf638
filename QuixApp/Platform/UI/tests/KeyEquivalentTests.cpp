#include "Platform/UI/KeyEquivalent.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace quix::app {
namespace {

constexpr auto command = KeyModifiers::Command;
constexpr auto option = KeyModifiers::Option;
constexpr auto control = KeyModifiers::Control;
constexpr auto shift = KeyModifiers::Shift;

TEST(KeyEquivalent, DesktopChordsAfterMapping)
{
    struct Case {
        const char* name;
        KeyEquivalent equivalent;
        const char* chord;
    };
    const Case cases[] = {
        { "command is Ctrl", { U'q', command }, "Ctrl+Q" },
        { "uppercase letter implies Shift", { U'Z', command }, "Ctrl+Shift+Z" },
        { "option is Alt", { U'i', option | command }, "Ctrl+Alt+I" },
        { "control is Meta", { U'`', control }, "Meta+`" },
        { "arrows", { FunctionKey::downArrow, option | command }, "Ctrl+Alt+Down" },
        { "return", { FunctionKey::carriageReturn, command }, "Ctrl+Return" },
        { "punctuation", { U'[', KeyModifiers(shift) | option | command }, "Ctrl+Alt+Shift+[" },
        { "no key", {}, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.equivalent.desktopChord(), c.chord);
    }
}

TEST(KeyEquivalent, ChordsTheDesktopKeeps)
{
    struct Case {
        const char* name;
        KeyEquivalent equivalent;
        bool reserved;
    };
    const Case cases[] = {
        { "Meta+`", { U'`', control }, true },
        { "Meta+letter", { U'l', control }, true },
        { "Meta+Ctrl+letter", { U'l', control | command }, true },
        { "Ctrl+Alt+arrow", { FunctionKey::upArrow, option | command }, true },
        { "Ctrl+Alt+Shift+arrow", { FunctionKey::leftArrow, KeyModifiers(option) | command | shift }, true },
        { "Meta+Ctrl+arrow", { FunctionKey::rightArrow, control | command }, true },
        { "Ctrl+letter", { U'g', command }, false },
        { "Ctrl+Alt+letter", { U'g', option | command }, false },
        { "Ctrl+PgDown", { FunctionKey::pageDown, command }, false },
        { "Ctrl+`", { U'`', command }, false },
        { "no key", { 0, control }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.equivalent.isReservedByDesktop(), c.reserved);
    }
}

TEST(KeyPress, MatchesExactModifiersOnly)
{
    const KeyEquivalent redo { U'Z', command };
    const KeyEquivalent undo { U'z', command };
    const KeyPress shiftCommandZ { U'z', command | shift };
    const KeyPress commandZ { U'z', command };
    const KeyPress optionCommandZ { U'z', command | option };
    EXPECT_TRUE(shiftCommandZ.matches(redo));
    EXPECT_FALSE(commandZ.matches(redo));
    EXPECT_TRUE(commandZ.matches(undo));
    EXPECT_FALSE(shiftCommandZ.matches(undo));
    EXPECT_FALSE(optionCommandZ.matches(undo));
    EXPECT_FALSE((KeyPress { 0, command }).matches(KeyEquivalent { 0, command }));
}

TEST(KeyPress, FromQtKeyEvents)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeKeyCode;
        KeyPress expected;
    };
    const Case cases[] = {
        { "Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, 52, { U'z', command } },
        { "Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 52, { U'z', command | shift } },
        { "Meta is Control", Qt::Key_QuoteLeft, Qt::MetaModifier, 49, { U'`', control } },
        { "Alt is Option", Qt::Key_I, Qt::ControlModifier | Qt::AltModifier, 31, { U'i', command | option } },
        { "shifted symbol names its key", Qt::Key_BraceLeft, Qt::ControlModifier | Qt::ShiftModifier, 34,
            { U'[', command | shift } },
        { "arrow", Qt::Key_Down, Qt::ControlModifier, 116, { FunctionKey::downArrow, command } },
        { "enter", Qt::Key_Enter, Qt::ControlModifier, 104, { FunctionKey::carriageReturn, command } },
        // A Russian layout: the Z key types я; its Latin meaning is z.
        { "Cyrillic ya on the Z key", 0x44F, Qt::ControlModifier, 52, { U'z', command } },
        { "Greek on the comma key", 0x3B1, Qt::ControlModifier, 59, { U',', command } },
        { "non-Latin key without a Latin meaning", 0x44F, Qt::ControlModifier, 200, { 0, command } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.nativeKeyCode, 0, 0);
        const KeyPress press = keyPressFromQt(event);
        EXPECT_EQ(press.key, c.expected.key);
        EXPECT_EQ(press.modifiers, c.expected.modifiers);
    }
}

} // namespace
} // namespace quix::app

#include "Platform/UI/Event.h"

namespace quix::app {
namespace {

TEST(KeyPress, FromOurKeyEvents)
{
    struct Case {
        const char* name;
        Event event;
        KeyPress expected;
    };
    const Case cases[] = {
        { "Command-W", Event::key(EventType::KeyDown, 13, "w", "w", { ModifierFlags::command }), { U'w', KeyModifiers::Command } },
        { "Shift-Command-Z", Event::key(EventType::KeyDown, 6, "Z", "Z", { ModifierFlags::command | ModifierFlags::shift }),
            { U'z', KeyModifiers::Command | KeyModifiers::Shift } },
        { "Option-Left", Event::key(EventType::KeyDown, KeyCode::leftArrow, "", "", { ModifierFlags::option }),
            { FunctionKey::leftArrow, KeyModifiers::Option } },
        { "Control-`", Event::key(EventType::KeyDown, 50, "`", "`", { ModifierFlags::control }), { U'`', KeyModifiers::Control } },
        { "Command-Return", Event::key(EventType::KeyDown, KeyCode::returnKey, "\r", "\r", { ModifierFlags::command }),
            { FunctionKey::carriageReturn, KeyModifiers::Command } },
        { "a key without Latin text", Event::key(EventType::KeyDown, 0, "я", "я", { ModifierFlags::command }),
            { 0, KeyModifiers::Command } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyPress press = keyPressFromEvent(c.event);
        EXPECT_EQ(press.key, c.expected.key);
        EXPECT_EQ(press.modifiers, c.expected.modifiers);
    }
}

} // namespace
} // namespace quix::app
