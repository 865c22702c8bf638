#pragma once

// The read side's state of one chat, one component of the session: the
// display generation and lineage word, the read model (row cache,
// projection, what the last snapshot sent), the message versions, and where
// the loaded history stands in the journal (rows older than it, the
// checkpoint it was resumed from, the newest state record, the journal
// position of each row). All of it but the version ledger is derived: a
// session opened again starts it over, and the versions come back from the
// journal replay.

#include "History/Versions/MessageVersionStore.h"
#include "History/Rows/SessionReadModel.h"
#include "Journal/RowSpans.h"
#include "Values/TaskPresentation.h"

#include <cstddef>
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
    SessionReadModel readModel;
    MessageVersionStore versions;
    // The finished tasks counted since the session was made, and the task
    // projection the snapshots last presented with its generation, which
    // names the revision the application holds.
    TaskCompletionProjection taskCompletion;
    std::optional<TaskPresentationProjection> presentedTasks;
    std::uint64_t presentedTasksGeneration { 0 };
    // Where the newest compaction summary of the context is, for the context
    // it was looked up in (content generation, context mutation, size): a
    // chat of many messages is not scanned again on every snapshot. A cache
    // a const read may fill.
    struct CompactionLookup {
        std::uint64_t contentGeneration { 0 };
        std::uint64_t contextMutation { 0 };
        std::size_t contextSize { 0 };
        std::optional<std::size_t> index;
    };
    mutable std::optional<CompactionLookup> latestCompaction;

    // Raises the generation and drops the projection; with `reset` also the
    // cached lineage word and every cached row, otherwise the cached row of
    // `rowID` when given. Never fails.
    void invalidate(const std::optional<std::string>& rowID, bool reset);
};

} // namespace quix
