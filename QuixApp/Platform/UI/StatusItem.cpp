#include "Platform/UI/StatusItem.h"

#include "Platform/UI/Window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>

namespace quix::app {

namespace {

// The gap between the pointer and the panel's near edge, and the panel's
// distance from the edges of the screen.
constexpr double pointerGap = 4;
constexpr double screenMargin = 4;

} // namespace

struct StatusItem::Tray {
    QSystemTrayIcon icon;
};

StatusItem::StatusItem() = default;

StatusItem::~StatusItem() = default;

bool StatusItem::isTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setImage(const Image& image)
{
    image_ = image;
    syncTray();
}

void StatusItem::setToolTip(std::string toolTip)
{
    toolTip_ = std::move(toolTip);
    syncTray();
}

void StatusItem::setTitle(std::string title)
{
    title_ = std::move(title);
    syncTray();
}

void StatusItem::setAccessibilityLabel(std::string label)
{
    accessibilityLabel_ = std::move(label);
    syncTray();
}

std::string StatusItem::effectiveToolTip() const
{
    if (!toolTip_.empty())
        return toolTip_;
    return accessibilityLabel_.empty() ? title_ : accessibilityLabel_;
}

void StatusItem::setVisible(bool visible)
{
    visible_ = visible;
    syncTray();
}

bool StatusItem::isInTray() const
{
    return tray_ && tray_->icon.isVisible();
}

void StatusItem::syncTray()
{
    // The tray's icon is made only where there is a tray: elsewhere Qt
    // falls back to a widget of its own that needs a widget application.
    if (!tray_) {
        if (!visible_ || !isTrayAvailable())
            return;
        tray_ = std::make_unique<Tray>();
        QObject::connect(&tray_->icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            // The right button (Context, with no menu of the tray's own) opens
            // the panel as the left one does.
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
                return;
            const QPoint pointer = QCursor::pos();
            performClick(Point { static_cast<double>(pointer.x()), screenRectFromQt(pointer.x(), pointer.y(), 0, 0).minY() });
        });
    }
    if (image_ && !image_->qImage().isNull()) {
        QPixmap pixmap = QPixmap::fromImage(image_->qImage());
        pixmap.setDevicePixelRatio(image_->scale());
        tray_->icon.setIcon(QIcon(pixmap));
    }
    tray_->icon.setToolTip(QString::fromStdString(effectiveToolTip()));
    tray_->icon.setVisible(visible_);
}

void StatusItem::performClick(Point pointerOnScreen)
{
    if (onClick) {
        auto handler = onClick;
        handler(pointerOnScreen);
    }
}

Rect StatusItem::panelFrameNearPointer(Point pointer, Size panelSize, const Rect& visibleFrame)
{
    double x = pointer.x - panelSize.width / 2;
    // Below the pointer (y up: the panel's top just under it), unless it
    // would not fit there and fits better above.
    double y = pointer.y - pointerGap - panelSize.height;
    const double roomBelow = pointer.y - pointerGap - visibleFrame.minY();
    const double roomAbove = visibleFrame.maxY() - pointer.y - pointerGap;
    if (roomBelow < panelSize.height && roomAbove > roomBelow)
        y = pointer.y + pointerGap;
    const double minX = visibleFrame.minX() + screenMargin;
    const double maxX = visibleFrame.maxX() - screenMargin - panelSize.width;
    x = maxX < minX ? minX : std::clamp(x, minX, maxX);
    const double minY = visibleFrame.minY() + screenMargin;
    const double maxY = visibleFrame.maxY() - screenMargin - panelSize.height;
    y = maxY < minY ? maxY : std::clamp(y, minY, maxY);
    return Rect(x, y, panelSize.width, panelSize.height);
}

} // namespace quix::app
