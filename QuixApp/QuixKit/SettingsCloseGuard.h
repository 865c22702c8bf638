#pragma once

// Keeps the settings window from closing over unsaved or unsettled
// settings. The guard stands in as the window's delegate, passing every
// message it does not handle to the delegate it replaced (whose own answer
// to a close is honoured whenever the guard lets one through).
//
// A close with nothing unsaved, no save running and no decision pending
// goes through at once. Otherwise the window stays open and the settings
// are asked to confirm (they may ask the user to save, discard or keep
// editing); a yes closes the window, still visible by then, with one close
// that is let through without asking again.
//
// The settings themselves are behind `SettingsCloseController`, so the
// guard can be used and tested without the settings model.
//
// Main thread only.

#include "Platform/UI/Window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quix::app::QuixKit {

// What the close guard asks of the settings model.
class SettingsCloseController {
public:
    virtual ~SettingsCloseController() = default;

    // A save is under way.
    [[nodiscard]] virtual bool isSaving() const = 0;
    // A close decision is pending.
    [[nodiscard]] virtual bool isDeciding() const = 0;
    // The sections with changes not saved yet.
    [[nodiscard]] virtual std::vector<std::string> unsavedSections() const = 0;
    // Answers, on the main thread and possibly later, whether the window
    // may close: no at once while a save runs or another decision is
    // pending, yes when nothing is unsaved, else what the user chooses.
    virtual void confirmClose(std::function<void(bool mayClose)> answer) = 0;
};

class SettingsCloseGuard final : public WindowDelegate, public std::enable_shared_from_this<SettingsCloseGuard> {
public:
    explicit SettingsCloseGuard(std::shared_ptr<SettingsCloseController> controller);
    ~SettingsCloseGuard() override;

    SettingsCloseGuard(const SettingsCloseGuard&) = delete;
    SettingsCloseGuard& operator=(const SettingsCloseGuard&) = delete;

    [[nodiscard]] SettingsCloseController& controller() const { return *controller_; }
    [[nodiscard]] Window* window() const { return window_; }
    [[nodiscard]] WindowDelegate* previous() const { return previous_; }

    // Becomes the window's delegate, remembering the one it had; nothing
    // for no window or a window the guard already serves.
    void attach(Window* window);
    // Gives the window its previous delegate back, when the guard still is
    // its delegate, and forgets both.
    void detach();

    bool windowShouldClose(Window& window) override;
    void windowWillClose(Window& window) override;
    void windowDidBecomeKey(Window& window) override;
    void windowDidResignKey(Window& window) override;
    void windowDidMiniaturize(Window& window) override;
    void windowDidDeminiaturize(Window& window) override;
    void windowDidResize(Window& window) override;
    void windowDidMove(Window& window) override;

private:
    [[nodiscard]] bool previousAllowsClose(Window& window) const;
    void confirmAndClose(Window& window);

    std::shared_ptr<SettingsCloseController> controller_;
    WindowDelegate* previous_ { nullptr };
    Window* window_ { nullptr };
    // A window whose next close has been confirmed already.
    Window* approved_ { nullptr };
};

} // namespace quix::app::QuixKit
