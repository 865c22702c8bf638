#pragma once

// Named notices across the application: a poster names what happened and
// who it happened to, observers of that name hear it. Runs on the poster's
// thread, which for the application's notices is the main thread.

#include "Platform/Foundation/Cancellable.h"

#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {

struct Notification {
    std::string name;
    // The object the notice is about, compared by identity only; may be null.
    const void* object { nullptr };
    JSON userInfo;
};

class NotificationCenter {
    struct Observer;
    struct Observers;

public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The application's center.
    [[nodiscard]] static NotificationCenter& defaultCenter();

    // Observes notices named `name`; with an `object`, only those about it.
    // The observer may cancel any observation, its own too, while it runs.
    [[nodiscard]] Cancellable addObserver(std::string name, const void* object,
        std::function<void(const Notification&)> receive);

    // Tells the observers of the notice's name, in the order they began
    // observing; observers added meanwhile hear the next notice.
    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, JSON userInfo = JSON());

private:
    std::shared_ptr<Observers> observers_;
};

} // namespace quix::app
