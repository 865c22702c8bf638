#pragma once

// The workspace window's own title-bar behaviour: a double-click on empty
// chrome zooms the window to the screen's visible frame and back, with the
// frame to return to kept in user defaults under
// "mainWindowZoomRestoreFrame" so that it outlives the process.

#include "Platform/Foundation/Cancellable.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/KeyEquivalent.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quix::app {
class UserDefaults;
class Window;
} // namespace quix::app

namespace quix::app::shell {

// A key press as the workspace window's key routing sees it.
struct KeyDown {
    Window* window { nullptr };     // the window the key was typed in
    KeyPress press;                 // key and modifiers, for equivalents
    std::uint16_t keyCode { 0 };    // the toolkit's virtual key code (123 left, 124 right)
    std::string characters;         // the text the key types
    bool functionKey { false };     // the Function modifier is down
};

class WindowPresentationController {
public:
    static constexpr const char* restoreFrameKey = "mainWindowZoomRestoreFrame";

    // Hooks the workspace installs; each answers whether it handled the key.
    std::function<bool(std::optional<std::string> chatID, int step)> stepVersion;
    std::function<bool()> closeTab;
    std::function<bool(const KeyDown&)> quickOpenKey;
    // The tab host's Command-key routing for a window.
    std::function<bool(const KeyDown&)> tabCommandKey;
    // Questions about the window the routing needs.
    std::function<bool(Window*)> hasAttachedSheet;
    std::function<bool(Window*)> isTabWindow;
    std::function<bool(Window*)> firstResponderIsTextInput;
    std::function<bool(Window*)> firstResponderInTabContent;
    // Moves the focus to the focused chat's composer (typing redirection).
    std::function<void(Window*)> focusComposer;

    std::optional<std::string> focusedSessionID;

    // The attached workspace window, or null.
    [[nodiscard]] Window* window() const { return window_; }
    // Takes over the window: its key presses meet the routing below first
    // (an application monitor) when an application runs.
    void attach(Window* window);
    void detach();

    // Offers a key press to the routing, in order: quick open, version
    // stepping, the tab keys, closing a tab, and (never consuming) the
    // typing redirection. Answers whether the key was consumed.
    bool routeKeyDown(const KeyDown& key);

    // Reads the remembered restore frame from `defaults` (when given); a
    // stored frame without area, or text that is no rectangle, is ignored.
    explicit WindowPresentationController(UserDefaults* defaults);

    [[nodiscard]] std::optional<Rect> restoreFrame() const { return restoreFrame_; }

    // Zooms or un-zooms `window` on its screen; nothing without a screen.
    void toggleZoom(Window& window);

private:
    void setRestoreFrame(std::optional<Rect> frame);

    UserDefaults* defaults_ { nullptr };
    Window* window_ { nullptr };
    Cancellable keyMonitor_;
    std::optional<Rect> restoreFrame_;
};

} // namespace quix::app::shell
