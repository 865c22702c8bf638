#pragma once

// The root view of the settings window. The window and this view outlive
// every closing, but the settings form does not: the form is built while
// the window is open and thrown away one main-queue turn after it closes,
// so each opening starts from a fresh form over the same settings model.
// Showing the window again (it becomes key, or its visibility changes
// while shown) builds a new form one turn later and reapplies the
// application's window chrome.
//
// The view makes its window's delegate a close guard over the settings
// model, so the form's own dismiss action and the window's close button go
// through the same confirmation.
//
// The form and the window chrome are the application's: the view is given
// a way to make the one and to apply the other.
//
// Main thread only.

#include "QuixKit/SettingsCloseGuard.h"

#include "Platform/Foundation/Cancellable.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <functional>
#include <memory>
#include <vector>

namespace quix::app::QuixKit {

class SettingsWindowView : public View {
    struct Passkey { };

public:
    static constexpr double titlebarHeight = 28;
    static constexpr double formHeight = 780;
    static constexpr double width = 880;

    // Makes the form; `dismiss` closes the window through the guard.
    using FormFactory = std::function<std::shared_ptr<View>(std::function<void()> dismiss)>;
    using ApplyChrome = std::function<void(Window& window)>;

    [[nodiscard]] static std::shared_ptr<SettingsWindowView> make(
        std::shared_ptr<SettingsCloseController> controller, FormFactory makeForm, ApplyChrome applyChrome = nullptr);
    SettingsWindowView(Passkey, std::shared_ptr<SettingsCloseController> controller, FormFactory makeForm,
        ApplyChrome applyChrome);

    [[nodiscard]] SettingsCloseController& controller() const { return *controller_; }
    [[nodiscard]] SettingsCloseGuard& guardian() const { return *guardian_; }
    [[nodiscard]] View* form() const { return form_.get(); }
    [[nodiscard]] bool isOpen() const { return open_; }

    // Closed drops the form; open builds one when there is none.
    void setOpen(bool open);
    // Asks the window to close, through the guard.
    void closeWindow();

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override { return { width, titlebarHeight + formHeight }; }
    void layout() override;
    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void viewDidMoveToWindow() override;

private:
    void installForm();
    [[nodiscard]] Rect formFrame() const;
    void closing();
    void shown();
    void applyChrome();

    std::shared_ptr<SettingsCloseController> controller_;
    FormFactory makeForm_;
    ApplyChrome applyChrome_;
    std::shared_ptr<View> form_;
    std::shared_ptr<SettingsCloseGuard> guardian_;
    bool open_ { true };
    std::vector<Cancellable> observations_;
};

} // namespace quix::app::QuixKit
