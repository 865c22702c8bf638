#pragma once

// A chat's attempt accounting: one entry per provider request attempt the
// chat accounts (its latest admission record and its latest cost), rebuilt
// from the chat's accounting records in any order.
//
// The accounting keeps the chat's spend exact while records arrive out of
// order: every change of an entry first takes the entry's old contribution
// out of the spend and then puts the new one in. It is strict: a record that
// contradicts what the chat already knows about an attempt throws
// "accounting_damaged", and a record it already has changes nothing (so
// records may be replayed or mirrored more than once).
//
// It is kept in its stored coding ({"attempts", "revision", "usageTotals",
// "usageReported", "usageUnknownRequests", "unkeyedUSD"}; each attempt
// {"admission"?, "contribution"?, "revision"}), which the chat's state
// record carries as it is. A null coding or an empty object is the new
// accounting. A value without locking: it lives inside the session actor,
// which works on a copy and commits it only once the journal holds the
// record.

#include "Journal/SessionSpend.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

struct AttemptAccounting {
    // The coding; null (or an empty object) for the new accounting.
    JSON coding;

    static constexpr std::string_view attemptType = "quix-app.budget-attempt.v1";
    static constexpr std::string_view costType = "quix-app.cost.v1";
    static constexpr std::string_view costUpdateType = "quix-app.cost-update.v1";
    static constexpr std::string_view sideHistoryPrefix = "side-history:";

    // "accounting_damaged" "Attempt accounting is inconsistent; no further
    // family requests may be sent".
    [[nodiscard]] static AgentError damage();

    // The new accounting's coding: no attempts, revision 0, empty usage maps,
    // no unknown requests and "unkeyedUSD" 0.
    [[nodiscard]] static JSON newCoding();

    // The largest accounting revision of the attempt records that changed it.
    [[nodiscard]] std::int64_t revision() const;
    // The entry of an attempt; null when there is none.
    [[nodiscard]] const JSON& entry(std::string_view attemptID) const;
    // The attempts by id (an empty object when there are none).
    [[nodiscard]] const JSON& attempts() const;
    // Some entry holds an admission record, or a contribution record whose
    // "sideParents" member is present and not null.
    [[nodiscard]] bool hasFamilyBudgetEntries() const;

    // Applies one accounting record (`data` of a custom record of
    // `customType`), growing or shrinking `spend` with it. True when it
    // changed the accounting; false when it is not an accounting record or a
    // repeat. Throws damage for a record that contradicts the accounting;
    // only a "reset" applied by the same call then stays applied, so a caller
    // that must not keep it works on a copy.
    bool applyRecord(std::string_view customType, const JSON& data, SessionSpend& spend);

    // What applying one record may change, kept so that a record the
    // journal did not take can be undone without copying every attempt: the
    // record's entry and the totals, or the whole accounting for a "reset".
    struct Saved {
        std::optional<JSON> whole;
        std::string attemptID;
        std::optional<JSON> entry;
        JSON totals;
    };
    [[nodiscard]] Saved save(std::string_view customType, const JSON& data) const;
    // Puts back what `save` kept. Never fails.
    void restore(Saved saved);

    // Applies a whole journal entry: the three accounting records, and the
    // adoption seed a subagent call or agent operation owned by `sessionID`
    // carries (as a cost of the chat). False for anything else. Throws as
    // applyRecord.
    bool applyJournalEntry(const JSON& entry, std::string_view sessionID, SessionSpend& spend);

    // What an entry adds to the spend: its contribution, or one unreported
    // request while an admitted or dispatched attempt has no cost yet.
    [[nodiscard]] static JSON contributionOf(const JSON& entry);
    // The cost members of a cost record as the accounting keeps them: a cost
    // counts as reported only when "reported" is 1, "usd" lies within 0 and
    // 10^12 and "unreported" is not set; otherwise it is one unreported
    // request of 0 dollars. A side-history aggregate keeps its totals when
    // they are sound.
    [[nodiscard]] static JSON normalizedCost(const JSON& data);
    // Adds (+1) or removes (-1) one entry's usage figures.
    void applyUsage(const JSON& entry, int sign);
    // `start` plus the entries whose contribution reports a usage figure.
    [[nodiscard]] std::int64_t countReportedUsage(std::int64_t start) const;
    // Recounts the requests of unknown usage from a restored spend.
    void reconcileUnknownUsage(std::int64_t reported, std::int64_t unreported, double usd);
    // The usage figures by key, with "reportedFields" and "unknownRequests".
    [[nodiscard]] JSON usageSummary() const;

    // The data to write to the journal: a side-history aggregate without the
    // attempt id it derives from its source session on replay; any other
    // value unchanged.
    [[nodiscard]] static JSON stripDerivedAttemptID(const JSON& data);

    // Whether `data` of a record of `customType` is a cost of the chat as a
    // whole: a "quix-app.cost.v1" without a usable "attemptId" and without
    // "reset".
    [[nodiscard]] static bool isUnkeyedCost(std::string_view customType, const JSON& data);
    // Applies such a cost: the spend grows by it, and so do "unkeyedUSD" (when
    // present) and "usageUnknownRequests"; the revision does not change.
    // Never fails.
    void applyUnkeyedCost(const JSON& data, SessionSpend& spend);

    // The record to write for an incoming cost of an attempt on a chat that
    // holds `entry` for it (null for none), at accounting `revision`, under
    // the request's scope coding (null when the caller does not know it):
    // "quix-app.cost.v1" for the first cost, "quix-app.cost-update.v1" for a
    // better one, none when nothing would change. The identities, the scope
    // and known usage figures must agree with what the entry holds, else
    // damage; a reported cost is never replaced by an estimate.
    //
    // The family charge (FamilyCharge) of a chat that charges no delegated
    // child.
    struct Charge {
        std::string kind;
        JSON data;
    };
    [[nodiscard]] static std::optional<Charge> charge(const JSON& record, const JSON& entry, std::int64_t revision,
        const JSON& scope);

private:
    JSON::Object& object();
    void store(const std::string& attemptID, const JSON* old, JSON entry, std::int64_t recordRevision,
        SessionSpend& spend);
};

} // namespace quix
