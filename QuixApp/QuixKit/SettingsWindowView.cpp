#include "QuixKit/SettingsWindowView.h"

#include "QuixKit/Palette.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Window.h"

#include <algorithm>

namespace quix::app {

namespace {

void later(const std::shared_ptr<int>& alive, std::function<void()> work)
{
    MainQueue* queue = MainQueue::current();
    if (!queue)
        return;
    queue->async([weak = std::weak_ptr<int>(alive), work = std::move(work)] {
        if (!weak.expired())
            work();
    });
}

} // namespace

SettingsWindowView::SettingsWindowView(std::shared_ptr<ConnectionSettingsControlling> controller,
    FormFactory makeForm, ChromeApplier applyChrome)
    : View(Rect(Point {}, contentSize))
    , controller_(std::move(controller))
    , makeForm_(std::move(makeForm))
    , applyChrome_(std::move(applyChrome))
    , guardian_(std::make_shared<SettingsCloseGuard>(controller_))
{
    setWantsLayer(true);
    installForm();
}

SettingsWindowView::~SettingsWindowView()
{
    observations_.clear();
}

Rect SettingsWindowView::formFrame() const
{
    const Rect b = bounds();
    return Rect(0, titlebarHeight, b.width(), std::max(b.height() - titlebarHeight, 0.0));
}

void SettingsWindowView::installForm()
{
    if (form_ || !makeForm_)
        return;
    auto form = makeForm_([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired())
            closeWindow();
    });
    if (!form)
        return;
    form->setFrame(formFrame());
    form->setAutoresizingMask(AutoresizingMask::width | AutoresizingMask::height);
    addSubview(form);
    form_ = std::move(form);
}

void SettingsWindowView::closeWindow()
{
    if (Window* w = window())
        w->performClose();
}

void SettingsWindowView::setOpen(bool open)
{
    if (open == open_)
        return;
    open_ = open;
    if (!open) {
        if (form_)
            form_->removeFromSuperview();
        form_ = nullptr;
        return;
    }
    installForm();
}

void SettingsWindowView::closing()
{
    later(alive_, [this] {
        if (!window() || !window()->isVisible())
            setOpen(false);
    });
}

void SettingsWindowView::shown()
{
    Window* w = window();
    if (!w || !w->isVisible())
        return;
    if (applyChrome_)
        applyChrome_(*w);
    later(alive_, [this] { setOpen(true); });
}

void SettingsWindowView::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    observations_.clear();
    Window* w = window();
    guardian_->attach(w);
    if (!w)
        return;
    if (applyChrome_) {
        applyChrome_(*w);
        later(alive_, [this] {
            if (window() && applyChrome_)
                applyChrome_(*window());
        });
    }
    NotificationCenter& center = NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(Window::willCloseNotification, w, [this](const Notification&) { closing(); }));
    for (const char* name : { Window::didBecomeKeyNotification, Window::didChangeOcclusionStateNotification })
        observations_.push_back(center.addObserver(name, w, [this](const Notification&) { shown(); }));
}

void SettingsWindowView::layout()
{
    View::layout();
    if (form_)
        form_->setFrame(formFrame());
}

void SettingsWindowView::updateLayer()
{
    const ColorComponents c = QuixKit::windowBackground().resolved(effectiveAppearance());
    layer()->setBackgroundColor(Color::srgb(c.red, c.green, c.blue, c.alpha));
}

} // namespace quix::app
