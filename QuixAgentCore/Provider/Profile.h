#pragma once

// The validated form of one connection profile: what every model request of a
// session is built from. The whole object is kept in `raw`, because the request
// builder reads keys the typed fields do not cover.
//
// A profile is a plain value; sessions replace theirs whole.

#include "Provider/RoutingContract.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

// The model settings a single turn may carry; every one optional.
struct ProfileOverride {
    std::optional<std::string> model;
    std::optional<std::string> thinkingLevel;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> modelOutputLimit;
    std::optional<std::vector<std::string>> input;

    [[nodiscard]] bool isEmpty() const noexcept
    {
        return !model && !thinkingLevel && !contextWindow && !maxOutputTokens && !modelOutputLimit && !input;
    }
};

struct Profile {
    // Whether stored reasoning of earlier replies is sent back. `pinned` comes
    // only from a pinned routing contract.
    enum class ReasoningReplay { send, never, pinned, legacy };

    JSON raw { JSON::Object {} };
    std::string id;
    std::string api { "openai-responses" };
    std::string model;
    std::string provider;
    // The normalised Responses endpoint as an absolute URL text.
    std::string endpoint;
    std::int64_t contextWindow { 0 };
    std::int64_t maxOutput { 0 };
    std::optional<std::int64_t> modelOutputLimit;
    std::optional<std::int64_t> outputCap;
    RoutingContract routing;
    ReasoningReplay reasoning { ReasoningReplay::send };
    // Replies whose reasoning must not be replayed on this route; filled by the
    // session from its reasoning-withheld records.
    std::set<std::string> reasoningWithheld;
    // Set on a delegated child's profile so that it speaks to the model in its
    // parent's instruction role.
    std::optional<std::string> fixedInstructionRole;

    // The identity a chat journal records and later sessions compare against:
    // {"api", "model", "provider", "endpointSHA256"}, the last being the SHA-256
    // of the endpoint's URL text. Never fails.
    [[nodiscard]] JSON binding() const;

    // The binding stored with each reply: {"profile": binding(), "profileId",
    // "configurationRevision": raw "revision" unchanged (null when absent),
    // "contractSHA256": SHA-256 of the canonical text of the routing object}.
    // Never fails.
    [[nodiscard]] JSON routingBinding() const;

    // The role of the instruction message: the fixed role when set; otherwise
    // "developer" when raw "reasoning" is true (unless raw "compat" says the
    // model has no developer role), else "system".
    [[nodiscard]] std::string instructionRole() const;

    // The profile a turn runs with: this one with the turn's settings written
    // into `raw` and the typed fields that depend on them; the same profile
    // when the override is empty. Throws AgentError "invalid_params" with "The
    // turn output budget must be positive and below the context capacity; a
    // model output ceiling must be positive", "Invalid model override",
    // "Unsupported thinking level override" or "Invalid turn input override",
    // and the routing contract's refusal; a refusal leaves nothing changed.
    [[nodiscard]] Profile applyingOverride(const ProfileOverride& override) const;
};

} // namespace quix
