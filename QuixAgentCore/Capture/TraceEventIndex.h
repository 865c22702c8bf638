#pragma once

// The raw event index of one trace: where each stream event of the response
// lies in the body, its type and when it was recorded.
//
// A streamed response may hold millions of tiny events (a 64 MiB body of
// six-byte events holds eleven million), so the index is kept compact and
// bounded. An entry is a fixed-size record; event types, which repeat, are
// kept once each in a table and named by their position in it. At most
// entryLimit entries and typeLimit distinct types are kept: an event beyond
// either bound is counted as omitted instead of indexed, so the index of one
// request never takes more than about 9 MiB however its response is cut.
// Readers see each entry as the JSON object the trace reports:
// {"type", "start", "end", "observedAt"}.

#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quix {

class TraceEventIndex {
public:
    static constexpr std::size_t entryLimit = 262'144;
    static constexpr std::size_t typeLimit = 8'192;

    // Indexes one event, or counts it as omitted when a bound is reached.
    void append(std::string_view type, std::int64_t start, std::int64_t end, double observedAt);

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    // Events recorded but not indexed because a bound was reached.
    [[nodiscard]] std::int64_t omitted() const noexcept { return omitted_; }
    // Drops every entry; the omitted count stays.
    void clear();
    // Entry `position` (below size()) as {"type", "start", "end", "observedAt"}.
    [[nodiscard]] JSON entry(std::size_t position) const;

private:
    struct Entry {
        std::uint32_t type;
        std::int64_t start;
        std::int64_t end;
        double observedAt;
    };

    std::vector<Entry> entries_;
    std::vector<std::string> types_;
    std::unordered_map<std::string, std::uint32_t> typePositions_;
    std::int64_t omitted_ { 0 };
};

} // namespace quix
