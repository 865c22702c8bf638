#include "Shell/WindowChrome.h"

#include "Shell/WindowConstants.h"

#include "Platform/UI/Color.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/Window.h"
#include "QuixKit/Palette.h"

#include <algorithm>
#include <array>

namespace quix::app::shell {

namespace {

constexpr double buttonDiameter = 12;
constexpr double firstButtonCentre = 20;
constexpr double buttonSpacing = 20;
constexpr double buttonSlop = 3;
constexpr double menuButtonWidth = 28;

const Color& closeColor()
{
    static const Color color = Color::fromHex(0xFF5F57);
    return color;
}

const Color& minimizeColor()
{
    static const Color color = Color::fromHex(0xFEBC2E);
    return color;
}

const Color& zoomColor()
{
    static const Color color = Color::fromHex(0x28C840);
    return color;
}

} // namespace

void applyChrome(Window& window, bool isSheet)
{
    if (isSheet || !(window.styleMask() & Window::Titled))
        return;
    window.setStyleMask(window.styleMask() | Window::FullSizeContentView);
}

Rect chromeButtonFrame(Size size, ChromeHit button)
{
    const double centreY = size.height - chromeHeight / 2;
    switch (button) {
    case ChromeHit::Close:
    case ChromeHit::Minimize:
    case ChromeHit::Zoom: {
        const int index = button == ChromeHit::Close ? 0 : button == ChromeHit::Minimize ? 1 : 2;
        const double centreX = firstButtonCentre + index * buttonSpacing;
        return Rect(centreX - buttonDiameter / 2, centreY - buttonDiameter / 2, buttonDiameter, buttonDiameter);
    }
    case ChromeHit::Menu:
        return Rect(size.width - menuButtonWidth - 4, centreY - buttonDiameter / 2 - 2, menuButtonWidth, buttonDiameter + 4);
    default:
        return {};
    }
}

ChromeHit chromeHitTest(Size size, Point point)
{
    if (point.y < size.height - chromeHeight || point.y >= size.height || point.x < 0 || point.x >= size.width)
        return ChromeHit::None;
    for (ChromeHit button : { ChromeHit::Close, ChromeHit::Minimize, ChromeHit::Zoom, ChromeHit::Menu }) {
        const Rect frame = chromeButtonFrame(size, button).insetBy(-buttonSlop, -buttonSlop);
        if (frame.contains(point))
            return button;
    }
    return ChromeHit::DragArea;
}

void drawWorkspaceBackground(GraphicsContext& context, Size size, double sidebarWidth)
{
    context.setFillColor(QuixKit::surface());
    context.fillRect(Rect(0, 0, size.width, size.height));
    context.setFillColor(QuixKit::windowBackground());
    context.fillRect(Rect(0, 0, std::min(size.width, sidebarWidth), size.height));
    context.setFillColor(QuixKit::hairline());
    context.fillRect(Rect(sidebarWidth, 0, 1, size.height));
}

void drawWindowChrome(GraphicsContext& context, Size size, double sidebarWidth, bool active)
{
    const Rect strip(0, size.height - chromeHeight, size.width, chromeHeight);
    context.setFillColor(QuixKit::surface());
    context.fillRect(strip);
    context.setFillColor(QuixKit::windowBackground());
    context.fillRect(Rect(0, strip.minY(), std::min(size.width, sidebarWidth), chromeHeight));
    context.setFillColor(QuixKit::hairline());
    context.fillRect(Rect(sidebarWidth, strip.minY(), 1, chromeHeight));

    const std::array<std::pair<ChromeHit, const Color*>, 3> buttons { {
        { ChromeHit::Close, &closeColor() },
        { ChromeHit::Minimize, &minimizeColor() },
        { ChromeHit::Zoom, &zoomColor() },
    } };
    for (const auto& [button, color] : buttons) {
        context.setFillColor(active ? *color : QuixKit::strongHairline());
        context.fill(Path::ellipse(chromeButtonFrame(size, button)));
    }

    // The main menu's button: three short bars.
    const Rect menu = chromeButtonFrame(size, ChromeHit::Menu);
    context.setFillColor(QuixKit::secondaryInk());
    for (int i = 0; i < 3; ++i)
        context.fillRect(Rect(menu.midX() - 7, menu.midY() - 5 + i * 4.5, 14, 1.5));
}

} // namespace quix::app::shell
