#include "Shell/ConversationWindow.h"

#include "Shell/WindowChrome.h"
#include "Shell/WindowChromeView.h"
#include "Shell/WindowConstants.h"
#include "Shell/WindowPresentationController.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/View.h"

namespace quix::app::shell {

namespace {

// The window's backgrounds: the sidebar up to its width, the hairline at
// its edge, the canvas beyond.
class BackdropView final : public View {
public:
    explicit BackdropView(std::function<double()> sidebarWidth)
        : sidebarWidth_(std::move(sidebarWidth))
    {
    }
    void draw(const Rect&, GraphicsContext& context) override
    {
        drawWorkspaceBackground(context, bounds().size, sidebarWidth_());
    }
    [[nodiscard]] bool isOpaque() const override { return true; }
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(); }

private:
    std::function<double()> sidebarWidth_;
};

} // namespace

ConversationWindow::ConversationWindow(
    Rect contentRect, unsigned styleMask, UserDefaults& defaults, std::shared_ptr<View> workspaceRoot)
    : Window(contentRect, styleMask)
    , defaults_(defaults)
    , presentation_(std::make_unique<WindowPresentationController>(&defaults))
    , chrome_(std::make_shared<WindowChromeView>())
{
    const Size size = contentRect.size;
    backdrop_ = std::make_shared<BackdropView>([this] { return sidebarWidth(); });
    backdrop_->setFrame(Rect(0, 0, size.width, size.height));
    if (workspaceRoot) {
        workspaceRoot->setFrame(Rect(0, 0, size.width, size.height));
        workspaceRoot->setAutoresizingMask(AutoresizingMask::width | AutoresizingMask::height);
        backdrop_->addSubview(workspaceRoot);
    }
    chrome_->setFrame(Rect(0, size.height - chromeHeight, size.width, chromeHeight));
    chrome_->setAutoresizingMask(AutoresizingMask::width | AutoresizingMask::minYMargin);
    chrome_->setController(presentation_.get());
    chrome_->setSidebarWidth(sidebarWidth());
    backdrop_->addSubview(chrome_);
    setContentView(backdrop_);
    presentation_->attach(this);

    // The sidebar width follows the stored value (the View menu steps it).
    defaultsObservation_ = NotificationCenter::defaultCenter().addObserver(
        std::string(UserDefaults::didChangeNotification), &defaults_, [this](const Notification& notice) {
            if (JSON::stringValue(JSON::member(notice.userInfo, "key")) == sidebarWidthKey)
                sidebarWidthDidChange();
        });
}

ConversationWindow::~ConversationWindow()
{
    defaultsObservation_.cancel();
    presentation_->detach();
    setContentView(nullptr);
}

bool ConversationWindow::makeFirstResponder(Responder* responder)
{
    if (!Window::makeFirstResponder(responder))
        return false;
    if (focusDidChange && !attachedSheet())
        focusDidChange(*this);
    return true;
}

void ConversationWindow::becomeKeyWindow()
{
    if (focusDidChange && !attachedSheet())
        focusDidChange(*this);
}

void ConversationWindow::setMainMenu(Menu* menu)
{
    chrome_->setMainMenu(menu);
}

double ConversationWindow::sidebarWidth() const
{
    return clampedSidebarWidth(defaults_.number(sidebarWidthKey).value_or(defaultSidebarWidth));
}

void ConversationWindow::sidebarWidthDidChange()
{
    chrome_->setSidebarWidth(sidebarWidth());
    backdrop_->setNeedsDisplay();
}

} // namespace quix::app::shell
