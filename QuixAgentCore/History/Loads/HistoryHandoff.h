#pragma once

// Moving and dropping the very large values of a chat's history loads.
//
// A replay consumer holds a chat's whole replayed history, and what a load
// replaces (the loaded history, row spans, caches) is of the same order. Two
// small boxes keep moving and dropping them cheap:
//
//  - Handoff carries one value from the task that produced it to the code
//    that consumes it, exactly once. The producer fills it before sharing it;
//    any number of tasks may then try to take the value, and the lock makes
//    exactly one of them receive it. A box released untaken destroys its
//    value with it.
//  - Discarded frees a value nobody needs any more on a background thread of
//    its own, then asks the allocator to give freed pages back to the
//    system, so that freeing megabytes of messages never runs on a session's
//    strand or a caller's thread and the process shrinks after a large chat's
//    state is dropped. Releases are not ordered among themselves and nobody
//    waits for them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quix {

template<class Value>
class Handoff {
public:
    explicit Handoff(Value value)
        : value_(std::move(value))
    {
    }

    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Moves the value out and leaves the box empty; none from an empty box.
    // Safe from any thread. Never fails.
    [[nodiscard]] std::optional<Value> take()
    {
        std::lock_guard guard(lock_);
        std::optional<Value> taken = std::move(value_);
        value_.reset();
        return taken;
    }

private:
    std::mutex lock_;
    std::optional<Value> value_;
};

class Discarded {
public:
    // Frees `value` later on the discard thread. Nothing is dispatched for an
    // empty optional or a null pointer. Returns at once; never fails.
    template<class Value>
    static void release(std::optional<Value> value)
    {
        if (!value)
            return;
        dispatch(std::make_shared<Value>(std::move(*value)));
    }

    template<class Value>
    static void release(std::shared_ptr<Value> value)
    {
        if (!value)
            return;
        dispatch(std::move(value));
    }

    // For tests: how many releases were dispatched so far, and a wait until
    // every one dispatched before the call has run.
    [[nodiscard]] static std::uint64_t dispatched();
    static void settle();

private:
    // The work item holds the only reference the releasing code had.
    static void dispatch(std::shared_ptr<void> value);
};

} // namespace quix
