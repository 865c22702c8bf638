#pragma once

// Pages of a session's event log ("session.event-page", "session.events").
//
// The application follows a live chat by asking for the events after the last
// sequence number it saw. The log is bounded (the session keeps the newest
// 4,096 to 4,608 events), so a reader that fell too far behind learns it from
// `resyncRequired` and reads a snapshot instead. Reading changes nothing.

#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace quix {

struct EventPages {
    static constexpr std::size_t pageLimit = 128;

    // The `since` parameter: a finite, integral number within the signed 64-bit
    // range; anything else (absent, null, text, 1.5, 1e300) reads as absent.
    [[nodiscard]] static std::optional<std::int64_t> since(const JSON& params);

    // {"events", "seq", "resyncRequired"}: at most 128 events of `log` (oldest
    // first) whose seq is above `since`, the newest sequence number, and
    // whether events after `since` were dropped before this page. Without
    // `since` the page starts 128 events before `sequence`. An event without
    // an integral seq counts as seq 0.
    [[nodiscard]] static JSON page(const std::deque<JSON>& log, std::int64_t sequence, std::optional<std::int64_t> since);
};

} // namespace quix
