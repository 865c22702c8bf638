#pragma once

// The workspace window: the conversations, the sidebar and our own title-bar
// strip. Its content is a backdrop view holding the workspace's root view
// (when the workspace gives one) with the chrome strip along the top. Until
// the workspace's views are there, the backdrop shows the sidebar and canvas
// backgrounds, so the window already looks as it will.

#include "Platform/UI/Window.h"

#include "Platform/Foundation/Cancellable.h"

#include <functional>
#include <memory>

namespace quix::app {
class Menu;
class UserDefaults;
class View;
} // namespace quix::app

namespace quix::app::shell {

class WindowChromeView;
class WindowPresentationController;

class ConversationWindow : public Window {
public:
    // A window with the chrome style; `defaults` holds the sidebar width and
    // the zoom's restore frame. `workspaceRoot` may be null.
    ConversationWindow(Rect contentRect, unsigned styleMask, UserDefaults& defaults, std::shared_ptr<View> workspaceRoot);
    ~ConversationWindow() override;

    // The menu the chrome's menu button opens; not owned.
    void setMainMenu(Menu* menu);

    [[nodiscard]] double sidebarWidth() const;
    [[nodiscard]] WindowPresentationController& presentation() const { return *presentation_; }
    [[nodiscard]] WindowChromeView& chrome() const { return *chrome_; }

    // After the focus moved, and after the window became key, the
    // conversation pane holding the focus claims it for its chat.
    bool makeFirstResponder(Responder* responder) override;
    void becomeKeyWindow() override;
    std::function<void(ConversationWindow&)> focusDidChange;

private:
    void sidebarWidthDidChange();

    UserDefaults& defaults_;
    std::unique_ptr<WindowPresentationController> presentation_;
    std::shared_ptr<WindowChromeView> chrome_;
    std::shared_ptr<View> backdrop_;
    Cancellable defaultsObservation_;
};

} // namespace quix::app::shell
