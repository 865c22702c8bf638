#pragma once

// The side chats of a budget owner found in the journal folder, and the
// accounting records the owner must hold for them.
//
// A side chat keeps its own journal (side_<id>.jsonl beside the owner's) but
// spends from the budget of the chat it hangs off; a side chat may have sides
// of its own, so each side chat has a chain of side parents that ends at the
// owner. When the owner opens, or before a side chat and the sides below it
// are forgotten, the owner catches up with the side spending it has not
// recorded: every attempt of every side chat, as an admission or a cost
// record, and a "side-history" record for the spend a side's totals hold
// but no attempt of it explains (spending from before attempts were kept).
//
// Journal locations are tried by name, <id>.jsonl, side_<id>.jsonl and then
// fork_<id>.jsonl, and must stay inside the journal folder: a name that
// leads out of it is damage, not a missing journal. Chains are bounded (128
// chats) and loops end them; a side file that cannot be read as a side chat
// is skipped, so one damaged file does not block the owner.
//
// Stateless: every call reads the folder afresh. What reads a side chat's
// origin and rebuilds its accounting from its journal is given by the
// caller, so that those rules keep one implementation where their records
// are defined.

#include "Accounting/FamilyCharge.h"
#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

namespace SideBudgetRecovery {

inline constexpr std::size_t chainLimit = 128;

// Where a side chat came from: its id, the chat it hangs off, its journal.
struct Origin {
    std::string id;
    std::string parent;
    std::filesystem::path file;

    friend bool operator==(const Origin&, const Origin&) = default;
};

// A side chat with its chain of side parents: `origin.parent` first, the
// owner last.
struct Member {
    Origin origin;
    std::vector<std::string> chain;
};

// A side chat's accounting as its journal rebuilds it.
struct SideAccounting {
    // Attempt entries by attempt id (in ascending id order).
    std::map<std::string, FamilyCharge::Entry> attempts;
    double usd { 0 };
    std::int64_t reported { 0 };
    std::int64_t unreported { 0 };
    // The dollars of costs of the chat as a whole, when the accounting keeps
    // them apart.
    std::optional<double> unkeyedUSD;
};

// The side chat origin a journal file records; none when it has none.
// Throws when the file cannot be read.
using OriginReader = std::function<std::optional<Origin>(const std::filesystem::path& file)>;
// Rebuilds a side chat's accounting (with its own delegated children) from
// its journal. Throws what the replay throws.
using AccountingReader = std::function<SideAccounting(const Origin& origin, const std::filesystem::path& folder)>;

// The journal of chat `id` in `folder`: <id>.jsonl, side_<id>.jsonl or
// fork_<id>.jsonl, the first that exists; none when none does. Throws
// validateIdentity's error for a bad id, "accounting_damaged" when a
// candidate lies outside the folder, and "file_unavailable" "Cannot read
// saved side origin" when the file system fails otherwise.
[[nodiscard]] std::optional<std::filesystem::path> journalURL(const std::string& id,
    const std::filesystem::path& folder);

// The side chats whose chain reaches `ownerID`, ordered by id. Side files
// whose origin cannot be read are skipped. Throws "file_unavailable"
// "Cannot read saved side origin" when the folder cannot be listed.
[[nodiscard]] std::vector<Member> sideMembers(const std::string& ownerID, const std::filesystem::path& folder,
    const OriginReader& readOrigin);

// The members whose origin is `sideID` or whose chain holds it, in order.
[[nodiscard]] std::vector<Member> subtree(const std::string& sideID, const std::vector<Member>& members);

// The records the owner must mirror for `members`: per member, each attempt
// (a cost record when it has a contribution, else the admission reduced to
// its seven identity and state keys), then the member's legacy remainder.
// Throws what the readers throw.
[[nodiscard]] std::vector<FamilyCharge::Update> memberUpdates(const std::filesystem::path& folder,
    const std::vector<Member>& members, const AccountingReader& readAccounting);

// memberUpdates for the subtree of `sideID` among the owner's members.
// Throws "accounting_damaged" when the side chat is not one of them.
[[nodiscard]] std::vector<FamilyCharge::Update> subtreeUpdates(const std::string& sideID, const std::string& ownerID,
    const std::filesystem::path& folder, const OriginReader& readOrigin, const AccountingReader& readAccounting);

// The chain of side parents of side chat `sideID` read from the journals:
// the immediate parent first, ending with the first ancestor that is not a
// side chat. Throws "accounting_damaged" for an origin that names another
// chat than its file, a loop, or a chain over 128 chats.
[[nodiscard]] std::vector<std::string> parentChain(const std::string& sideID, const std::filesystem::path& folder,
    const OriginReader& readOrigin);

// A side's cost record as a member keeps it: only the sixteen cost keys,
// the identity filled with the side's id and "sideParents" with its chain
// where missing.
[[nodiscard]] JSON memberRecord(const JSON& data, const std::string& sideID, const std::vector<std::string>& chain);

// The "side-history" record of the spend the side's totals hold beyond its
// attempt entries; none when nothing remains (no request, at most 1e-12
// dollars). Its "usd" is never below 0.
[[nodiscard]] std::optional<JSON> legacyRemainder(const SideAccounting& accounting, const std::string& sideID,
    const std::vector<std::string>& chain);

// A side member's journal opened to be charged: its writer lock is held for
// as long as the object lives, so nothing else appends between the replay
// and the charges.
class MemberJournal {
public:
    virtual ~MemberJournal() = default;
    // The attempt accounting coding replayed from the journal, with every
    // charge appended since.
    [[nodiscard]] virtual JSON accounting() const = 0;
    // The journal belongs to a delegated child.
    [[nodiscard]] virtual bool delegatedChild() const = 0;
    // The origin record of the member's plan for a delegation; none when it
    // holds none.
    [[nodiscard]] virtual std::optional<JSON> planOrigin(const std::string& delegationID) const = 0;
    // Applies a charge to the replayed accounting and appends it. Throws what
    // the accounting or the journal refuses.
    virtual void append(const FamilyCharge::Update& update) = 0;
};
using MemberJournalOpener = std::function<std::unique_ptr<MemberJournal>(const std::filesystem::path& file)>;

// The records of one unloaded delegated child of a member, for the
// reconciliation of the child's own journal.
struct ChildBatch {
    JSON planOrigin;
    std::vector<JSON> records;
};
// Reconciles a child's journal with its batch; returns the child's summary
// ({"spentUSD", "reportedRequests", "unreportedRequests",
// "accountingRevision"}). Throws what the reconciliation throws.
using ChildReconciler = std::function<JSON(const std::string& childID, const ChildBatch& batch)>;

// Charges `records` into the owner's side members that are not `loaded`
// (loaded chats are charged by their sessions): each member the records
// concern is opened once, and each record for an attempt it holds is
// charged when it belongs to the member. Records of the member's own
// delegated children that are not loaded are handed to `reconcileChild`,
// whose summaries are returned by child id. Throws "accounting_damaged" for a
// member journal of a delegated child, a record no member rule accepts, and
// a delegated record whose plan or source does not match; charges appended
// before a failure stay.
[[nodiscard]] std::map<std::string, JSON> chargeUnloadedMembers(const std::vector<JSON>& records,
    const std::string& ownerID, const std::filesystem::path& folder, const std::set<std::string>& loaded,
    const OriginReader& readOrigin, const MemberJournalOpener& openMember, const ChildReconciler& reconcileChild,
    const FamilyCharge::Rules& rules);

// The charges the owner's journal holds on behalf of its side chats: the
// contributions whose "sideParents" holds the owner's id. Empty, without
// opening any journal, when the owner has no side members; empty when it
// has no journal. Throws what opening and replaying the journal throws.
[[nodiscard]] std::vector<JSON> sideCharges(const std::string& ownerID, const std::filesystem::path& folder,
    const OriginReader& readOrigin, const MemberJournalOpener& openJournal);

// Whether a charge record concerns side member `memberID`: its
// "budgetOwnerSessionId" is the member, or its "sideParents" holds the
// member. A record that is not an object concerns nobody.
[[nodiscard]] bool concerns(const JSON& record, const std::string& memberID);

// The spend figures {"usd", "reported", "unreported"} one entry adds: its
// contribution's, nothing without a live admission, else one unreported
// request of 0 dollars.
[[nodiscard]] JSON entrySpend(const FamilyCharge::Entry& entry);

} // namespace SideBudgetRecovery

} // namespace quix
