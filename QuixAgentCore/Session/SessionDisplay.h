#pragma once

// What the history reads keep between requests: the display generation (the
// row cache, the projection and what was sent are the read model's), and
// where the loaded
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
    std::int64_t olderRows { 0 };
    // `history` holds only the part of the journal after a checkpoint.
    bool partialHistory { false };
    std::optional<std::string> checkpointLineage;
    // The journal line of each row, how far the journal was scanned for it,
    // and the newest state line: what a checkpoint refresh extends.
    RowSpanIndex rowIndex;
    // The replay that produced the session's state.
    std::shared_ptr<JournalReplayConsumer> durable;

    // Raises the generation; with `reset` drops the cached lineage word.
    // Never fails.
    void invalidate(bool reset);
};

} // namespace quix
