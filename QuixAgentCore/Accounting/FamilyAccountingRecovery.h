#pragma once

// Charges a chat owes for its delegated children, recovered from the
// children's own journals.
//
// Each provider attempt of a delegated child is admitted in the delegating
// chat's accounting, and the child's settled cost is charged to it. The
// accounting rebuilt from the chat's own journal can lack charges that its
// children's journals already justify (the chat stopped before it wrote
// them). Recovery reads the journal of every child the chat planned, checks
// that chat and child agree about what was delegated and sent, and applies
// the missing charges to the chat's accounting. It restarts nothing and
// writes no journal; any disagreement refuses the whole recovery with
// "subagent_recovery", so that no task is continued on accounting that
// cannot be trusted.
//
// What reads a child journal, applies an accounting record, and answers for
// the family's turn table is given by the caller: those rules keep one
// implementation where their records are defined.

#include "Accounting/FamilyCharge.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quix {

namespace FamilyAccountingRecovery {

// "subagent_recovery" "The parent and child journals disagree. No delegated
// task was restarted; inspect their saved history before continuing."
[[nodiscard]] AgentError recoveryError();

// A child journal as recovery reads it.
struct ChildJournal {
    // It holds nothing but its header and format markers: the child was
    // made but never started.
    bool pristine { false };
    // The origin record the child's journal holds, when it holds one.
    std::optional<JSON> origin;
    // The child's attempt accounting coding.
    JSON accounting;
};

// The delegating chat as recovery reads it.
struct Parent {
    // The chat is itself a delegated child.
    bool delegatedChild { false };
    // The origin records of its plans (each with its "link").
    std::vector<JSON> planOrigins;
    // Whether the family's turn table holds child turn `childTurn` of
    // `childID`, and `parentExecutionID` belongs to that turn (it is the
    // turn's own parent execution or one of its continuations).
    std::function<bool(const std::string& childID, std::int64_t childTurn, const std::string& parentExecutionID)>
        turnHolds;
};

struct Seams {
    // The child journal at `path`; none when no file is there. Throws
    // "subagent_recovery" for a journal of the wrong format, and read errors.
    std::function<std::optional<ChildJournal>(const std::filesystem::path& path)> readChild;
    // The chat's attempt accounting coding as it stands.
    std::function<JSON()> accounting;
    // Applies a charge to the chat's accounting and spend. Throws what the
    // accounting refuses.
    std::function<void(const FamilyCharge::Update&)> applyCharge;
    // The validity test of a parent/child link.
    std::function<bool(const JSON& link)> isValidLink;
    FamilyCharge::Rules rules;
};

// Applies what the children of `parent` (whose journal is in `directory`
// and who owns their budget as `ownerID`) owe it. Throws recoveryError() for
// every disagreement, "invalid_identity" for a bad child id, and what the
// seams throw; charges applied before a failure are the caller's to drop.
void recover(const Parent& parent, const std::string& ownerID, const std::filesystem::path& directory,
    const Seams& seams);

} // namespace FamilyAccountingRecovery

} // namespace quix
