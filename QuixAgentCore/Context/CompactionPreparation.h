#pragma once

// Everything a compaction needs before it sends anything: the count of the
// chat's current request, the summary profile, the chosen plan, the summary
// request's messages (the context unchanged, then the checkpoint
// instruction), the ids it replaces and the source fingerprint.
//
// The plan is chosen against the shares of the policy by fit tests that
// simulate the compacted chat: a placeholder of the summary's size, then the
// retained messages. The costs and encoded sizes of the messages come from
// one provider input of the context, so a fit test sums numbers instead of
// building a request per candidate cut.
//
// A pure function of its inputs; it sends nothing and changes no state.

#include "Context/CompactionPlan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quix {

// The estimate of one request as the fit tests read it.
struct CompactionCount {
    std::int64_t requestTokens { 0 };
    std::int64_t contextWindow { 0 };
    std::int64_t outputBudget { 0 };

    // max(0, window − output budget − margin).
    [[nodiscard]] std::int64_t inputBudget() const noexcept;
    [[nodiscard]] bool fitsInputBudget() const noexcept { return inputBudget() >= requestTokens; }
    [[nodiscard]] JSON json() const;

    // The estimated tokens of the request input of `messages` under
    // `instructions` and `profile`; the output budget is the profile's
    // output allowance.
    [[nodiscard]] static CompactionCount of(const std::vector<ChatMessage>& messages, std::string_view instructions,
        const Profile& profile);
};

struct PreparedCompaction {
    CompactionCount before;
    Profile profile;
    CompactionPlan plan;
    std::vector<ChatMessage> messages;
    std::vector<std::string> replacedIDs;
    std::string fingerprint;
    std::optional<std::int64_t> replacementTarget;
    std::optional<std::string> continuationText;
    bool recoveryOnly { false };
};

struct CompactionRequestInputs {
    // The chat's active context; only its replay-eligible messages count.
    std::vector<ChatMessage> context;
    Profile profile;
    std::string instructions;
    // The chat's id, which its request bodies carry.
    std::string sessionID;
    CompactionPolicy policy;
    std::optional<std::string> taskRootID;
    bool keepTask { true };
    // "manual", "threshold", "context-rejection" or "agent-delivery".
    std::string trigger;
    std::optional<std::string> focus;
    bool recovery { false };
};

inline constexpr std::string_view compactionContinuationText
    = "The task was in progress when this checkpoint was made. Continue from the retained request and latest results "
      "without asking the owner to repeat them, and without redoing work the summary records as done.";

// Throws "compact_budget", "compact_unavailable", "compact_unsafe",
// "unsupported_image" and the request builder's errors.
[[nodiscard]] PreparedCompaction prepareCompaction(const CompactionRequestInputs& inputs);

// The replay-eligible messages, in order.
[[nodiscard]] std::vector<ChatMessage> replayEligibleMessages(const std::vector<ChatMessage>& messages);

// The stand-in for the checkpoint not yet written, sized at four characters a
// token.
[[nodiscard]] ChatMessage placeholderCheckpoint(std::int64_t tokens, const std::optional<std::string>& continuationText);

} // namespace quix
