#pragma once

// The application's end of the store's notices of draft writes.
//
// The store calls the handler from whatever thread wrote a draft, under its
// own lock, so the handler only queues the notice onto the main queue. There
// a notice is applied only when its sequence is greater than the last one
// applied for its chat: writes of one chat from two threads can reach the
// main queue in the other order, and an older notice must not undo a newer
// one (a draft shown as empty after the user typed).

#include "Platform/Foundation/MainQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quix::app {

class DraftWriteEvents {
public:
    // What a notice does, on the main thread.
    using Apply = std::function<void(const std::string& chatID, bool hasContent)>;
    // (chat id, has content, sequence): the shape of the store's handler.
    using Handler = std::function<void(const std::string& chatID, bool hasContent, std::int64_t sequence)>;

    // `queue` must outlive every handler made here.
    DraftWriteEvents(MainQueue& queue, Apply apply);

    // The handler to install in the store. Safe from any thread; never
    // applies a notice inside the call. It holds what it needs, so it may
    // outlive this object.
    [[nodiscard]] Handler handler() const;

private:
    struct State {
        Apply apply;
        // Touched only on the main thread.
        std::map<std::string, std::int64_t, std::less<>> lastApplied;
    };

    MainQueue& queue_;
    std::shared_ptr<State> state_;
};

} // namespace quix::app
