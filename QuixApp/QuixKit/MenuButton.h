#pragma once

// Press targets that pop up a kit menu under themselves. The entries are
// asked for at each press and a fresh menu is built from them: nothing is
// cached, so a menu always shows the state of the moment it opens. Presses
// outside a window, or with nothing to show, show nothing.
//
// A menu button is a pill face with a down chevron. A menu control wraps a
// face its caller made (any view) and takes every click inside its frame,
// so views inside the face never see them; the face is hidden from
// assistive technology, which sees the control as one menu button.
//
// Both are made in code only, through `make`, and their press actions hold
// them weakly. Main thread only, the entries closures included.

#include "QuixKit/MenuEntry.h"
#include "QuixKit/PillFaceButton.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app::QuixKit {

using MenuEntries = std::function<std::vector<MenuEntry>()>;

class MenuButton : public PillFaceButton {
    struct Passkey { };

public:
    [[nodiscard]] static std::shared_ptr<MenuButton> make(std::string label, std::optional<std::string> icon,
        std::optional<std::string> identifier, std::string help, std::optional<double> maxLabelWidth,
        MenuEntries entries);

    MenuButton(Passkey, std::string label, std::optional<std::string> icon, std::optional<std::string> identifier,
        std::string help, std::optional<double> maxLabelWidth, MenuEntries entries);

    [[nodiscard]] const MenuEntries& entries() const { return entries_; }
    [[nodiscard]] const std::string& help() const { return help_; }
    // The accessibility label follows the text, and the tool tip too while
    // there is no help of its own.
    void setLabel(std::string label) override;
    // As dark as the label.
    [[nodiscard]] const Color& iconColor() const override;

private:
    MenuEntries entries_;
    std::string help_;
};

class MenuControl : public ButtonBase {
    struct Passkey { };

public:
    [[nodiscard]] static std::shared_ptr<MenuControl> make(std::string label, std::optional<std::string> identifier,
        std::string help, std::shared_ptr<View> faceView, std::function<void(bool hovering)> onHover,
        MenuEntries entries);

    MenuControl(Passkey, std::string label, std::optional<std::string> identifier, std::string help,
        std::shared_ptr<View> faceView, std::function<void(bool hovering)> onHover, MenuEntries entries);

    [[nodiscard]] View& faceView() const { return *faceView_; }
    [[nodiscard]] const MenuEntries& entries() const { return entries_; }

    // The face's fitting size.
    [[nodiscard]] Size intrinsicContentSize() const override;
    // The face covers the control.
    void layout() override;
    // The control itself anywhere in its frame.
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;

protected:
    // Draws nothing of its own; only the face dims when disabled.
    void styleLayers() override;

private:
    std::shared_ptr<View> faceView_;
    MenuEntries entries_;
};

} // namespace quix::app::QuixKit
