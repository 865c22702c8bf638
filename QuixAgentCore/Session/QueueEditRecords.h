#pragma once

// The records by which a chat remembers edits of its queued messages.
//
// A queued message can be rewritten or withdrawn under an edit identity the
// application chooses, so that a request repeated after a lost reply gets the
// same answer, and a request about an edit that already ended learns how it
// ended instead of causing a second effect. A chat has at most one open edit
// (its hold); every finished edit leaves an outcome.
//
// Outcomes are kept for the newest 64 edits only. Forgetting one would let an
// old identity look new again, so the chat remembers one more than the highest
// revision it forgot: a client that begins an edit must show, as its basis,
// that it has seen at least that revision, else it may be carrying an identity
// whose outcome is gone, and it is refused.
//
// Holds and outcomes are part of every state record (keys with a capital D);
// the projections that clients see spell "editId", "turnId" and "kind".

#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quix {

struct Submission;

struct QueueEditHold {
    std::string editID;
    std::string turnID;
    // "follow-up" or "steering": the lane the message was in when the edit began.
    std::string lane;
    // The chat's edit sequence after it was raised for this hold.
    std::int64_t sequence { 0 };

    // {"editID", "turnID", "lane", "sequence"}. Never fails.
    [[nodiscard]] JSON jsonValue() const;
    // All four members are required. Throws AgentError "invalid_record"
    // "Invalid queue edit hold: <member>" for a missing or mistyped one.
    [[nodiscard]] static QueueEditHold decode(const JSON& value);

    // What clients see: {"editId", "turnId", "kind", "sequence"}. Never fails.
    [[nodiscard]] JSON projection() const;

    friend bool operator==(const QueueEditHold&, const QueueEditHold&) = default;
};

struct QueueEditOutcome {
    std::string editID;
    // The held message's turn id; empty for a cancellation of an identity
    // that was never open.
    std::string turnID;
    // "saved", "cancelled" or "removed".
    std::string outcome;
    // The hold's sequence; 0 for a cancellation of an identity never open.
    std::int64_t sequence { 0 };
    // For "saved": the digest of the saved text.
    std::optional<std::string> textDigest;
    // The chat's edit revision right after the outcome was recorded; absent
    // only in a stored record that lacks it.
    std::optional<std::int64_t> revision;
    // For "saved" with a skills array: the digest of the text and the skills
    // as the request sent them.
    std::optional<std::string> inputDigest;

    // The four required members, then "textDigest", "revision" and
    // "inputDigest" when present. Never fails.
    [[nodiscard]] JSON jsonValue() const;
    // Missing or null optional members read as absent. Throws AgentError
    // "invalid_record" "Invalid queue edit outcome: <member>" for a missing or
    // mistyped member.
    [[nodiscard]] static QueueEditOutcome decode(const JSON& value);

    // The refusal of a request that asks for an effect on this finished edit:
    // "queue_edit_<outcome>" with a sentence saying how it ended.
    [[nodiscard]] AgentError error() const;

    friend bool operator==(const QueueEditOutcome&, const QueueEditOutcome&) = default;
};

// The edit fields of a session that move together: the open hold, the
// retained outcomes (oldest first) and the counters that order them. The
// session keeps one and journals all of it with every state record.
struct QueueEditLedger {
    static constexpr std::size_t retainedOutcomes = 64;

    std::optional<QueueEditHold> hold;
    std::vector<QueueEditOutcome> outcomes;
    // Holds ever opened in the chat.
    std::int64_t sequence { 0 };
    // Raised by every begin that opens a hold, every resolution and every
    // cancellation of an unknown identity.
    std::int64_t revision { 0 };
    // 0 while nothing was forgotten; else one above the highest revision of
    // the forgotten outcomes.
    std::int64_t forgottenRevision { 0 };

    // The newest outcome recorded for the identity (exact comparison); none
    // when there is none. Never fails.
    [[nodiscard]] const QueueEditOutcome* findOutcome(const std::string& editID) const;

    // Appends the outcome and forgets the oldest beyond 64, raising
    // `forgottenRevision` past each forgotten revision (the current revision
    // for an outcome that has none). Never fails.
    void appendOutcome(QueueEditOutcome outcome);

    // The open hold's projection, or null. Never fails.
    [[nodiscard]] JSON heldProjection() const;

    // What begin and status return for a hold: its projection, and when
    // `message` (the held message, none when no lane holds it) is given, the
    // message's queue row members other than the clamped text, then its whole
    // text, counts, skills, the current revision and the held projection.
    // Never fails.
    [[nodiscard]] JSON editProjection(const QueueEditHold& hold, const Submission* message) const;

    // The outcomes' codings as an array. Never fails.
    [[nodiscard]] JSON outcomesJSON() const;
    // Reads an outcome array. Throws the outcome's decoding errors, and
    // AgentError "invalid_record" "Invalid queue edit outcomes" when the value
    // is not an array.
    [[nodiscard]] static std::vector<QueueEditOutcome> decodeOutcomes(const JSON& value);

    friend bool operator==(const QueueEditLedger&, const QueueEditLedger&) = default;
};

} // namespace quix
