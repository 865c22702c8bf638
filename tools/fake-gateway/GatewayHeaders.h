#pragma once

// The cost, routing and rate-limit headers a LiteLLM-style gateway puts on
// its answers. Values are texts, written exactly as given, so that a test can
// send a malformed cost (" 0.01", "1e13", "NaN") as easily as a good one.

#include "fake-gateway/Reply.h"

#include <optional>
#include <string>

namespace quix::fakegateway {

struct GatewayHeaders {
    std::optional<std::string> responseCost {};               // x-litellm-response-cost
    std::optional<std::string> responseCostOriginal {};       // x-litellm-response-cost-original
    std::optional<std::string> responseCostDiscountAmount {}; // x-litellm-response-cost-discount-amount
    std::optional<std::string> responseCostMarginAmount {};   // x-litellm-response-cost-margin-amount
    std::optional<std::string> responseCostMarginPercent {};  // x-litellm-response-cost-margin-percent
    std::optional<std::string> responseCostInput {};          // x-litellm-response-cost-input
    std::optional<std::string> responseCostOutput {};         // x-litellm-response-cost-output
    std::optional<std::string> responseCostReasoning {};      // x-litellm-response-cost-reasoning
    std::optional<std::string> responseCostToolUsage {};      // x-litellm-response-cost-tool-usage
    std::optional<std::string> classifierCost {};             // x-litellm-classifier-cost
    std::optional<std::string> modelGroup {};                 // x-litellm-model-group
    std::optional<std::string> modelName {};                  // x-litellm-model-name
    std::optional<std::string> callID {};                     // x-litellm-call-id
    std::optional<std::string> version {};                    // x-litellm-version
    std::optional<std::string> keySpend {};                   // x-litellm-key-spend
    std::optional<std::string> cacheKey {};                   // x-litellm-cache-key
    std::optional<std::string> rateLimitLimitRequests {};     // x-ratelimit-limit-requests
    std::optional<std::string> rateLimitRemainingRequests {}; // x-ratelimit-remaining-requests
    std::optional<std::string> rateLimitResetRequests {};     // x-ratelimit-reset-requests
    std::optional<std::string> rateLimitLimitTokens {};       // x-ratelimit-limit-tokens
    std::optional<std::string> rateLimitRemainingTokens {};   // x-ratelimit-remaining-tokens
    std::optional<std::string> rateLimitResetTokens {};       // x-ratelimit-reset-tokens
    std::optional<std::string> retryAfter {};                 // retry-after

    // One header per set field, in the order of the fields above, with the
    // lower-case names the gateway sends.
    [[nodiscard]] Headers headers() const;

    // Reads {"responseCost": "0.01", "modelGroup": "gpt-5", ...}: member names
    // are the field names above, values texts or numbers (a number is written
    // in its shortest form). Throws AgentError "invalid_scenario" naming
    // `where` and the member for an unknown member or a value of another kind.
    [[nodiscard]] static GatewayHeaders fromJSON(const JSON& value, const std::string& where);
};

} // namespace quix::fakegateway
