#include "Shell/ShellObserver.h"

#include "Shell/ShellHost.h"

#include "Platform/Foundation/MainQueue.h"

namespace quix::app::shell {

ShellObserver::ShellObserver(std::function<void()> update)
    : update_(std::move(update))
{
}

ShellObserver::~ShellObserver() = default;

void ShellObserver::observeWorkspaceModel(ShellHost& model)
{
    subscriptions_.push_back(model.observeChanges([this] { schedule(); }));
}

void ShellObserver::observe(const std::function<Cancellable(std::function<void()>)>& subscribe)
{
    subscriptions_.push_back(subscribe([this] { schedule(); }));
}

void ShellObserver::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    MainQueue::shared().async([weak = std::weak_ptr<ShellObserver*>(self_)] {
        if (auto self = weak.lock())
            (*self)->flush();
    });
}

void ShellObserver::flush()
{
    if (!scheduled_)
        return;
    scheduled_ = false;
    if (update_) {
        auto update = update_;
        update();
    }
}

void ShellObserver::cancel()
{
    subscriptions_.clear();
    scheduled_ = false;
}

} // namespace quix::app::shell
