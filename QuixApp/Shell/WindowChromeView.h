#pragma once

// The workspace window's title-bar strip, as a view along the window's top
// edge: the sidebar and canvas backgrounds continued up into the strip, the
// hairline at the sidebar's edge, our close, minimise and zoom buttons in the
// left inset, the main menu's button at the right end, and the drag area
// everywhere else (a double-click there zooms the window).

#include "Platform/UI/View.h"

namespace quix::app {
class Menu;
}

namespace quix::app::shell {

class WindowPresentationController;

class WindowChromeView final : public View {
public:
    WindowChromeView();

    // The controller that zooms the window; not owned, may be null.
    void setController(WindowPresentationController* controller) { controller_ = controller; }
    [[nodiscard]] double sidebarWidth() const { return sidebarWidth_; }
    void setSidebarWidth(double width);
    // The menu the menu button opens; not owned.
    void setMainMenu(Menu* menu) { mainMenu_ = menu; }

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool acceptsFirstMouse(const Event* event) const override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    void mouseDown(const Event& event) override;
    void viewDidChangeEffectiveAppearance() override;

private:
    WindowPresentationController* controller_ { nullptr };
    Menu* mainMenu_ { nullptr };
    double sidebarWidth_;
};

} // namespace quix::app::shell
