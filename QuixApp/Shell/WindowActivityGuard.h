#pragma once

// Keeps the user from closing the last visible main window while work runs.
//
// The coordinator stands in as the window's delegate and answers the close
// question itself: with active work and no other visible window that can be
// the main window, the close is refused and a sheet explains why (once: while
// it is up, further attempts are refused silently). Every other delegate
// message, and the close question when nothing runs, goes to the delegate it
// replaced, which must outlive the attachment.

#include "Platform/UI/Window.h"

#include <memory>

namespace quix::app::shell {

class ShellHost;

class WindowActivityGuardCoordinator final : public WindowDelegate {
public:
    explicit WindowActivityGuardCoordinator(std::shared_ptr<ShellHost> model);
    ~WindowActivityGuardCoordinator() override;

    WindowActivityGuardCoordinator(const WindowActivityGuardCoordinator&) = delete;
    WindowActivityGuardCoordinator& operator=(const WindowActivityGuardCoordinator&) = delete;

    // Becomes the window's delegate, remembering the one it replaces;
    // nothing for a missing window or one it already guards.
    void attach(Window* window);
    // Puts the replaced delegate back when the window still has this one.
    void detach();

    [[nodiscard]] bool isExplaining() const { return explaining_; }

    bool windowShouldClose(Window& window) override;
    void windowWillClose(Window& window) override;
    void windowDidBecomeKey(Window& window) override;
    void windowDidResignKey(Window& window) override;
    void windowDidMiniaturize(Window& window) override;
    void windowDidDeminiaturize(Window& window) override;
    void windowDidResize(Window& window) override;
    void windowDidMove(Window& window) override;

    static constexpr const char* explanationMessage = "Work or an unkept side is still open.";
    static constexpr const char* explanationDetail = "Stop active runs and close or keep their sides before closing "
                                                     "the last window. Quit offers an explicit stop-and-discard action.";

private:
    void explain(Window& window);

    std::shared_ptr<ShellHost> model_;
    WindowDelegate* previous_ { nullptr };
    Window* window_ { nullptr };
    bool explaining_ { false };
    std::shared_ptr<WindowActivityGuardCoordinator*> self_ { std::make_shared<WindowActivityGuardCoordinator*>(this) };
};

} // namespace quix::app::shell
