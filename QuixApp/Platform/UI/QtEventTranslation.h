#pragma once

// Qt input to our events, for the toolkit's own sources (the window): Qt's
// y-down window positions become y-up base coordinates, Qt's keys become
// virtual key codes from a table, and the modifiers are mapped: Ctrl is
// Command, Alt is Option, Meta is Control.

#include "Platform/UI/Event.h"

#include <QEvent>
#include <Qt>

#include <optional>

namespace quix::app {

[[nodiscard]] ModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);

// The virtual key code of a Qt key; KeyCode::unknown for a key the table
// lacks. A letter or digit Qt reports in another script is found by its X11
// key code (its place on the keyboard) when one is given.
[[nodiscard]] std::uint16_t keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers = {}, quint32 nativeScanCode = 0);

// The event for a Qt mouse, wheel or key event in a window whose content
// area is `contentHeight` points high; nothing for other events. A double
// click counts 2 unless `clickCount` says more.
[[nodiscard]] std::optional<Event> eventFromQt(const QEvent& event, double contentHeight, int clickCount = 0);

} // namespace quix::app
