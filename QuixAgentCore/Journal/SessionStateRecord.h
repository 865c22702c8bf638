#pragma once

// The session's own working state in its journal.
//
// A chat that is reopened after the host restarted, crashed or lost the
// application must come back with its follow-up queue, steering list, command
// receipts, run status, queue edits and cost pause as they were. The session
// journals that state again after every change, as a custom record
// "quix-app.native.state.v1" whose `data` is the state data object built here.
// Only the newest state record counts; older ones are superseded and may be
// slimmed away.
//
// Command receipts would make every record grow with the chat, so most records
// carry only the receipts that changed since the last record that carried the
// whole list ("commandsDelta": true). A reader rebuilds the list from the last
// full record and the deltas after it. At most 64 delta records follow a full
// one, and a failed append forces the next record to be full, because the
// writer can no longer know what the journal holds.
//
// Two more shapes live here: the checkpoint helper object (accounting, spend,
// subagent and recovery state kept in the checkpoint sidecar) and the
// presentation update record that revises an execution or request-ledger
// message after it was journaled.
//
// The session owns the fields; it copies what a record needs into the plain
// structs below, so this layer knows no session type.

#include "Values/JSON.h"
#include "Values/TaskPresentation.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class SessionJournal;

// Where the newest state of a session lies in its journal: the record line
// (without its newline), its byte offset, and the member that holds the state
// data: "data" for a state record, "nativeState" for a branch record.
struct StateSource {
    std::string line;
    std::uint64_t offset { 0 };
    std::string key;

    friend bool operator==(const StateSource&, const StateSource&) = default;
};

// The session fields a state data object is built from. Records of other
// modules (submissions, queue edits, reasoning records) arrive in their JSON
// codings.
struct SessionStateFields {
    struct Delivering {
        std::string lane;
        JSON submission;
    };
    struct PendingMembership {
        std::string id;
        bool paused { false };
    };

    // The writer's explicit value; when it leaves it open, whether a run task exists.
    std::optional<bool> active;
    bool hasRunTask { false };
    JSON::Array queue;
    JSON::Array steering;
    // Every receipt the session holds, oldest first; the record keeps the newest 128.
    JSON::Array commands;
    bool queuePaused { false };
    std::string steeringMode;
    std::string followUpMode;
    std::string runStatus { "idle" };
    std::optional<std::string> errorMessage;
    std::optional<std::string> errorCode;
    std::optional<double> cumulativeModelMs;
    std::optional<double> cumulativeToolMs;
    std::optional<Delivering> delivering;
    // Present while an edit is open: the hold's coding, or null when it could not be encoded.
    std::optional<JSON> queueEdit;
    // Present when outcomes are retained: their array, or null when they could not be encoded.
    std::optional<JSON> queueEditOutcomes;
    std::int64_t queueEditSequence { 0 };
    std::int64_t queueEditRevision { 0 };
    std::int64_t queueEditForgottenRevision { 0 };
    std::optional<std::string> skillUpdatedTurnID;
    std::optional<JSON> reasoningRejection;
    std::optional<JSON> reasoningRetry;
    bool costPaused { false };
    bool costResumePending { false };
    bool costPendingCompaction { false };
    std::optional<std::string> costPendingCompactionFocus;
    std::vector<std::string> costPendingCalls;
    std::vector<std::string> costPausedMembers;
    std::vector<std::string> costPendingSidePauses;
    std::optional<PendingMembership> costPendingMembership;
    std::optional<TaskPresentationRecord> taskPresentation;
};

// The session fields of the checkpoint helper object.
struct CheckpointHelperFields {
    struct Spend {
        double usd { 0 };
        double reported { 0 };
        double unreported { 0 };
    };

    // The codings of the attempt accounting and the subagent journal state;
    // null when they could not be encoded.
    JSON accounting;
    JSON subagents;
    Spend spend;
    bool spendTracked { false };
    std::optional<std::string> failedCompactionFingerprint;
    JSON contextRecovery;
    JSON compactionState;
    JSON parentInfo;
    std::int64_t presentationOrdinal { 0 };
    std::optional<std::string> suppressedCompactionTask;
    // Reply ids per route whose reasoning is withheld.
    std::map<std::string, std::set<std::string>> reasoningWithheld;
    bool hasFamilyState { false };
    bool hasSubagentOrigin { false };
    bool hasSubagentPlans { false };
};

// What the session remembers about the receipts it journaled, so that it can
// write deltas against them.
struct JournaledCommands {
    // The full receipts list of the last state record written successfully.
    JSON::Array journaledCommands;
    bool wholeCommandsDue { false };
    int commandChangeRecords { 0 };
    bool journaledCommandsUncertain { false };

    // A branch record carrying `nativeState` with the full list was written.
    void branchStateWritten(JSON::Array fullCommands);
    // A state or branch record could not be appended: the next one is full.
    void appendFailed();
};

namespace SessionStateRecord {

inline constexpr std::string_view customType = "quix-app.native.state.v1";
inline constexpr std::string_view presentationUpdateType = "quix-app.presentation.update.v1";
// The state data without `taskPresentation` may encode to this many bytes.
inline constexpr std::int64_t dataLimit = 8'388'608;
inline constexpr std::size_t fullListReceipts = 128;
inline constexpr int deltasPerFullList = 64;

// The state data object. Throws AgentError "queue_limit" "Queued content
// exceeds 8 MiB" when it encodes, without `taskPresentation`, to more than
// 8 MiB.
[[nodiscard]] JSON stateData(const SessionStateFields& fields);

// Builds the state data, chooses between the full receipts list and a delta,
// and appends one state record; when `sync` is set or no run task exists, the
// journal's sync worker is asked to make it durable (deferred: whoever
// acknowledges the change waits for the journal's durable offset first).
// Without a journal it only builds the data. Returns the data as built (with
// the full receipts list). Throws the errors of stateData (nothing is
// appended) and of the write (the bookkeeping then marks the next record
// full); a failed deferred synchronization is not thrown here. `journaled`
// changes only as described for it.
JSON write(SessionJournal* journal, const SessionStateFields& fields, JournaledCommands& journaled, bool sync);

// The checkpoint helper object without `commands`, which its caller adds.
// Never fails.
[[nodiscard]] JSON checkpointHelper(const CheckpointHelperFields& fields);

// The payload of a presentation update for a revised message, given its id,
// its `kind` and its journal message object; none for a message of any kind
// other than "execution" or "requestLedger". Never fails.
[[nodiscard]] std::optional<JSON> presentationUpdate(
    const std::string& messageID, const std::optional<std::string>& kind, JSON journalMessage);

// Appends a presentation update, asking for its durability (deferred) when no
// run task exists. Writes nothing and returns false for a message of another
// kind. Throws the append's errors.
bool writePresentationUpdate(SessionJournal& journal, const std::string& messageID,
    const std::optional<std::string>& kind, JSON journalMessage, bool hasRunTask);

} // namespace SessionStateRecord

} // namespace quix
