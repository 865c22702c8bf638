#pragma once

// Which journal line holds each visible row of a session, and the checkpoint
// that index makes possible.
//
// A session keeps, beside its messages, the line of every visible row
// (`rowSpans`), how far the journal was scanned for that index
// (`spansScannedTo`, always a line boundary) and where its newest state lies
// (`liveStateSource`). After an edit or a compaction has been journaled the
// session refreshes the index with the lines appended since the last scan and
// writes a checkpoint sidecar from it; a later open then rebuilds the rows by
// reading exactly the lines the checkpoint names instead of the whole journal.
//
// A presentation update takes the place of the message it revises: its row is
// keyed by the revised message's id, so the newest revision is what a restore
// reads back.
//
// Restoring verifies everything it takes: each row line must decode to a
// message of its row's id and kind, the context must be made of restored
// rows, the state line must match its digest, and the helper object must be
// usable for this session. Anything else gives none and the journal is
// replayed in full. Nothing here throws.

#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/SessionStateRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quix {

class SessionJournal;

// The session's row index.
struct RowSpanIndex {
    std::map<std::string, JournalCheckpoint::Row> rowSpans;
    std::uint64_t spansScannedTo { 0 };
    std::optional<StateSource> liveStateSource;
};

namespace RowSpans {

// The session values a checkpoint refresh writes from.
struct RefreshInputs {
    std::string sessionID;
    // Whether a history message of this id is an "execution" or
    // "requestLedger" card, the only messages a presentation update revises.
    std::function<bool(const std::string& messageID)> isPresentationCard;
    const std::vector<ChatMessage>* visible { nullptr };
    const std::vector<ChatMessage>* context { nullptr };
    std::int64_t assistantMessageCount { 0 };
    std::optional<std::string> latestAssistantMessageID;
    MessageVersionLedger versions;
    std::vector<TaskPresentationRecord> tasks;
    CheckpointHelperFields helper;
    // The full receipts list of the last state record written; no checkpoint
    // is written while the journal's receipts are uncertain.
    JSON::Array journaledCommands;
    bool journaledCommandsUncertain { false };
    // Visible rows older than those the session holds.
    std::int64_t olderRows { 0 };
    // The lineage of the checkpoint the session was opened from.
    std::optional<std::string> checkpointLineage;
};

// Extends the index with the journal lines written since it was last scanned
// and, when at least one line was read and the receipts are certain, writes a
// checkpoint built from it. Returns whether a checkpoint was written. Never
// fails: a reader error ends the scan with what was indexed so far, and a
// build refusal or write error only means no new sidecar.
bool refreshCheckpoint(SessionJournal& journal, RowSpanIndex& index, const RefreshInputs& inputs) noexcept;

// The message a row's line stands for; none when the line does not parse or
// does not match the row's id and kind, or the kind has no decoder.
[[nodiscard]] std::optional<ChatMessage> decodeRow(
    const JournalCheckpoint::Row& row, std::string_view line, const JournalReplayAppliers& appliers) noexcept;

// Reads and decodes a row's line through an open journal descriptor.
[[nodiscard]] std::optional<ChatMessage> readRow(
    const JournalCheckpoint::Row& row, int descriptor, const JournalReplayAppliers& appliers) noexcept;

// Rebuilds the rows, the context messages and the state data a checkpoint
// covers from the journal; none when anything does not verify.
[[nodiscard]] std::optional<RestoredCheckpoint> restoreFromCheckpoint(const JournalCheckpoint& checkpoint,
    const std::filesystem::path& journal, const JournalReplayAppliers& appliers) noexcept;

} // namespace RowSpans

} // namespace quix
