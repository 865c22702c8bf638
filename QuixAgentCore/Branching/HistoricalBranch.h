#pragma once

// The checkpoint an edit of a sent message leaves in the journal, and the
// replay plan it pins.
//
// An edit never rewrites the journal: it appends a "branch" entry that names,
// by message id, the messages that form the model context from then on
// ("keptIds") and the visible rows before the edited message that stay on
// screen ("selectedTimelinePrefix"), and pins the timeline it was made from
// by digest. Every later reader recomputes the plan from what it has rebuilt
// up to that entry and applies the entry only when the recomputation gives
// the same plan, so a journal that was changed behind the host's back never
// yields a context the user did not see.
//
// Planning keeps every eligible message before the edited one, folds
// compaction summaries in where their sources allow, and requires complete
// assistant/tool-result groups. The work is bounded: at most `nodeLimit`
// messages and ids, and one budget of `workBudget` steps per plan.

#include "Conversation/ChatMessage.h"
#include "Conversation/ContextReplay.h"
#include "Values/JSON.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quix::HistoricalBranch {

inline constexpr std::size_t nodeLimit = 100'000;
inline constexpr std::int64_t workBudget = 250'000;
inline constexpr std::int64_t currentVersion = 2;

// Appended to every plan failure's reason.
inline constexpr std::string_view preserved = " History is preserved; no edit was applied.";

// The replay view of one message.
struct Node {
    std::string id;
    std::string role;
    bool eligible { true };
    bool summary { false };
    std::optional<std::vector<std::string>> dependencies;
    std::optional<std::vector<std::string>> summarized;
    std::vector<std::string> calls;
    std::optional<std::string> result;

    [[nodiscard]] static Node of(const ChatMessage& message);
};

using NodeTable = std::unordered_map<std::string, Node>;

// A plan failure; `reason` is one sentence, what() adds `preserved`.
class PlanError : public std::exception {
public:
    explicit PlanError(std::string reason);
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string reason_;
    std::string description_;
};

struct ReplayPlan {
    std::vector<std::string> keptIds;
    std::vector<std::string> selectedTimelinePrefix;
    std::string sourceTimelineDigest;
    // Digest of the visible ids from the first through the edited message;
    // compared with what edit preparation reported, never stored.
    std::string prefixDigest;
};

// The stored checkpoint.
struct Checkpoint {
    std::int64_t nativeBranchVersion { currentVersion };
    std::string fromMessageId;
    std::vector<std::string> keptIds;
    std::vector<std::string> selectedTimelinePrefix;
    std::string sourceTimelineDigest;
    std::optional<std::string> sourceJournalHead;
    std::optional<std::string> targetDigest;

    // Leaves out the two optional keys when they have no value.
    [[nodiscard]] JSON json() const;
    // Requires the five other keys, gives no defaults and ignores other keys.
    // Throws AgentError "session_damaged" naming the key that is missing or
    // of the wrong type.
    [[nodiscard]] static Checkpoint decode(const JSON& object);

    // The recomputed plan, or PlanError: an unsupported version, a failure of
    // planning, or a plan that differs from this one. `sourceJournalHead`
    // and `targetDigest` are never compared.
    [[nodiscard]] ReplayPlan check(const NodeTable& nodes, const std::vector<std::string>& visibleIDs,
        const std::vector<std::string>& contextIDs) const;
};

// The node table of a history in order; the first of two messages with one
// id wins.
[[nodiscard]] NodeTable nodeTable(const std::vector<ChatMessage>& history);

// The non-summary messages the ids stand for, through nested summaries
// (via `dependencies` or via `summarized`); none when the walk meets a cycle,
// a missing node or list, or runs out of `budget` (decremented per step).
[[nodiscard]] std::optional<std::unordered_set<std::string>> expandIDs(const std::vector<std::string>& ids,
    bool viaDependencies, std::int64_t& budget, const NodeTable& nodes);

// Throws PlanError when the ids do not form complete assistant/tool groups
// of eligible messages.
void validatePlan(const std::vector<std::string>& ids, const NodeTable& nodes);

// Throws PlanError.
[[nodiscard]] ReplayPlan makePlan(const std::string& fromMessageID, const NodeTable& nodes,
    const std::vector<std::string>& visibleIDs, const std::vector<std::string>& contextIDs);

// Planning an edit of a session's message. Throws AgentError "edit_target"
// with the plan error's description ("Duplicate historical identities." for
// a history with a repeated id).
[[nodiscard]] ReplayPlan planEdit(const std::string& fromMessageID, const std::vector<ChatMessage>& history,
    const std::vector<ChatMessage>& visible, const std::vector<ChatMessage>& context);

// Checking a stored "branch" entry against the state replayed up to it.
// Throws AgentError "session_damaged" with the description.
[[nodiscard]] ReplayPlan replay(const JSON& entry, const std::vector<ChatMessage>& history,
    const std::vector<ChatMessage>& visible, const std::vector<ChatMessage>& context);

// Applies a checked plan: the context becomes the kept messages, the visible
// rows the selected prefix followed by the kept messages not already shown,
// and the branch marker with `entryID` closes the history and the visible
// rows (never the context). Ids without a message are skipped.
void apply(const ReplayPlan& plan, std::vector<ChatMessage>& history, std::vector<ChatMessage>& visible,
    std::vector<ChatMessage>& context, const std::string& entryID);

// The conversation model's own journal reader (ContextReplay::Rules) meets a
// versioned "branch" record: replay, then apply it with the record's id.
// Throws AgentError "session_damaged" as replay does, and "invalid_identity"
// or "invalid_params" for the record's id.
void applyRecord(const JSON& record, ContextReplayState& state);

// `ids` from the start through the last one contained in `members`; empty
// when none is.
[[nodiscard]] std::vector<std::string> prefixThroughLastMember(const std::vector<std::string>& ids,
    const std::vector<std::string>& members);

} // namespace quix::HistoricalBranch
