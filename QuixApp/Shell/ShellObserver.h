#pragma once

// Turns any burst of change notices from the models a view shows into one
// update of the view, run on a later turn of the main queue. Models announce
// a change before they store the new values, so the update must not run
// inside the notice: it runs after the publishing code has returned and sees
// the new values. However many notices arrive between two turns, the update
// runs once.

#include "Platform/Foundation/Cancellable.h"
#include "Platform/Foundation/Published.h"

#include <functional>
#include <memory>
#include <vector>

namespace quix::app::shell {

class ShellHost;

class ShellObserver {
public:
    explicit ShellObserver(std::function<void()> update);
    ~ShellObserver();

    ShellObserver(const ShellObserver&) = delete;
    ShellObserver& operator=(const ShellObserver&) = delete;

    // Observes the workspace's published changes.
    void observeWorkspaceModel(ShellHost& model);
    // Observes any subject; its values are ignored, only their arrival counts.
    template<class T>
    void observe(PassthroughSubject<T>& subject)
    {
        subscriptions_.push_back(subject.sink([this](const T&) { schedule(); }));
    }
    // Observes through a subscribe function that calls back on each change.
    void observe(const std::function<Cancellable(std::function<void()>)>& subscribe);

    // Queues one update unless one is already queued.
    void schedule();
    // Runs a pending update now; the queued turn then finds nothing to do.
    void flush();
    // Ends every observation and drops a pending update.
    void cancel();

    [[nodiscard]] bool isScheduled() const { return scheduled_; }

private:
    std::function<void()> update_;
    bool scheduled_ { false };
    std::shared_ptr<ShellObserver*> self_ { std::make_shared<ShellObserver*>(this) };
    std::vector<Cancellable> subscriptions_;
};

} // namespace quix::app::shell
