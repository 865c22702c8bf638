#pragma once

// The token of a subscription, an observer or a timer: whatever it stands
// for stops when cancel() is called or the token goes, whichever comes first.
// Owners keep their tokens as their last members, so that the subscriptions
// end before the rest of the owner is destroyed.

#include <functional>

namespace quix::app {

class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> cancel);
    ~Cancellable();

    Cancellable(Cancellable&& other) noexcept;
    Cancellable& operator=(Cancellable&& other) noexcept;
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;

    // Stops what the token stands for; later calls do nothing.
    void cancel();

    [[nodiscard]] bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

} // namespace quix::app
