#include "Shell/WindowBarView.h"

#include "Shell/WindowChrome.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"

namespace quix::app::shell {

WindowBarView::WindowBarView()
{
    setIdentifier("quixWindowBar");
}

bool WindowBarView::acceptsFirstMouse(const Event*) const
{
    return true;
}

void WindowBarView::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    if (Window* w = window())
        applyChrome(*w, w->isSheet());
}

void WindowBarView::mouseDown(const Event& event)
{
    Window* w = window();
    if (!w || w->isSheet() || w->attachedSheet())
        return;
    if (event.clickCount() == 2) {
        w->zoom();
        return;
    }
    w->startSystemMove();
}

} // namespace quix::app::shell
