#pragma once

// The newest waiting frame of each coalesced event stream.
//
// Change and cost announcements only ever say "this is the state now", so of
// several frames of one session and one event type that wait for output only
// the newest is worth writing. The writer queues one block per stream and
// burst; that block takes whatever frame is newest when it runs.

#include "Values/JSON.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quix {

class PendingChanges {
public:
    // One coalesced stream: a session and an event type.
    struct Key {
        std::string sessionId;
        std::string type;

        friend auto operator<=>(const Key&, const Key&) = default;
    };

    // Stores the frame as the newest of its stream, replacing any waiting one.
    // True when no frame of the stream was waiting before.
    [[nodiscard]] bool offer(Key key, JSON frame);

    // Removes and returns the waiting frame of the stream, if any.
    [[nodiscard]] std::optional<JSON> take(const Key& key);

private:
    std::mutex lock_;
    std::map<Key, JSON> waiting_;
};

} // namespace quix
