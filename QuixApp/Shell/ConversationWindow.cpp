#include "Shell/ConversationWindow.h"

#include "Shell/WindowChrome.h"
#include "Shell/WindowConstants.h"
#include "Shell/WindowPresentationController.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Menu.h"

namespace quix::app::shell {

ConversationWindow::ConversationWindow(Rect contentRect, unsigned styleMask, UserDefaults& defaults)
    : Window(contentRect, styleMask)
    , defaults_(defaults)
    , presentation_(std::make_unique<WindowPresentationController>(&defaults))
{
    setDrawHandler([this](GraphicsContext& context, Rect) {
        const Size size = frame().size;
        const double width = sidebarWidth();
        drawWorkspaceBackground(context, size, width);
        drawWindowChrome(context, size, width, isKeyWindow() || !Window::keyWindow());
    });
    onMouseDown = [this](Point point, int clickCount) { return handleMouseDown(point, clickCount); };
    // The sidebar width follows the stored value (the View menu steps it).
    defaultsObservation_ = NotificationCenter::defaultCenter().addObserver(
        std::string(UserDefaults::didChangeNotification), &defaults_, [this](const Notification& notice) {
            if (JSON::stringValue(JSON::member(notice.userInfo, "key")) == sidebarWidthKey)
                setNeedsDisplay();
        });
}

ConversationWindow::~ConversationWindow() = default;

double ConversationWindow::sidebarWidth() const
{
    return clampedSidebarWidth(defaults_.number(sidebarWidthKey).value_or(defaultSidebarWidth));
}

bool ConversationWindow::handleMouseDown(Point point, int clickCount)
{
    const Size size = frame().size;
    switch (chromeHitTest(size, point)) {
    case ChromeHit::None:
        return false;
    case ChromeHit::Close:
        performClose();
        return true;
    case ChromeHit::Minimize:
        miniaturize();
        return true;
    case ChromeHit::Zoom:
        presentation_->toggleZoom(*this);
        return true;
    case ChromeHit::Menu: {
        if (!mainMenu_)
            return true;
        const Rect button = chromeButtonFrame(size, ChromeHit::Menu);
        const Rect onScreen = frame();
        mainMenu_->popUp({ onScreen.minX() + button.minX(), onScreen.minY() + button.minY() - 2 });
        return true;
    }
    case ChromeHit::DragArea:
        if (clickCount == 2) {
            presentation_->toggleZoom(*this);
            return true;
        }
        startSystemMove();
        return true;
    }
    return false;
}

} // namespace quix::app::shell
