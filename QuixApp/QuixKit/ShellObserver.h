#pragma once

// Connects a view to the models it shows and turns any burst of change
// notices into one update of the view, run on a later turn of the main
// queue: after the code that changed the models has returned, so the
// update sees their new values. However many fields change in one turn,
// the view refreshes once.
//
// Main thread only.

#include "Platform/Foundation/Cancellable.h"
#include "Platform/Foundation/MainQueue.h"

#include <functional>
#include <memory>
#include <vector>

namespace quix::app::QuixKit {

class ShellObserver : public std::enable_shared_from_this<ShellObserver> {
public:
    explicit ShellObserver(std::function<void()> update);

    // Listens to a source of change notices (anything with a `sink` taking
    // a receiver of its values); each notice schedules the update.
    template<class Source>
    void observe(Source& source)
    {
        std::weak_ptr<ShellObserver> weak = weak_from_this();
        subscriptions_.push_back(source.sink([weak](const auto&) {
            if (const auto self = weak.lock())
                self->schedule();
        }));
    }

    [[nodiscard]] bool isScheduled() const { return scheduled_; }
    // Queues one update unless one is queued already.
    void schedule();
    // Runs a pending update now.
    void flush();
    // Ends every observation and drops a pending update.
    void cancel();

private:
    std::vector<Cancellable> subscriptions_;
    bool scheduled_ { false };
    std::function<void()> update_;
};

} // namespace quix::app::QuixKit
