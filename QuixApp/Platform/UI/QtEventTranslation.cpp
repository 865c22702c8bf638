#include "Platform/UI/QtEventTranslation.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <array>
#include <unordered_map>

namespace quix::app {

namespace {

struct KeyEntry {
    int qtKey;
    std::uint16_t code;
};

// Letters, digits and punctuation by their place on an ANSI keyboard, the
// editing and function keys by name.
constexpr KeyEntry keyTable[] = {
    { Qt::Key_A, 0 }, { Qt::Key_S, 1 }, { Qt::Key_D, 2 }, { Qt::Key_F, 3 }, { Qt::Key_H, 4 }, { Qt::Key_G, 5 },
    { Qt::Key_Z, 6 }, { Qt::Key_X, 7 }, { Qt::Key_C, 8 }, { Qt::Key_V, 9 }, { Qt::Key_B, 11 }, { Qt::Key_Q, 12 },
    { Qt::Key_W, 13 }, { Qt::Key_E, 14 }, { Qt::Key_R, 15 }, { Qt::Key_Y, 16 }, { Qt::Key_T, 17 },
    { Qt::Key_1, 18 }, { Qt::Key_Exclam, 18 }, { Qt::Key_2, 19 }, { Qt::Key_At, 19 }, { Qt::Key_3, 20 },
    { Qt::Key_NumberSign, 20 }, { Qt::Key_4, 21 }, { Qt::Key_Dollar, 21 }, { Qt::Key_6, 22 },
    { Qt::Key_AsciiCircum, 22 }, { Qt::Key_5, 23 }, { Qt::Key_Percent, 23 }, { Qt::Key_Equal, 24 },
    { Qt::Key_Plus, 24 }, { Qt::Key_9, 25 }, { Qt::Key_ParenLeft, 25 }, { Qt::Key_7, 26 },
    { Qt::Key_Ampersand, 26 }, { Qt::Key_Minus, 27 }, { Qt::Key_Underscore, 27 }, { Qt::Key_8, 28 },
    { Qt::Key_Asterisk, 28 }, { Qt::Key_0, 29 }, { Qt::Key_ParenRight, 29 }, { Qt::Key_BracketRight, 30 },
    { Qt::Key_BraceRight, 30 }, { Qt::Key_O, 31 }, { Qt::Key_U, 32 }, { Qt::Key_BracketLeft, 33 },
    { Qt::Key_BraceLeft, 33 }, { Qt::Key_I, 34 }, { Qt::Key_P, 35 }, { Qt::Key_Return, 36 }, { Qt::Key_L, 37 },
    { Qt::Key_J, 38 }, { Qt::Key_Apostrophe, 39 }, { Qt::Key_QuoteDbl, 39 }, { Qt::Key_K, 40 },
    { Qt::Key_Semicolon, 41 }, { Qt::Key_Colon, 41 }, { Qt::Key_Backslash, 42 }, { Qt::Key_Bar, 42 },
    { Qt::Key_Comma, 43 }, { Qt::Key_Less, 43 }, { Qt::Key_Slash, 44 }, { Qt::Key_Question, 44 },
    { Qt::Key_N, 45 }, { Qt::Key_M, 46 }, { Qt::Key_Period, 47 }, { Qt::Key_Greater, 47 }, { Qt::Key_Tab, 48 },
    { Qt::Key_Backtab, 48 }, { Qt::Key_Space, 49 }, { Qt::Key_QuoteLeft, 50 }, { Qt::Key_AsciiTilde, 50 },
    { Qt::Key_Backspace, 51 }, { Qt::Key_Escape, 53 }, { Qt::Key_Control, 55 }, { Qt::Key_Shift, 56 },
    { Qt::Key_CapsLock, 57 }, { Qt::Key_Alt, 58 }, { Qt::Key_Meta, 59 }, { Qt::Key_Enter, 76 },
    { Qt::Key_F17, 64 }, { Qt::Key_F18, 79 }, { Qt::Key_F19, 80 }, { Qt::Key_F20, 90 }, { Qt::Key_F5, 96 },
    { Qt::Key_F6, 97 }, { Qt::Key_F7, 98 }, { Qt::Key_F3, 99 }, { Qt::Key_F8, 100 }, { Qt::Key_F9, 101 },
    { Qt::Key_F11, 103 }, { Qt::Key_F13, 105 }, { Qt::Key_F16, 106 }, { Qt::Key_F14, 107 }, { Qt::Key_F10, 109 },
    { Qt::Key_F12, 111 }, { Qt::Key_F15, 113 }, { Qt::Key_Help, 114 }, { Qt::Key_Insert, 114 },
    { Qt::Key_Home, 115 }, { Qt::Key_PageUp, 116 }, { Qt::Key_Delete, 117 }, { Qt::Key_F4, 118 },
    { Qt::Key_End, 119 }, { Qt::Key_F2, 120 }, { Qt::Key_PageDown, 121 }, { Qt::Key_F1, 122 },
    { Qt::Key_Left, 123 }, { Qt::Key_Right, 124 }, { Qt::Key_Down, 125 }, { Qt::Key_Up, 126 },
};

// Keypad keys (Qt reports the digit with the keypad modifier).
constexpr KeyEntry keypadTable[] = {
    { Qt::Key_Period, 65 }, { Qt::Key_Asterisk, 67 }, { Qt::Key_Plus, 69 }, { Qt::Key_Clear, 71 },
    { Qt::Key_Slash, 75 }, { Qt::Key_Enter, 76 }, { Qt::Key_Minus, 78 }, { Qt::Key_Equal, 81 }, { Qt::Key_0, 82 },
    { Qt::Key_1, 83 }, { Qt::Key_2, 84 }, { Qt::Key_3, 85 }, { Qt::Key_4, 86 }, { Qt::Key_5, 87 },
    { Qt::Key_6, 88 }, { Qt::Key_7, 89 }, { Qt::Key_8, 91 }, { Qt::Key_9, 92 },
};

// X11 key codes (evdev + 8) of the letter and digit rows, for layouts whose
// letters are not Latin: the key at the place of Latin A is code 0 whatever
// it types.
constexpr KeyEntry x11Table[] = {
    { 10, 18 }, { 11, 19 }, { 12, 20 }, { 13, 21 }, { 14, 23 }, { 15, 22 }, { 16, 26 }, { 17, 28 }, { 18, 25 },
    { 19, 29 }, { 20, 27 }, { 21, 24 }, { 24, 12 }, { 25, 13 }, { 26, 14 }, { 27, 15 }, { 28, 17 }, { 29, 16 },
    { 30, 32 }, { 31, 34 }, { 32, 31 }, { 33, 35 }, { 34, 33 }, { 35, 30 }, { 38, 0 }, { 39, 1 }, { 40, 2 },
    { 41, 3 }, { 42, 5 }, { 43, 4 }, { 44, 38 }, { 45, 40 }, { 46, 37 }, { 47, 41 }, { 48, 39 }, { 49, 50 },
    { 51, 42 }, { 52, 6 }, { 53, 7 }, { 54, 8 }, { 55, 9 }, { 56, 11 }, { 57, 45 }, { 58, 46 }, { 59, 43 },
    { 60, 47 }, { 61, 44 },
};

std::uint16_t lookUp(const KeyEntry* begin, const KeyEntry* end, int key)
{
    for (const KeyEntry* entry = begin; entry != end; ++entry) {
        if (entry->qtKey == key)
            return entry->code;
    }
    return KeyCode::unknown;
}

// The characters the toolkit gives keys that type none: the function-key
// range of private-use code points, and the control characters of editing
// keys.
std::string specialCharacters(int key)
{
    char32_t c = 0;
    switch (key) {
    case Qt::Key_Up: c = 0xF700; break;
    case Qt::Key_Down: c = 0xF701; break;
    case Qt::Key_Left: c = 0xF702; break;
    case Qt::Key_Right: c = 0xF703; break;
    case Qt::Key_Delete: c = 0xF728; break;
    case Qt::Key_Home: c = 0xF729; break;
    case Qt::Key_End: c = 0xF72B; break;
    case Qt::Key_PageUp: c = 0xF72C; break;
    case Qt::Key_PageDown: c = 0xF72D; break;
    case Qt::Key_Return: c = '\r'; break;
    case Qt::Key_Enter: c = 0x03; break;
    case Qt::Key_Tab: c = '\t'; break;
    case Qt::Key_Backtab: c = 0x19; break;
    case Qt::Key_Backspace: c = 0x7F; break;
    case Qt::Key_Escape: c = 0x1B; break;
    default:
        if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
            c = 0xF704 + static_cast<char32_t>(key - Qt::Key_F1);
        break;
    }
    if (c == 0)
        return {};
    return QString::fromUcs4(&c, 1).toStdString();
}

EventPhase phaseFromQt(Qt::ScrollPhase phase)
{
    switch (phase) {
    case Qt::ScrollBegin: return EventPhase::Began;
    case Qt::ScrollUpdate: return EventPhase::Changed;
    case Qt::ScrollEnd: return EventPhase::Ended;
    default: return EventPhase::None;
    }
}

double seconds(const QInputEvent& event)
{
    return static_cast<double>(event.timestamp()) / 1000;
}

} // namespace

ModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers modifiers)
{
    std::uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= ModifierFlags::shift;
    if (modifiers & Qt::ControlModifier)
        flags |= ModifierFlags::command;
    if (modifiers & Qt::AltModifier)
        flags |= ModifierFlags::option;
    if (modifiers & Qt::MetaModifier)
        flags |= ModifierFlags::control;
    if (modifiers & Qt::KeypadModifier)
        flags |= ModifierFlags::numericPad;
    return { flags };
}

std::uint16_t keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode)
{
    if (modifiers & Qt::KeypadModifier) {
        const std::uint16_t code = lookUp(std::begin(keypadTable), std::end(keypadTable), qtKey);
        if (code != KeyCode::unknown)
            return code;
    }
    const std::uint16_t code = lookUp(std::begin(keyTable), std::end(keyTable), qtKey);
    if (code != KeyCode::unknown)
        return code;
    if (nativeScanCode != 0)
        return lookUp(std::begin(x11Table), std::end(x11Table), static_cast<int>(nativeScanCode));
    return KeyCode::unknown;
}

std::optional<Event> eventFromQt(const QEvent& event, double contentHeight, int clickCount)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        const Point location { mouse.position().x(), contentHeight - mouse.position().y() };
        const ModifierFlags modifiers = modifierFlagsFromQt(mouse.modifiers());
        EventType type = EventType::MouseMoved;
        const bool press = event.type() != QEvent::MouseButtonRelease;
        if (event.type() == QEvent::MouseMove) {
            if (mouse.buttons() & Qt::LeftButton)
                type = EventType::LeftMouseDragged;
            else if (mouse.buttons() & Qt::RightButton)
                type = EventType::RightMouseDragged;
            else if (mouse.buttons() != Qt::NoButton)
                type = EventType::OtherMouseDragged;
        } else if (mouse.button() == Qt::LeftButton) {
            type = press ? EventType::LeftMouseDown : EventType::LeftMouseUp;
        } else if (mouse.button() == Qt::RightButton) {
            type = press ? EventType::RightMouseDown : EventType::RightMouseUp;
        } else {
            type = press ? EventType::OtherMouseDown : EventType::OtherMouseUp;
        }
        int clicks = clickCount;
        if (clicks == 0)
            clicks = event.type() == QEvent::MouseButtonDblClick ? 2 : 1;
        return Event::mouse(type, location, modifiers, clicks, seconds(mouse));
    }
    case QEvent::Wheel: {
        const auto& wheel = static_cast<const QWheelEvent&>(event);
        const Point location { wheel.position().x(), contentHeight - wheel.position().y() };
        const bool precise = !wheel.pixelDelta().isNull();
        // A wheel notch (120 eighths of a degree) is one line.
        const double dx = precise ? wheel.pixelDelta().x() : wheel.angleDelta().x() / 120.0;
        const double dy = precise ? wheel.pixelDelta().y() : wheel.angleDelta().y() / 120.0;
        const bool momentum = wheel.phase() == Qt::ScrollMomentum;
        return Event::scrollWheel(location, dx, dy, precise, momentum ? EventPhase::None : phaseFromQt(wheel.phase()),
            momentum ? EventPhase::Changed : EventPhase::None, modifierFlagsFromQt(wheel.modifiers()),
            seconds(wheel));
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        const ModifierFlags modifiers = modifierFlagsFromQt(key.modifiers());
        const std::uint16_t code = keyCodeFromQt(key.key(), key.modifiers(), key.nativeScanCode());
        const int k = key.key();
        if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta
            || k == Qt::Key_CapsLock) {
            return Event::flagsChanged(modifiers, code, seconds(key));
        }
        std::string ignoring;
        std::string characters;
        if (k >= Qt::Key_A && k <= Qt::Key_Z) {
            const char letter = static_cast<char>('a' + (k - Qt::Key_A));
            ignoring = std::string(1, (key.modifiers() & Qt::ShiftModifier) ? static_cast<char>(letter - 32) : letter);
        } else if (std::string special = specialCharacters(k); !special.empty()) {
            ignoring = special;
        } else {
            ignoring = key.text().toStdString();
        }
        // With Command (Ctrl) held Qt types a control character; the
        // toolkit's characters are the key's own.
        const std::string text = key.text().toStdString();
        const bool control = text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x20 && k != Qt::Key_Return
            && k != Qt::Key_Tab && k != Qt::Key_Escape && k != Qt::Key_Enter && k != Qt::Key_Backtab;
        characters = (text.empty() || control || !specialCharacters(k).empty()) ? ignoring : text;
        return Event::key(event.type() == QEvent::KeyPress ? EventType::KeyDown : EventType::KeyUp, code, characters,
            ignoring, modifiers, key.isAutoRepeat(), seconds(key));
    }
    default:
        return std::nullopt;
    }
}

} // namespace quix::app
