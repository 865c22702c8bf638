#pragma once

// What the settings window needs of the connection settings controller: its
// busy and unsaved state, and the question it puts to the user before the
// window may close over unsaved changes. The controller itself lives with
// the settings form; the window only asks through this.

#include <functional>

namespace quix::app {

class ConnectionSettingsControlling {
public:
    virtual ~ConnectionSettingsControlling() = default;

    [[nodiscard]] virtual bool isSaving() const = 0;
    // A close decision is waiting for the user.
    [[nodiscard]] virtual bool isDeciding() const = 0;
    [[nodiscard]] virtual bool hasUnsavedSections() const = 0;
    // Answers, on the main thread and possibly later, whether the window may
    // close: false at once while a save runs or another decision waits,
    // true when nothing is unsaved, else what the user chose.
    virtual void confirmClose(std::function<void(bool mayClose)> reply) = 0;
};

} // namespace quix::app
