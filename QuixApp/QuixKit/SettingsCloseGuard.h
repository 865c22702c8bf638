#pragma once

// The settings window's delegate, in front of whatever delegate the window
// had: it keeps the window open while settings are being saved, a close
// decision waits, or sections are unsaved, asks the controller, and closes
// the window itself once the user agreed. Everything else it hands on to
// the delegate it replaced.
//
// Main thread only.

#include "QuixKit/ConnectionSettingsControlling.h"

#include "Platform/UI/Window.h"

#include <memory>

namespace quix::app {

class SettingsCloseGuard : public WindowDelegate, public std::enable_shared_from_this<SettingsCloseGuard> {
public:
    explicit SettingsCloseGuard(std::shared_ptr<ConnectionSettingsControlling> controller);
    ~SettingsCloseGuard() override;

    SettingsCloseGuard(const SettingsCloseGuard&) = delete;
    SettingsCloseGuard& operator=(const SettingsCloseGuard&) = delete;

    // Becomes the window's delegate, remembering the one it had; nothing for
    // no window or a window it guards already.
    void attach(Window* window);
    // Gives the window its previous delegate back, if it still has the guard.
    void detach();

    [[nodiscard]] Window* window() const { return window_; }
    [[nodiscard]] WindowDelegate* previous() const { return previous_; }

    bool windowShouldClose(Window& window) override;
    void windowWillClose(Window& window) override;
    void windowDidBecomeKey(Window& window) override;
    void windowDidResignKey(Window& window) override;
    void windowDidMiniaturize(Window& window) override;
    void windowDidDeminiaturize(Window& window) override;
    void windowDidResize(Window& window) override;
    void windowDidMove(Window& window) override;

private:
    bool previousAllowsClose(Window& window) const;
    void confirmAndClose(Window* window);

    std::shared_ptr<ConnectionSettingsControlling> controller_;
    // Not owned: the window's delegate before the guard.
    WindowDelegate* previous_ { nullptr };
    Window* window_ { nullptr };
    // A window whose next close was confirmed already.
    Window* approved_ { nullptr };
};

} // namespace quix::app
