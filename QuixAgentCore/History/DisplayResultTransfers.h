#pragma once

// Results too large for one reply frame, kept in memory so that the
// application can fetch them in chunks ("display.result.read").
//
// A reply that would not fit is answered with a small descriptor
// {"_displayTransfer": 1, "id", "bytes"} instead; the application then reads
// the canonical encoding of the result from offset 0, following "next" until it
// is null. The store is bounded three ways: 128 MiB in all (and for any one
// result), at most 32 results after a store, and 120 seconds per result.
// Reading neither removes nor renews an entry. The store belongs to the protocol
// service and is only touched on its actor.

#include "Values/JSON.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quix {

class DisplayResultTransfers {
public:
    static constexpr std::int64_t budgetBytes = 134'217'728;
    static constexpr std::size_t entryLimit = 32;
    static constexpr double lifetimeSeconds = 120;
    static constexpr std::int64_t chunkBytes = 196'608;

    struct Entry {
        std::string data;
        double created { 0 };
    };

    // Stores an encoded result at `now` (system uptime in seconds) and returns
    // its descriptor. Throws AgentError "reply_limit" "This display result
    // exceeds the 128 MiB transport budget. The saved content is unchanged."
    // for more than 128 MiB, before anything is expired or evicted.
    [[nodiscard]] JSON store(std::string data, double now);

    // The chunk {"data" (base64), "offset", "totalBytes", "next"} of a result.
    // Throws AgentError "display_expired" "The display transfer expired.
    // Refresh the conversation to load it again." for an id not kept, and
    // "invalid_range" "Display transfer offset is invalid" for an offset that is
    // negative or not below the size.
    [[nodiscard]] JSON read(std::string_view id, std::int64_t offset, double now);

    // Drops the results stored more than 120 seconds before `now`.
    void expire(double now);

    [[nodiscard]] std::size_t count() const noexcept { return order_.size(); }
    [[nodiscard]] std::int64_t bytes() const noexcept { return bytes_; }

private:
    void remove(const std::string& id);

    // Keyed by the canonical (NFC) form of the id.
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> order_;
    std::int64_t bytes_ { 0 };
};

} // namespace quix
