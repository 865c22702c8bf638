#include "QuixKit/ShellObserver.h"

#include <utility>

namespace quix::app::QuixKit {

ShellObserver::ShellObserver(std::function<void()> update)
    : update_(std::move(update))
{
}

void ShellObserver::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    std::weak_ptr<ShellObserver> weak = weak_from_this();
    MainQueue::shared().async([weak] {
        if (const auto self = weak.lock())
            self->flush();
    });
}

void ShellObserver::flush()
{
    if (!scheduled_)
        return;
    scheduled_ = false;
    if (auto update = update_)
        update();
}

void ShellObserver::cancel()
{
    subscriptions_.clear();
    scheduled_ = false;
}

} // namespace quix::app::QuixKit
