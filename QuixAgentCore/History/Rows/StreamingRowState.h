#pragma once

// The row of the reply being streamed, as the session makes it and the read
// model sends it: the row, the length of its canonical encoding, and what it
// was made of, which whoever sent it keeps to tell what changed since.

#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quix {

struct StreamingRowState {
    std::string id;
    std::uint64_t generation { 0 };
    std::string text;
    std::string thinking;
    // Changes whenever a tool card was added, renamed or otherwise changed.
    std::uint64_t cards { 0 };
    bool truncated { false };
    // Call id to argument text.
    std::map<std::string, std::string> inputs;
    // Absent while the reply's timeline has no segments.
    std::optional<ResponseTimeline> timeline;

    friend bool operator==(const StreamingRowState&, const StreamingRowState&) = default;
};

struct StreamingRow {
    JSON row;
    // The length of the row's canonical encoding.
    std::int64_t bytes { 0 };
    StreamingRowState state;
};

} // namespace quix
