#pragma once

// The rules by which a journal replay applies each kind of record.
//
// A chat's journal holds records that many subsystems own: messages and
// presentation updates, compactions, branches, attempt accounting, the agent
// family. The replay itself only reads lines, recognises state records and
// connection changes, and captures checkpoints; what a record does to the
// replayed state is an applier registered under the record's entry `type`
// ("message", "compaction", "branch") or its `customType`. A record that has
// no applier is one the replay does not know: it changes nothing and is never
// refused, so a journal written by a newer host, or holding records of a
// subsystem this build lacks, still replays. The exceptions are records that
// would be misread if skipped: this module refuses them itself until the
// subsystem that owns them adds its appliers (compactions and versioned
// branches, and the records of delegated work).
//
// Two observers see every parsed record before the dispatch, in this order:
// the agent family's (which may refuse the record by throwing) and the attempt
// accounting's (which may claim it, ending the record there; the chat's spend
// then counts as tracked).
//
// Rows of a checkpoint are decoded by kind; a kind without a decoder cannot
// be restored, so a checkpoint holding such a row is not used and the journal
// is replayed in full.
//
// A set is a plain value and nothing registers appliers process-wide: the
// program that composes the host builds its set once (`standard()` plus the
// appliers of every subsystem it links) and hands it to each session, replay
// and slimming. What a replay makes of a journal therefore depends only on
// the set it was given, never on what the process did before.

#include "Journal/JournalCheckpoint.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

class JournalReplayConsumer;
struct ChatMessage;

// One parsed record line handed to an applier.
struct ReplayRecord {
    const JSON& record;
    // The line without its newline, and its offset in the journal.
    std::string_view line;
    std::uint64_t offset { 0 };
};

class JournalReplayAppliers {
public:
    // Applies one record to the consumer's replay; throws AgentError to end
    // the replay (the consumer is then not used again).
    using Applier = std::function<void(JournalReplayConsumer& consumer, const ReplayRecord& record)>;

    // Whether the accounting observer took the record over (Claim::Yes ends it).
    enum class Claim { No, Yes };
    using Observer = std::function<Claim(JournalReplayConsumer& consumer, const ReplayRecord& record)>;

    // Whether the replay captures a checkpoint after the record was applied.
    enum class Boundary { No, Yes };

    // The message a row's parsed line stands for; none when the line does not
    // match the row. Never throws.
    using RowDecoder = std::function<std::optional<ChatMessage>(const JSON& record, const JournalCheckpoint::Row& row)>;

    // Settles a subagent state coding restored from a checkpoint for the
    // session it belongs to. Never throws.
    using RestoredSubagents = std::function<JSON(JSON subagents, const std::string& sessionID)>;
    // Recomputes an accounting coding's count of requests with unknown usage
    // from a restored spend coding. Never throws.
    using RestoredAccounting = std::function<JSON(JSON accounting, const JSON& spend)>;

    struct Entry {
        Applier apply;
        Boundary boundary { Boundary::No };
    };

    // This module's appliers: "message", legacy "branch", the presentation
    // update, task terminal, compaction failure, withheld reasoning, context
    // recovery, native context, side and fork origin records, and the
    // decoders of message, update and branch rows. Until their subsystems
    // add their own, it refuses "compaction" records and versioned branches
    // ("session_unsupported"), and its family observer refuses the records of
    // delegated work (familyRefusal).
    [[nodiscard]] static JournalReplayAppliers standard();

    // The refusal of a chat that holds delegated work while the set cannot
    // apply family records: "subagent_recovery" "The parent and child
    // journals disagree. No delegated task was restarted; inspect their saved
    // history before continuing.".
    [[nodiscard]] static AgentError familyRefusal();

    // Whether a subagent state coding (as a checkpoint carries it) holds any
    // family state: a member other than null or an empty object or array.
    [[nodiscard]] static bool holdsFamilyState(const JSON& subagents);

    // Whether a custom record type is one of the records of delegated work:
    // a delegation's call, state and end, a child's turns and origin, and the
    // family's names, messages, deliveries, runs, operations and fork seeds.
    [[nodiscard]] static bool isFamilyRecordType(std::string_view customType);

    // Registration; a second registration for the same key replaces the first.
    void setEntryApplier(std::string type, Applier apply, Boundary boundary);
    void setCustomApplier(std::string customType, Applier apply, Boundary boundary);
    // Replaces the family observer; the set then applies family records.
    void setFamilyObserver(Applier observer)
    {
        familyObserver_ = std::move(observer);
        appliesFamilyRecords_ = true;
    }
    void setAccountingObserver(Observer observer) { accountingObserver_ = std::move(observer); }
    void setRowDecoder(JournalCheckpoint::Row::Kind kind, RowDecoder decoder);
    void setRestoredSubagents(RestoredSubagents settle) { restoredSubagents_ = std::move(settle); }
    void setRestoredAccounting(RestoredAccounting settle) { restoredAccounting_ = std::move(settle); }

    // Lookups; null or empty when nothing is registered.
    [[nodiscard]] const Entry* entryApplier(std::string_view type) const;
    [[nodiscard]] const Entry* customApplier(std::string_view customType) const;
    [[nodiscard]] const Applier& familyObserver() const noexcept { return familyObserver_; }
    // Whether a subsystem added the family's rules. Without them a chat that
    // delegated work, or a delegated child, can be neither opened nor made.
    [[nodiscard]] bool appliesFamilyRecords() const noexcept { return appliesFamilyRecords_; }
    [[nodiscard]] const Observer& accountingObserver() const noexcept { return accountingObserver_; }
    [[nodiscard]] const RowDecoder* rowDecoder(JournalCheckpoint::Row::Kind kind) const;
    [[nodiscard]] const RestoredSubagents& restoredSubagents() const noexcept { return restoredSubagents_; }
    [[nodiscard]] const RestoredAccounting& restoredAccounting() const noexcept { return restoredAccounting_; }

private:
    std::map<std::string, Entry, std::less<>> entries_;
    std::map<std::string, Entry, std::less<>> customs_;
    Applier familyObserver_;
    bool appliesFamilyRecords_ { false };
    Observer accountingObserver_;
    std::map<JournalCheckpoint::Row::Kind, RowDecoder> rowDecoders_;
    RestoredSubagents restoredSubagents_;
    RestoredAccounting restoredAccounting_;
};

} // namespace quix
