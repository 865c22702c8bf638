#pragma once

// Rebuilding a chat's state from its journal.
//
// The journal is the chat's durable memory; everything a session holds about
// its conversation is rebuilt from it without replaying any work: the messages
// in journal order (`history`), the rows the transcript shows (`visible`), the
// model context, message versions, accounting and spend, the family state,
// task records, compaction and recovery state, and the newest session state
// record with its command receipts.
//
// A replay reads the journal forward through the writer's reader (bounded by
// the bytes the writer knows, so a file changed underneath is damage, not
// data) and hands every non-empty record line to a consumer. The consumer
// applies records through the registered appliers (JournalReplayAppliers.h);
// it recognises session state records by their first bytes and keeps them
// undecoded, because they are large and frequent and only the newest one
// matters: it is decoded once, when the replay finishes, with the command
// receipts rebuilt from the last full list and the deltas after it.
//
// A replay may resume from the journal's checkpoint sidecar: the covered
// state is restored from the rows the checkpoint names and adopted, and only
// the records after its last line are read. Whenever the consumer has applied
// a boundary record (a compaction, a branch, a native context record) it
// captures a fresh checkpoint there, which the session later writes as the new
// sidecar.
//
// A consumer can be kept and fed more lines later (history paging, edit
// preparation); finishing a kept consumer yields a finished copy and leaves it
// as it was. Any error ends a replay: the caller keeps no part of it.

#include "Conversation/ChatMessage.h"
#include "Conversation/CommandReceipts.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/SessionSpend.h"
#include "Journal/SessionStateRecord.h"
#include "History/Versions/MessageVersionStore.h"
#include "Shared/MessageVersionLedger.h"
#include "Values/JSON.h"
#include "Values/TaskPresentation.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class SessionJournal;
class JournalReplayConsumer;

// The state a checkpoint restore rebuilt from the rows the checkpoint names.
struct RestoredCheckpoint {
    // The row messages, in the checkpoint's row order.
    std::vector<ChatMessage> rows;
    // The context messages, in context order.
    std::vector<ChatMessage> context;
    // The state data of the checkpoint's state line; none without one.
    std::optional<JSON> stateData;
    // That line's bytes.
    std::optional<std::string> stateLine;
};

// The result of a replay: a plain value.
struct JournalReplay {
    enum class Resume { No, Yes };

    // The newest terminal task records kept.
    static constexpr std::size_t recentTaskLimit = 64;

    // Every message in journal order, compaction summaries, branch markers and
    // revised presentation messages included.
    std::vector<ChatMessage> history;
    // The rows the transcript shows, in display order.
    std::vector<ChatMessage> visible;
    // The model context, in context order.
    std::vector<ChatMessage> context;
    MessageVersionLedger versions;
    // Where the rows of each earlier version are; empty when the replay
    // resumed from a checkpoint, which keeps only the ledger.
    MessageVersionTimelines versionTimelines;
    SessionSpend spend;
    bool spendTracked { false };
    // The subagent and family state and the attempt accounting, in the
    // codings their subsystems give them; an empty object while empty.
    JSON subagents { JSON::Object {} };
    JSON accounting { JSON::Object {} };
    std::int64_t assistantMessageCount { 0 };
    std::optional<std::string> latestAssistantMessageID;
    // Request attempt id -> the ids of the messages naming it, journal order.
    std::map<std::string, std::vector<std::string>> pendingRequestLinks;
    // At most 64, never two with the same root and execution id.
    std::vector<TaskPresentationRecord> recentTaskPresentations;
    JSON compactionState;
    JSON contextRecovery;
    std::optional<std::string> failedCompactionFingerprint;
    std::optional<std::string> suppressedCompactionTask;
    JSON parentInfo;
    // Route -> reply ids whose reasoning is withheld on it.
    std::map<std::string, std::set<std::string>> reasoningWithheld;
    // Set by the finish.
    std::int64_t presentationOrdinal { 0 };
    // Row id -> the line that currently holds the row.
    std::map<std::string, JournalCheckpoint::Row> rowSpans;
    // Visible rows before the first row a resumed checkpoint restored.
    std::int64_t olderRows { 0 };
    // The newest session state data, complete with its receipts after the finish.
    std::optional<JSON> stateRecord;
    // The checkpoint captured at the newest boundary record.
    std::optional<JournalCheckpoint> captured;
    bool resumed { false };
    std::optional<JournalCheckpoint> resumedFrom;
    std::optional<StateSource> stateSource;
    // The offset just past the last line replayed.
    std::uint64_t coveredBytes { 0 };

    // Replays the journal of an open writer from its first record, or, with
    // Resume::Yes and a writer opened from a checkpoint, from that checkpoint
    // when its covered state can be restored. A checkpoint that cannot be
    // restored makes the writer rescan the journal in full (dropping the
    // checkpoint) and the replay start from the beginning. `sessionID` is the
    // consumer's id (handed to the appliers and kept in captured checkpoints);
    // `binding` serves that rescan only; `appliers` is the composed set of the
    // program (never null). Throws the reader's, the appliers', the state
    // records' and the rescan's errors, and "subagent_recovery" for a
    // checkpoint holding family state that the appliers cannot apply; nothing
    // partial survives.
    [[nodiscard]] static JournalReplayConsumer replay(SessionJournal& journal, const std::string& sessionID,
        const std::optional<JSON>& binding, bool spendTracked, Resume resume,
        std::shared_ptr<const JournalReplayAppliers> appliers);

    // replay, then finish.
    [[nodiscard]] static JournalReplay replayAndFinish(SessionJournal& journal, const std::string& sessionID,
        const std::optional<JSON>& binding, bool spendTracked, Resume resume,
        std::shared_ptr<const JournalReplayAppliers> appliers);
};

// The working state of one replay. Its fields are public because appliers of
// other subsystems change the replay through it.
class JournalReplayConsumer {
public:
    using Check = JournalCheckpoint::Check;

    // What a resumed checkpoint says about the branch lineage before its rows.
    struct Older {
        enum class Kind { none, marker, unknown };
        Kind kind { Kind::none };
        // The newest branch before the restored rows, for Kind::marker.
        std::string id;

        friend bool operator==(const Older&, const Older&) = default;
    };

    // The receipts as they stood when `r.captured` was taken.
    struct CapturedReceipts {
        CommandReceipts::Base base;
        std::vector<std::string> changes;
    };

    // A consumer over an empty replay that applies records with `appliers`
    // (never null).
    JournalReplayConsumer(std::string id, std::optional<Check> header, std::optional<Check> marker,
        bool spendTracked, std::shared_ptr<const JournalReplayAppliers> appliers);

    // Applies one non-empty record line (without its newline) that starts at
    // `offset`. Throws AgentError (among them "invalid_params" "Invalid
    // message id", "invalid_identity" "Invalid identity", "session_damaged"
    // "Unknown context reference", "Fork timeline does not match the complete
    // boundary", "Invalid task completion evidence"), the parser's and the
    // appliers' errors. After an error the consumer is not to be used again.
    void consume(std::string_view line, std::uint64_t offset);

    // The finished replay: interrupted presentation work closed, the
    // presentation ordinal, the newest state decoded with its receipts, the
    // captured checkpoint completed. The rvalue form finishes in place; the
    // other leaves this consumer as it was so that it can be fed further.
    // Throws the parser's error and "session_damaged" "Invalid session state
    // record" for the newest state line, and the receipts' errors.
    [[nodiscard]] JournalReplay finish() &&;
    [[nodiscard]] JournalReplay finish() const&;

    // The captured checkpoint with its receipts filled into the helper; none
    // when nothing was captured. Throws the receipts' errors.
    [[nodiscard]] std::optional<JournalCheckpoint> capturedCheckpoint() const;

    // Takes over a checkpoint whose covered state was restored. Never fails.
    void adoptCheckpoint(const JournalCheckpoint& checkpoint, RestoredCheckpoint restored);

    // Replaces the rebind checks (and those of a captured checkpoint; none
    // when the list is empty).
    void setRebinds(std::vector<Check> rebinds);

    // --- For appliers --------------------------------------------------------

    // A branch record carries the chat's newest state in `nativeState`.
    void noteBranchState(const JSON& nativeState, std::string_view line, std::uint64_t offset);
    // The row span of `id` becomes this line.
    void setRowSpan(const std::string& id, JournalCheckpoint::Row::Kind kind, std::string_view line, std::uint64_t offset);
    // Each of the message's request attempt ids links the message.
    void linkRequestAttempts(const ChatMessage& message);
    // `ordinalMax` takes the message's latest part ordinal into account.
    void noteOrdinals(const ChatMessage& message);

    // --- Fields ----------------------------------------------------------------

    JournalReplay r;
    std::string id;
    std::optional<Check> header;
    std::optional<Check> marker;
    std::optional<StateSource> stateSource;
    std::int64_t ordinalMax { 0 };
    // The newest state record line recognised by its prefix, kept undecoded.
    std::optional<std::string> newestStateLine;
    CommandReceipts::Base receiptsBase;
    // Delta state lines after the base, in journal order.
    std::vector<std::string> receiptChanges;
    std::optional<CapturedReceipts> capturedReceipts;
    Older older;
    std::vector<Check> rebinds;
    std::shared_ptr<const JournalReplayAppliers> appliers;

private:
    void recogniseStateLine(std::string_view line, std::uint64_t offset);
    void recogniseParsedState(const JSON& record, std::string_view line, std::uint64_t offset);
    void captureBoundary(const JSON& record, std::string_view line, std::uint64_t offset);
    void finishInPlace();
};

} // namespace quix
