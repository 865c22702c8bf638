#pragma once

// The root view of the settings window. The window and this view outlive
// every closing, so the settings form is built while the window is open and
// thrown away when it closes: each opening starts from a fresh form over the
// same settings controller. The close guard in front of the window's
// delegate keeps the window open over unsaved settings.
//
// The form and the window chrome belong to other parts of the application:
// the view is given how to make the one and apply the other.
//
// Main thread only.

#include "QuixKit/ConnectionSettingsControlling.h"
#include "QuixKit/SettingsCloseGuard.h"

#include "Platform/Foundation/Cancellable.h"
#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <vector>

namespace quix::app {

class SettingsWindowView : public View {
public:
    // The band above the form left to the window's title bar.
    static constexpr double titlebarHeight = 28;
    static constexpr Size contentSize { 880, titlebarHeight + 780 };

    // Makes the settings form over the controller; the action it is given
    // asks for the window to close.
    using FormFactory = std::function<std::shared_ptr<View>(std::function<void()> dismiss)>;
    using ChromeApplier = std::function<void(Window&)>;

    SettingsWindowView(std::shared_ptr<ConnectionSettingsControlling> controller, FormFactory makeForm,
        ChromeApplier applyChrome);
    ~SettingsWindowView() override;

    [[nodiscard]] const std::shared_ptr<View>& form() const { return form_; }
    [[nodiscard]] bool isOpen() const { return open_; }
    [[nodiscard]] SettingsCloseGuard& guardian() const { return *guardian_; }
    // Open installs a form when there is none; closed drops it.
    void setOpen(bool open);

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override { return contentSize; }
    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void layout() override;
    void viewDidMoveToWindow() override;

private:
    void installForm();
    void closeWindow();
    void closing();
    void shown();
    [[nodiscard]] Rect formFrame() const;

    std::shared_ptr<ConnectionSettingsControlling> controller_;
    FormFactory makeForm_;
    ChromeApplier applyChrome_;
    std::shared_ptr<View> form_;
    std::shared_ptr<SettingsCloseGuard> guardian_;
    bool open_ { true };
    std::shared_ptr<int> alive_ { std::make_shared<int>(0) };
    std::vector<Cancellable> observations_;
};

} // namespace quix::app
