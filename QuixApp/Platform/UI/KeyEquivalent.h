#pragma once

// Key equivalents as menu items carry them, and key presses as the
// dispatcher matches them.
//
// An equivalent names its key the way the menu table writes it: a character,
// an uppercase letter meaning the letter with Shift, and the arrow and page
// keys as the private-use function-key characters (up U+F700 … page down
// U+F72D). Modifiers are the toolkit's: Command, Option, Control, Shift.
//
// On this desktop Command is Ctrl, Option is Alt and Control is Meta (the
// Super key). The desktop keeps some chords for itself after that mapping
// (Meta with a letter or the backtick, Ctrl+Alt with an arrow, Meta with an
// arrow): an item bound to one of them would never fire, so the menu table
// must not use them, and `isReservedByDesktop` lets a test walk it.
//
// A press matches an equivalent when its modifiers are exactly the
// equivalent's and its key is the same. The key of a press is the key's
// unshifted Latin meaning: what the layout types when that is Latin, and on a
// non-Latin layout (Cyrillic, Greek, …) the US meaning of the physical key,
// so that Ctrl+Z still undoes under a Russian layout.

#include <cstdint>
#include <string>

class QKeyEvent;

namespace quix::app {

class Event;

class KeyModifiers {
public:
    enum Flag : std::uint8_t {
        Command = 1 << 0,
        Option = 1 << 1,
        Control = 1 << 2,
        Shift = 1 << 3,
    };

    constexpr KeyModifiers() = default;
    constexpr KeyModifiers(Flag flag) // NOLINT(google-explicit-constructor): flags read as masks
        : bits_(flag)
    {
    }
    [[nodiscard]] static constexpr KeyModifiers fromBits(std::uint8_t bits)
    {
        KeyModifiers modifiers;
        modifiers.bits_ = bits & 0x0F;
        return modifiers;
    }

    [[nodiscard]] constexpr std::uint8_t bits() const { return bits_; }
    [[nodiscard]] constexpr bool contains(KeyModifiers other) const { return (bits_ & other.bits_) == other.bits_; }
    [[nodiscard]] constexpr bool isEmpty() const { return bits_ == 0; }
    constexpr KeyModifiers operator|(KeyModifiers other) const { return fromBits(bits_ | other.bits_); }
    constexpr KeyModifiers without(KeyModifiers other) const { return fromBits(bits_ & ~other.bits_); }
    constexpr bool operator==(const KeyModifiers&) const = default;

private:
    std::uint8_t bits_ { 0 };
};

constexpr KeyModifiers operator|(KeyModifiers::Flag a, KeyModifiers::Flag b)
{
    return KeyModifiers(a) | KeyModifiers(b);
}

// The function-key characters the menu table uses.
namespace FunctionKey {
inline constexpr char32_t upArrow = 0xF700;
inline constexpr char32_t downArrow = 0xF701;
inline constexpr char32_t leftArrow = 0xF702;
inline constexpr char32_t rightArrow = 0xF703;
inline constexpr char32_t pageUp = 0xF72C;
inline constexpr char32_t pageDown = 0xF72D;
inline constexpr char32_t carriageReturn = U'\r';
} // namespace FunctionKey

struct KeyEquivalent {
    char32_t key { 0 }; // 0: no key equivalent
    KeyModifiers mask { KeyModifiers::Command };

    [[nodiscard]] bool isEmpty() const { return key == 0; }
    // The same equivalent with an uppercase letter spelled as the lowercase
    // letter and Shift, the form presses are compared in.
    [[nodiscard]] KeyEquivalent normalized() const;
    // The chord a user presses on this desktop, in Qt's portable spelling
    // ("Ctrl+Shift+G", "Meta+`", "Ctrl+Alt+Down"); empty without a key.
    [[nodiscard]] std::string desktopChord() const;
    // True when the desktop takes the chord before the application sees it.
    [[nodiscard]] bool isReservedByDesktop() const;

    bool operator==(const KeyEquivalent&) const = default;
};

struct KeyPress {
    char32_t key { 0 };     // unshifted Latin meaning (lowercase letters); 0 when the key has none
    KeyModifiers modifiers; // the toolkit's modifiers, already mapped from the desktop's

    [[nodiscard]] bool matches(const KeyEquivalent& equivalent) const;
};

// The unshifted US meaning of an X11 key code (the evdev code plus 8), or 0.
[[nodiscard]] char32_t latinMeaningOfNativeKeyCode(std::uint32_t keyCode);

// The press one of our key events stands for.
[[nodiscard]] KeyPress keyPressFromEvent(const Event& event);

// The press a Qt key event stands for: Ctrl as Command, Alt as Option, Meta
// as Control. Keys outside Latin take the Latin meaning of their key code.
[[nodiscard]] KeyPress keyPressFromQt(const QKeyEvent& event);

} // namespace quix::app
