#pragma once

// Observation of model fields: a subject sends values to its subscribers, a
// Published<T> is a field that sends its new value on every assignment.
//
// sink() returns the subscription's token; the subscriber hears nothing once
// the token is cancelled or gone. Everything runs on the thread that sends,
// which for models and views is the main thread: there is no locking.
//
// Sending is safe against what subscribers do meanwhile: a subscriber may
// cancel any subscription (its own too), subscribe others, or send again.
// Subscriptions cancelled during a send are not called after that point;
// subscriptions made during a send first hear the next one.

#include "Platform/Foundation/Cancellable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quix::app {

template<class T>
class PassthroughSubject {
    struct Subscriber {
        std::uint64_t id;
        std::shared_ptr<std::function<void(const T&)>> receive;
    };
    struct List {
        std::uint64_t nextID { 1 };
        std::vector<Subscriber> subscribers;
    };

public:
    PassthroughSubject() = default;
    PassthroughSubject(const PassthroughSubject&) = delete;
    PassthroughSubject& operator=(const PassthroughSubject&) = delete;

    // Calls every subscriber with `value`, in the order they subscribed.
    void send(const T& value)
    {
        auto list = list_;
        const auto snapshot = list->subscribers;
        for (const auto& subscriber : snapshot) {
            // Cancelled meanwhile: the function was emptied.
            // A copy runs: the subscriber may cancel itself, which empties
            // the shared function while it would still be running.
            auto receive = *subscriber.receive;
            if (receive)
                receive(value);
        }
    }

    [[nodiscard]] Cancellable sink(std::function<void(const T&)> receive)
    {
        const auto id = list_->nextID++;
        auto shared = std::make_shared<std::function<void(const T&)>>(std::move(receive));
        list_->subscribers.push_back(Subscriber { id, shared });
        std::weak_ptr<List> weak = list_;
        return Cancellable([weak, id, shared] {
            *shared = nullptr;
            auto list = weak.lock();
            if (!list)
                return;
            std::erase_if(list->subscribers, [id](const Subscriber& s) { return s.id == id; });
        });
    }

    [[nodiscard]] std::size_t subscriberCount() const { return list_->subscribers.size(); }

private:
    std::shared_ptr<List> list_ { std::make_shared<List>() };
};

// A field whose subscribers hear each new value. sink() also delivers the
// current value at once, so a view subscribing shows the present state.
template<class T>
class Published {
public:
    Published() = default;
    explicit Published(T initial)
        : value_(std::move(initial))
    {
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    [[nodiscard]] const T& value() const { return value_; }
    [[nodiscard]] const T& operator*() const { return value_; }
    [[nodiscard]] const T* operator->() const { return &value_; }

    // Stores `value`, then tells every subscriber, also when it is equal to
    // the old value (as an assignment to an observed field does).
    void set(T value)
    {
        value_ = std::move(value);
        // A copy: a subscriber may assign again while this send runs.
        const T sent = value_;
        subject_.send(sent);
    }

    Published& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    [[nodiscard]] Cancellable sink(std::function<void(const T&)> receive)
    {
        auto token = subject_.sink(receive);
        receive(value_);
        return token;
    }

private:
    T value_ {};
    PassthroughSubject<T> subject_;
};

} // namespace quix::app
