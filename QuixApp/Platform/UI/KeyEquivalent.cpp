#include "Platform/UI/KeyEquivalent.h"

#include "Platform/UI/Event.h"

#include <QKeyEvent>

#include <array>
#include <utility>

namespace quix::app {

namespace {

bool isUppercaseLatin(char32_t c)
{
    return c >= U'A' && c <= U'Z';
}

bool isLowercaseLatin(char32_t c)
{
    return c >= U'a' && c <= U'z';
}

bool isArrow(char32_t c)
{
    return c >= FunctionKey::upArrow && c <= FunctionKey::rightArrow;
}

std::string keyName(char32_t key)
{
    switch (key) {
    case FunctionKey::upArrow: return "Up";
    case FunctionKey::downArrow: return "Down";
    case FunctionKey::leftArrow: return "Left";
    case FunctionKey::rightArrow: return "Right";
    case FunctionKey::pageUp: return "PgUp";
    case FunctionKey::pageDown: return "PgDown";
    case FunctionKey::carriageReturn: return "Return";
    default: break;
    }
    if (isLowercaseLatin(key))
        return std::string(1, static_cast<char>(key - U'a' + U'A'));
    if (key < 0x80)
        return std::string(1, static_cast<char>(key));
    return "U+" + std::to_string(static_cast<unsigned>(key));
}

// A US keyboard's shifted symbols and the key each sits on; a press with
// Shift reports the shifted symbol, the equivalent names the key.
constexpr std::array<std::pair<char32_t, char32_t>, 21> shiftedSymbols { {
    { U'~', U'`' }, { U'!', U'1' }, { U'@', U'2' }, { U'#', U'3' }, { U'$', U'4' }, { U'%', U'5' },
    { U'^', U'6' }, { U'&', U'7' }, { U'*', U'8' }, { U'(', U'9' }, { U')', U'0' }, { U'_', U'-' },
    { U'+', U'=' }, { U'{', U'[' }, { U'}', U']' }, { U'|', U'\\' }, { U':', U';' }, { U'"', U'\'' },
    { U'<', U',' }, { U'>', U'.' }, { U'?', U'/' },
} };

char32_t unshifted(char32_t c)
{
    if (isUppercaseLatin(c))
        return c - U'A' + U'a';
    for (const auto& [shifted, key] : shiftedSymbols)
        if (shifted == c)
            return key;
    return c;
}

} // namespace

KeyEquivalent KeyEquivalent::normalized() const
{
    if (!isUppercaseLatin(key))
        return *this;
    return { key - U'A' + U'a', mask | KeyModifiers::Shift };
}

std::string KeyEquivalent::desktopChord() const
{
    if (isEmpty())
        return {};
    const KeyEquivalent n = normalized();
    std::string chord;
    if (n.mask.contains(KeyModifiers::Control))
        chord += "Meta+";
    if (n.mask.contains(KeyModifiers::Command))
        chord += "Ctrl+";
    if (n.mask.contains(KeyModifiers::Option))
        chord += "Alt+";
    if (n.mask.contains(KeyModifiers::Shift))
        chord += "Shift+";
    return chord + keyName(n.key);
}

bool KeyEquivalent::isReservedByDesktop() const
{
    if (isEmpty())
        return false;
    const KeyEquivalent n = normalized();
    const bool meta = n.mask.contains(KeyModifiers::Control);
    // Super with a letter or the backtick opens the desktop's overview,
    // launchers and window switchers; Super with an arrow tiles windows.
    if (meta && (isLowercaseLatin(n.key) || n.key == U'`' || isArrow(n.key)))
        return true;
    // Ctrl+Alt with an arrow switches workspaces (with Shift it moves the
    // window along).
    return isArrow(n.key) && n.mask.contains(KeyModifiers::Command | KeyModifiers::Option);
}

bool KeyPress::matches(const KeyEquivalent& equivalent) const
{
    if (equivalent.isEmpty() || key == 0)
        return false;
    const KeyEquivalent n = equivalent.normalized();
    return n.key == key && n.mask == modifiers;
}

char32_t latinMeaningOfNativeKeyCode(std::uint32_t keyCode)
{
    // X11 key codes are the evdev codes plus 8: physical positions, the same
    // under every layout. Read as a US keyboard.
    static constexpr std::u32string_view digitsRow = U"1234567890-="; // 10…21
    static constexpr std::u32string_view topRow = U"qwertyuiop[]";    // 24…35
    static constexpr std::u32string_view homeRow = U"asdfghjkl;'`";   // 38…49
    static constexpr std::u32string_view bottomRow = U"zxcvbnm,./";   // 52…61
    if (keyCode >= 10 && keyCode < 10 + digitsRow.size())
        return digitsRow[keyCode - 10];
    if (keyCode >= 24 && keyCode < 24 + topRow.size())
        return topRow[keyCode - 24];
    if (keyCode >= 38 && keyCode < 38 + homeRow.size())
        return homeRow[keyCode - 38];
    if (keyCode == 51)
        return U'\\';
    if (keyCode >= 52 && keyCode < 52 + bottomRow.size())
        return bottomRow[keyCode - 52];
    return 0;
}

KeyPress keyPressFromEvent(const Event& event)
{
    KeyPress press;
    const ModifierFlags flags = event.modifierFlags();
    std::uint8_t bits = 0;
    if (flags.contains(ModifierFlags::command))
        bits |= KeyModifiers::Command;
    if (flags.contains(ModifierFlags::option))
        bits |= KeyModifiers::Option;
    if (flags.contains(ModifierFlags::control))
        bits |= KeyModifiers::Control;
    if (flags.contains(ModifierFlags::shift))
        bits |= KeyModifiers::Shift;
    press.modifiers = KeyModifiers::fromBits(bits);
    switch (event.keyCode()) {
    case KeyCode::leftArrow: press.key = FunctionKey::leftArrow; return press;
    case KeyCode::rightArrow: press.key = FunctionKey::rightArrow; return press;
    case KeyCode::downArrow: press.key = FunctionKey::downArrow; return press;
    case KeyCode::upArrow: press.key = FunctionKey::upArrow; return press;
    case KeyCode::pageUp: press.key = FunctionKey::pageUp; return press;
    case KeyCode::pageDown: press.key = FunctionKey::pageDown; return press;
    case KeyCode::returnKey:
    case KeyCode::keypadEnter: press.key = FunctionKey::carriageReturn; return press;
    default: break;
    }
    const std::string& text = event.charactersIgnoringModifiers();
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) > 0x20 && static_cast<unsigned char>(text[0]) < 0x7F)
        press.key = unshifted(static_cast<char32_t>(text[0]));
    return press;
}

KeyPress keyPressFromQt(const QKeyEvent& event)
{
    KeyPress press;
    const Qt::KeyboardModifiers qt = event.modifiers();
    std::uint8_t bits = 0;
    if (qt & Qt::ControlModifier)
        bits |= KeyModifiers::Command;
    if (qt & Qt::AltModifier)
        bits |= KeyModifiers::Option;
    if (qt & Qt::MetaModifier)
        bits |= KeyModifiers::Control;
    if (qt & Qt::ShiftModifier)
        bits |= KeyModifiers::Shift;
    press.modifiers = KeyModifiers::fromBits(bits);

    switch (event.key()) {
    case Qt::Key_Up: press.key = FunctionKey::upArrow; return press;
    case Qt::Key_Down: press.key = FunctionKey::downArrow; return press;
    case Qt::Key_Left: press.key = FunctionKey::leftArrow; return press;
    case Qt::Key_Right: press.key = FunctionKey::rightArrow; return press;
    case Qt::Key_PageUp: press.key = FunctionKey::pageUp; return press;
    case Qt::Key_PageDown: press.key = FunctionKey::pageDown; return press;
    case Qt::Key_Return:
    case Qt::Key_Enter: press.key = FunctionKey::carriageReturn; return press;
    default: break;
    }
    const int qtKey = event.key();
    // Qt names printable Latin keys by their (uppercase) character.
    if (qtKey > 0x20 && qtKey < 0x7F) {
        press.key = unshifted(static_cast<char32_t>(qtKey));
        return press;
    }
    press.key = latinMeaningOfNativeKeyCode(event.nativeScanCode());
    return press;
}

} // namespace quix::app
