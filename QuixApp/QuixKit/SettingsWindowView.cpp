#include "QuixKit/SettingsWindowView.h"

#include "QuixKit/Palette.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Layer.h"

#include <algorithm>
#include <utility>

namespace quix::app::QuixKit {

std::shared_ptr<SettingsWindowView> SettingsWindowView::make(
    std::shared_ptr<SettingsCloseController> controller, FormFactory makeForm, ApplyChrome applyChrome)
{
    auto view = std::make_shared<SettingsWindowView>(Passkey {}, std::move(controller), std::move(makeForm),
        std::move(applyChrome));
    view->installForm();
    return view;
}

SettingsWindowView::SettingsWindowView(Passkey, std::shared_ptr<SettingsCloseController> controller,
    FormFactory makeForm, ApplyChrome applyChrome)
    : View(Rect { 0, 0, width, titlebarHeight + formHeight })
    , controller_(std::move(controller))
    , makeForm_(std::move(makeForm))
    , applyChrome_(std::move(applyChrome))
    , guardian_(std::make_shared<SettingsCloseGuard>(controller_))
{
    setWantsLayer(true);
}

Rect SettingsWindowView::formFrame() const
{
    return { 0, titlebarHeight, bounds().width(), std::max(bounds().height() - titlebarHeight, 0.0) };
}

void SettingsWindowView::installForm()
{
    if (form_ || !makeForm_)
        return;
    std::weak_ptr<View> weak = weak_from_this();
    form_ = makeForm_([weak] {
        if (const auto self = weak.lock())
            static_cast<SettingsWindowView&>(*self).closeWindow();
    });
    if (!form_)
        return;
    form_->setFrame(formFrame());
    addSubview(form_);
}

void SettingsWindowView::setOpen(bool open)
{
    if (open == open_)
        return;
    open_ = open;
    if (!open) {
        if (form_)
            form_->removeFromSuperview();
        form_.reset();
        return;
    }
    installForm();
}

void SettingsWindowView::closeWindow()
{
    if (Window* owner = window())
        owner->performClose();
}

void SettingsWindowView::layout()
{
    View::layout();
    if (form_)
        form_->setFrame(formFrame());
}

void SettingsWindowView::updateLayer()
{
    const ColorComponents c = windowBackground().resolved(effectiveAppearance());
    if (Layer* own = layer())
        own->setBackgroundColor(Color::srgb(c.red, c.green, c.blue, c.alpha));
}

void SettingsWindowView::applyChrome()
{
    if (Window* owner = window(); owner && applyChrome_)
        applyChrome_(*owner);
}

void SettingsWindowView::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    observations_.clear();
    Window* owner = window();
    guardian_->attach(owner);
    if (owner == nullptr)
        return;
    applyChrome();
    // Once more after the window has settled on screen.
    std::weak_ptr<View> weak = weak_from_this();
    MainQueue::shared().async([weak] {
        if (const auto self = weak.lock(); self && self->window())
            static_cast<SettingsWindowView&>(*self).applyChrome();
    });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(Window::willCloseNotification, owner, [weak](const Notification&) {
        if (const auto self = weak.lock())
            static_cast<SettingsWindowView&>(*self).closing();
    }));
    const auto onShown = [weak](const Notification&) {
        if (const auto self = weak.lock())
            static_cast<SettingsWindowView&>(*self).shown();
    };
    observations_.push_back(center.addObserver(Window::didBecomeKeyNotification, owner, onShown));
    observations_.push_back(center.addObserver(Window::didChangeOcclusionStateNotification, owner, onShown));
}

void SettingsWindowView::closing()
{
    std::weak_ptr<View> weak = weak_from_this();
    MainQueue::shared().async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        Window* owner = self->window();
        if (owner == nullptr || !owner->isVisible())
            static_cast<SettingsWindowView&>(*self).setOpen(false);
    });
}

void SettingsWindowView::shown()
{
    Window* owner = window();
    if (owner == nullptr || !owner->isVisible())
        return;
    applyChrome();
    std::weak_ptr<View> weak = weak_from_this();
    MainQueue::shared().async([weak] {
        if (const auto self = weak.lock())
            static_cast<SettingsWindowView&>(*self).setOpen(true);
    });
}

} // namespace quix::app::QuixKit
