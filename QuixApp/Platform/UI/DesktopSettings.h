#pragma once

// What the desktop says about how the application should look and move: its
// colour scheme, whether it wants higher contrast, and whether animations
// are turned off (Reduce Motion).
//
// Qt has no colour-scheme API of its own, so the values come from the
// desktop's settings portal over the session bus: the freedesktop
// appearance namespace (colour scheme, contrast) and GNOME's interface
// settings (animations, high contrast), which the portal also serves. They
// are read without blocking: `startWatching` asks once and listens for
// changes, and until the answers arrive the values are the defaults (no
// preference, normal contrast, motion on). Tests and the user's own
// preference set an override, which wins over whatever the desktop says.

#include <cstdint>
#include <optional>

namespace quix::app {

class DesktopSettings {
public:
    enum class ColorScheme { NoPreference, Light, Dark };

    struct Values {
        ColorScheme colorScheme { ColorScheme::NoPreference };
        bool highContrast { false };
        bool reduceMotion { false };

        friend bool operator==(const Values&, const Values&) = default;
    };

    // The override when one is set, else the desktop's last answers. Safe
    // from any thread.
    [[nodiscard]] static Values current();

    // Replaces what the desktop says until cleared with nothing.
    static void setOverride(std::optional<Values> values);

    // Asks the portal for every value and follows its change signal. Call on
    // the GUI thread once a Qt application object exists; without a session
    // bus or a portal nothing happens and the defaults stay.
    static void startWatching();

    // The portal's colour-scheme number (0 no preference, 1 dark, 2 light);
    // nothing for a number it does not define.
    [[nodiscard]] static std::optional<ColorScheme> colorSchemeFromPortal(std::uint32_t portalValue);
};

} // namespace quix::app
