#pragma once

// The workspace window: the conversations, the sidebar and our own title-bar
// strip. Until the workspace's views take over its content it draws the
// sidebar and canvas backgrounds itself; the chrome strip, its buttons, the
// main menu's button and the drag area are always its own.

#include "Platform/UI/Window.h"

#include "Platform/Foundation/Cancellable.h"

#include <functional>
#include <memory>

namespace quix::app {
class Menu;
class UserDefaults;
} // namespace quix::app

namespace quix::app::shell {

class WindowPresentationController;

class ConversationWindow : public Window {
public:
    // A window of the default size with the chrome style; `defaults` holds
    // the sidebar width and the zoom's restore frame.
    ConversationWindow(Rect contentRect, unsigned styleMask, UserDefaults& defaults);
    ~ConversationWindow() override;

    // The menu the chrome's menu button opens; not owned.
    void setMainMenu(Menu* menu) { mainMenu_ = menu; }

    [[nodiscard]] double sidebarWidth() const;
    [[nodiscard]] WindowPresentationController& presentation() const { return *presentation_; }

    // Where a press at `point` (window coordinates) goes; answers whether
    // the chrome took it.
    bool handleMouseDown(Point point, int clickCount);

    // Told after the focus moved inside the window.
    virtual void focusDidChange() { }

private:
    UserDefaults& defaults_;
    Menu* mainMenu_ { nullptr };
    std::unique_ptr<WindowPresentationController> presentation_;
    Cancellable defaultsObservation_;
};

} // namespace quix::app::shell
