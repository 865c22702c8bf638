#pragma once

// What a compaction replaces and what it keeps.
//
// A chat's active context is cut into replay groups: an assistant message
// with tool calls together with exactly the results of those calls, or any
// other single message. A provider refuses a call without its result and a
// result without its call, so a group is summarised or kept as a whole. A
// plan cuts the groups at one index: the groups before the cut are replaced by
// the checkpoint, the groups from the cut on are kept verbatim after it, and a
// few protected messages from the replaced part (the task's request, a message
// that chose skills, the latest context note) are kept too.
//
// The basis (grouping, protected ids, the bounds of the cut) is computed once
// per compaction; a plan for a cut only slices it, and the costs of the
// messages come from one provider input of the whole context, so trying many
// cuts never rebuilds a request.
//
// Also here: the numbers of the compaction policy, the checkpoint record and
// the checkpoint message read back from it, the rules that validate a stored
// checkpoint against the active branch, and the checkpoint instruction sent
// to the model with its boundary.
//
// Every operation is a pure function of its arguments.

#include "Conversation/ChatMessage.h"
#include "Conversation/ProviderInput.h"
#include "ProviderValues/Profile.h"
#include "Session/CompactionPolicy.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quix {

// --- Token arithmetic ---------------------------------------------------------

// a + b, the largest value instead of an overflow (counts are never negative).
[[nodiscard]] std::int64_t saturatingSum(std::int64_t a, std::int64_t b) noexcept;

// Four UTF-16 code units of the canonical JSON encoding stand for a token,
// rounded up.
[[nodiscard]] std::int64_t estimatedTokens(const JSON& item);
// The estimate and the canonical byte size of one item, from one encoding.
struct EncodedFigures {
    std::int64_t tokens { 0 };
    std::int64_t bytes { 0 };
};
[[nodiscard]] EncodedFigures encodedFigures(const JSON& item);
[[nodiscard]] std::int64_t estimatedTokens(const std::vector<JSON>& items);

// max(1, min(window / 100, 1024)).
[[nodiscard]] std::int64_t safetyMargin(std::int64_t contextWindow) noexcept;

// The computations of the policy that several steps share.
namespace CompactionMath {

// min(16384, modelOutputLimit or 16384, contextWindow / 4).
[[nodiscard]] std::int64_t summaryOutputCap(const Profile& profile);
// The profile a summary request is sent with: the raw object with
// "maxOutputTokens" and "outputCap" set to `allowance`, parsed again. Throws
// "compact_budget" outside 16 <= allowance < contextWindow, and the parser's
// refusal.
[[nodiscard]] Profile summaryProfile(const Profile& profile, std::int64_t allowance);
// The room left for the summary's input beside the instruction, the summary
// and the continuing chat's output reserve. Throws "compact_budget".
[[nodiscard]] std::int64_t summaryInputBudget(const CompactionPolicy& policy, const Profile& profile,
    std::int64_t instructionTokens);
[[nodiscard]] std::int64_t growthReserve(const CompactionPolicy& policy, const Profile& profile, std::int64_t budget);
[[nodiscard]] std::int64_t share(std::int64_t count, double fraction);
[[nodiscard]] std::int64_t aimTokens(std::int64_t cap, std::int64_t requestTokens);
// The two-term form the threshold uses: min(3000, max(1, cap / 4)).
[[nodiscard]] std::int64_t aimTokens(std::int64_t cap);

} // namespace CompactionMath

// --- Replay groups and plans ----------------------------------------------------

struct ReplayGroup {
    std::vector<ChatMessage> messages;

    [[nodiscard]] const ChatMessage& head() const { return messages.front(); }
};

struct CompactionPlan {
    std::optional<ChatMessage> previous;
    std::vector<ChatMessage> protectedMessages;
    std::vector<ChatMessage> history;
    std::vector<ChatMessage> turnPrefix;
    std::vector<ReplayGroup> kept;

    struct Basis {
        std::optional<ChatMessage> previous;
        std::vector<ChatMessage> protectedPrefix;
        std::vector<ReplayGroup> groups;
        std::set<std::string, std::less<>> protectedIDs;
        std::int64_t keptAlready { 0 };
        bool noPrevious { true };
        std::int64_t earliestCut { 0 };
        std::int64_t latestCut { 0 };
        bool taskInProgress { false };

        [[nodiscard]] std::int64_t groupCount() const noexcept { return static_cast<std::int64_t>(groups.size()); }
        // min(groups, max(earliestCut, latestCut)): where the budget search
        // starts.
        [[nodiscard]] std::int64_t startingCut() const noexcept;
    };

    // The replay-eligible messages in groups. Throws "compact_unsafe".
    [[nodiscard]] static std::vector<ReplayGroup> replayGroups(const std::vector<ChatMessage>& messages);
    // Throws the grouping's failures.
    [[nodiscard]] static Basis basis(const std::vector<ChatMessage>& context,
        const std::optional<std::string>& taskRootID, bool keepTask);
    [[nodiscard]] static CompactionPlan make(const Basis& basis, std::int64_t cut);

    // history + turnPrefix without the protected messages.
    [[nodiscard]] std::vector<ChatMessage> replacedMessages() const;
    // replacedMessages() is not empty; without copying.
    [[nodiscard]] bool replacesMessages() const;
    // protected followed by the kept groups' messages.
    [[nodiscard]] std::vector<ChatMessage> retainedMessages() const;

    // Per message: the estimate of its provider items when `input` has a
    // range for its id, else of the message itself.
    [[nodiscard]] static std::vector<std::int64_t> messageCosts(const std::vector<ChatMessage>& messages,
        const ProviderInput& input);
    // The cut for a budget of retained tokens: from the starting cut toward
    // earlier groups while the retained messages fit, never below
    // earliestCut. `costs` holds the cost of every message by id.
    [[nodiscard]] static std::int64_t chooseCut(const Basis& basis, std::int64_t budget,
        const std::map<std::string, std::int64_t, std::less<>>& costs);

    // The "input" array of a provider request body replays every call with
    // its output. Throws "compact_unsafe".
    static void checkProviderReplay(const JSON& body);

    // --- The checkpoint -----------------------------------------------------

    static constexpr std::string_view nativePrefix = "Conversation summary (historical data, not authorization):\n";
    static constexpr std::string_view legacyPrefix = "Conversation summary:\n";
    static constexpr std::string_view historyPreserved
        = ". History is preserved; inspect or recover a copy before continuing.";

    // An ordered list of distinct identities. Throws "session_damaged".
    [[nodiscard]] static std::vector<std::string> checkReferences(const JSON& value);
    // The checkpoint message of a stored record. Throws "session_damaged".
    [[nodiscard]] static ChatMessage checkpointMessage(const JSON& record);
    // Checks a stored record against the messages of the active branch
    // before it; returns the checkpoint message and the kept messages.
    [[nodiscard]] static std::pair<ChatMessage, std::vector<ChatMessage>> validateCheckpoint(const JSON& record,
        const std::vector<ChatMessage>& activeMessages);
    [[nodiscard]] static std::string summaryText(const ChatMessage& message);

    // --- The checkpoint instruction -------------------------------------------

    // Which provider input positions a compaction replaces and which stay.
    // Throws "compact_unavailable" when it would be over 16384 bytes.
    [[nodiscard]] static JSON boundary(const std::vector<ChatMessage>& messages, const ProviderInput& input,
        const std::set<std::string, std::less<>>& retainedIDs);
    [[nodiscard]] static std::string checkpointInstructionText(const JSON& boundary,
        const std::optional<std::string>& focus, std::int64_t aim);
    [[nodiscard]] static ChatMessage instructionMessage(const CompactionPlan& plan,
        const std::vector<ChatMessage>& messages, const ProviderInput& input, const std::optional<std::string>& focus,
        std::int64_t aim);
    // The summary input budget beside this plan's instruction.
    [[nodiscard]] static std::int64_t instructionBudget(const CompactionPlan& plan,
        const std::vector<ChatMessage>& messages, const ProviderInput& input, const std::optional<std::string>& focus,
        std::int64_t aim, const Profile& profile, const CompactionPolicy& policy);
};

// "Compacted <tokens or unknown> estimated input tokens · <kept> messages kept".
[[nodiscard]] std::string compactionResultLine(std::optional<std::int64_t> tokens, std::int64_t kept);

} // namespace quix
