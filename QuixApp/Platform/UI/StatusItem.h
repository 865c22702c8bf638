#pragma once

// The status item: the application's icon in the desktop's tray.
//
// The tray tells no one where its icon is, so the panel a click opens is
// placed near the pointer (panelFrameNearPointer). Not every desktop has a
// tray: `isTrayAvailable` says whether one exists, and without one the
// application offers the same panel from its menu instead.

#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app {

class StatusItem {
public:
    // Shows nothing until made visible. Needs a running QGuiApplication.
    StatusItem();
    ~StatusItem();

    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // Whether the desktop has a tray to show the item in.
    [[nodiscard]] static bool isTrayAvailable();

    void setImage(const Image& image);
    [[nodiscard]] const std::optional<Image>& image() const { return image_; }
    void setToolTip(std::string toolTip);
    [[nodiscard]] const std::string& toolTip() const { return toolTip_; }
    // A tray shows no text: the title and the accessibility label reach
    // the user as the icon's tip (what a screen reader reads of a tray
    // icon) when no tool tip is set, the label first.
    void setTitle(std::string title);
    [[nodiscard]] const std::string& title() const { return title_; }
    void setAccessibilityLabel(std::string label);
    [[nodiscard]] const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    // The text the tray shows as the icon's tip.
    [[nodiscard]] std::string effectiveToolTip() const;
    // Shows or hides the icon; without a tray nothing shows.
    void setVisible(bool visible);
    [[nodiscard]] bool isVisible() const { return visible_; }
    // Whether the icon is in a tray now.
    [[nodiscard]] bool isInTray() const;

    // A click on the icon, left or right, with the pointer's place on
    // screen (y up).
    std::function<void(Point pointerOnScreen)> onClick;
    // What a click on the icon does: the desktop's click comes here.
    void performClick(Point pointerOnScreen);

    // Where a panel of `panelSize` opens for a click at `pointer`: its top
    // edge a little below the pointer (or its bottom edge above it, when a
    // tray at the screen's bottom leaves no room), centred on it, and kept
    // inside `visibleFrame`.
    [[nodiscard]] static Rect panelFrameNearPointer(Point pointer, Size panelSize, const Rect& visibleFrame);

private:
    struct Tray;
    void syncTray();

    std::unique_ptr<Tray> tray_;
    std::optional<Image> image_;
    std::string toolTip_;
    std::string title_;
    std::string accessibilityLabel_;
    bool visible_ { false };
};

} // namespace quix::app
