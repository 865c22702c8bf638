#pragma once

// The validated form of one connection profile: what every model request of a
// session is built from. The whole object is kept in `raw`, because the request
// builder reads keys the typed fields do not cover.
//
// A profile is a plain value; sessions replace theirs whole. Every operation
// that changes `raw` parses the changed object again, so the typed fields
// always describe `raw`.

#include "ProviderValues/RoutingContract.h"
#include "Values/JSON.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

    // The thinking levels a profile and a turn may name.
    static constexpr std::array<std::string_view, 8> supportedThinkingLevels {
        "default", "off", "minimal", "low", "medium", "high", "xhigh", "max",
    };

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

    // Reads a connection profile object, strictly and in a fixed order: the
    // first broken rule refuses it. Throws AgentError with the refusal's own
    // code and message:
    //   "invalid_profile" "Profile must be an object";
    //   "invalid_params" "Invalid profile id" / "Invalid API" / "Invalid model"
    //     / "Invalid provider" / "Invalid endpoint" for a missing, empty or
    //     over-long text;
    //   "unsupported_api" when "api" is not "openai-responses";
    //   "invalid_range" "Invalid numeric range" for a number out of range;
    //   "invalid_profile" "The positive output budget must fit below context
    //     capacity; a model output ceiling must be positive";
    //   "invalid_endpoint" (see normalizedResponsesEndpoint);
    //   "invalid_profile" "Invalid header", "Unsupported thinking level" or
    //     "Choose whether reasoning is sent back";
    //   the routing contract's "routing_contract" refusals.
    [[nodiscard]] static Profile parse(const JSON& value);

    // parse() of a changed object, keeping this profile's reasoningWithheld
    // and fixedInstructionRole. Throws what parse() throws.
    [[nodiscard]] Profile reparsed(const JSON& value) const;

    // This profile re-read with "outputCap" set to max(tokens, 1), so that a
    // request asks for a smaller reply. Throws what parse() throws (a cap above
    // 1,000,000 is out of range).
    [[nodiscard]] Profile withOutputCap(std::int64_t tokens) const;

    // A copy whose reasoningWithheld is the given set.
    [[nodiscard]] Profile withReasoningWithheld(std::set<std::string> replies) const;

    // The output limit a request sends: none when raw "compat" says the model
    // takes no output limit ("supportsMaxOutputTokens": false); otherwise
    // outputCap, else modelOutputLimit.
    [[nodiscard]] std::optional<std::int64_t> requestOutputLimit() const;

    // `raw` without the members that may hold credentials: "headers",
    // "apiKey", "key", "token" and "authorization".
    [[nodiscard]] JSON credentialFreeRaw() const;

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
    // and what parse() throws for the changed object; a refusal leaves
    // nothing changed.
    [[nodiscard]] Profile applyingOverride(const ProfileOverride& override) const;
};

} // namespace quix
