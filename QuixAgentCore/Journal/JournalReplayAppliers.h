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
// subsystem this build lacks, still replays.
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
// The set in use is process-wide: `standard()` holds this module's appliers,
// and subsystems add theirs with `install` once, while the host starts, before
// any replay runs. Replays take a snapshot of the set when they begin, so an
// installation never changes a replay that is running.

#include "Journal/JournalCheckpoint.h"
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

    // This module's appliers: "message", the presentation update, task
    // terminal, compaction failure, withheld reasoning, context recovery,
    // native context, side and fork origin records, and the decoders of
    // message, update and branch rows.
    [[nodiscard]] static JournalReplayAppliers standard();

    // The process-wide set: the standard appliers plus every installation.
    [[nodiscard]] static std::shared_ptr<const JournalReplayAppliers> installed();
    // Adds appliers to the process-wide set. Call once per subsystem while the
    // program starts. Thread-safe; replays already running keep their set.
    static void install(const std::function<void(JournalReplayAppliers&)>& extend);

    // Registration; a second registration for the same key replaces the first.
    void setEntryApplier(std::string type, Applier apply, Boundary boundary);
    void setCustomApplier(std::string customType, Applier apply, Boundary boundary);
    void setFamilyObserver(Applier observer) { familyObserver_ = std::move(observer); }
    void setAccountingObserver(Observer observer) { accountingObserver_ = std::move(observer); }
    void setRowDecoder(JournalCheckpoint::Row::Kind kind, RowDecoder decoder);
    void setRestoredSubagents(RestoredSubagents settle) { restoredSubagents_ = std::move(settle); }
    void setRestoredAccounting(RestoredAccounting settle) { restoredAccounting_ = std::move(settle); }

    // Lookups; null or empty when nothing is registered.
    [[nodiscard]] const Entry* entryApplier(std::string_view type) const;
    [[nodiscard]] const Entry* customApplier(std::string_view customType) const;
    [[nodiscard]] const Applier& familyObserver() const noexcept { return familyObserver_; }
    [[nodiscard]] const Observer& accountingObserver() const noexcept { return accountingObserver_; }
    [[nodiscard]] const RowDecoder* rowDecoder(JournalCheckpoint::Row::Kind kind) const;
    [[nodiscard]] const RestoredSubagents& restoredSubagents() const noexcept { return restoredSubagents_; }
    [[nodiscard]] const RestoredAccounting& restoredAccounting() const noexcept { return restoredAccounting_; }

private:
    std::map<std::string, Entry, std::less<>> entries_;
    std::map<std::string, Entry, std::less<>> customs_;
    Applier familyObserver_;
    Observer accountingObserver_;
    std::map<JournalCheckpoint::Row::Kind, RowDecoder> rowDecoders_;
    RestoredSubagents restoredSubagents_;
    RestoredAccounting restoredAccounting_;
};

} // namespace quix
