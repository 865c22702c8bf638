#include "Shell/WindowChromeView.h"

#include "Shell/WindowChrome.h"
#include "Shell/WindowConstants.h"
#include "Shell/WindowPresentationController.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Window.h"

namespace quix::app::shell {

WindowChromeView::WindowChromeView()
    : sidebarWidth_(defaultSidebarWidth)
{
    setIdentifier("workspaceWindowChrome");
}

void WindowChromeView::setSidebarWidth(double width)
{
    if (width == sidebarWidth_)
        return;
    sidebarWidth_ = width;
    setNeedsDisplay();
}

Size WindowChromeView::intrinsicContentSize() const
{
    return { noIntrinsicMetric, chromeHeight };
}

bool WindowChromeView::acceptsFirstMouse(const Event*) const
{
    return true;
}

void WindowChromeView::viewDidChangeEffectiveAppearance()
{
    setNeedsDisplay();
}

void WindowChromeView::draw(const Rect&, GraphicsContext& context)
{
    // The strip's drawing is in window terms (y up); the view is flipped,
    // so turn the context over the strip's height first.
    const Rect b = bounds();
    context.save();
    context.translate(0, b.height());
    context.scale(1, -1);
    Window* w = window();
    const bool active = !w || w->isKeyWindow() || !Window::keyWindow();
    drawWindowChrome(context, { b.width(), b.height() }, sidebarWidth_, active);
    context.restore();
}

void WindowChromeView::mouseDown(const Event& event)
{
    Window* w = window();
    if (!w)
        return;
    // Hit areas are in the strip's own y-up terms.
    const Point local = convert(event.locationInWindow(), nullptr);
    const Size size { bounds().width(), bounds().height() };
    const Point inStrip { local.x, size.height - local.y };
    switch (chromeHitTest(size, inStrip)) {
    case ChromeHit::Close:
        w->performClose();
        return;
    case ChromeHit::Minimize:
        w->miniaturize();
        return;
    case ChromeHit::Zoom:
        if (controller_)
            controller_->toggleZoom(*w);
        return;
    case ChromeHit::Menu: {
        if (!mainMenu_)
            return;
        const Rect button = chromeButtonFrame(size, ChromeHit::Menu);
        const Rect windowFrame = w->frame();
        const Point bottomLeftOfStrip = convertTo(Point { 0, bounds().height() }, nullptr);
        mainMenu_->popUp({ windowFrame.minX() + button.minX(), windowFrame.minY() + bottomLeftOfStrip.y - 2 });
        return;
    }
    case ChromeHit::DragArea:
        if (event.clickCount() == 2) {
            if (controller_)
                controller_->toggleZoom(*w);
            return;
        }
        w->startSystemMove();
        return;
    case ChromeHit::None:
        return;
    }
}

} // namespace quix::app::shell
