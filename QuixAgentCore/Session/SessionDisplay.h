#pragma once

// What the display projection and the history reads keep between requests:
// the display generation and the row versions last sent, and where the loaded
// history stands in the journal (rows older than it, the checkpoint it was
// resumed from, the newest state record, the journal position of each row).
// All of it is derived: a session opened again starts it over.

#include "Journal/RowSpans.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quix {

class JournalReplayConsumer;

struct SessionDisplay {
    std::uint64_t displayGeneration { 0 };
    std::optional<std::string> cachedPresentationTimeline;
    std::map<std::string, std::uint64_t> sentVersions;
    std::int64_t olderRows { 0 };
    // `history` holds only the part of the journal after a checkpoint.
    bool partialHistory { false };
    std::optional<std::string> checkpointLineage;
    // The journal line of each row, how far the journal was scanned for it,
    // and the newest state line: what a checkpoint refresh extends.
    RowSpanIndex rowIndex;
    // The replay that produced the session's state.
    std::shared_ptr<JournalReplayConsumer> durable;

    // Raises the generation and drops the projection of the row with this
    // id; with `reset` every cached row. Never fails.
    void invalidate(const std::optional<std::string>& id, bool reset);
};

} // namespace quix
