#include "fake-gateway/GatewayHeaders.h"

#include "Values/AgentError.h"

namespace quix::fakegateway {

namespace {

struct Field {
    const char* key;
    const char* header;
    std::optional<std::string> GatewayHeaders::*member;
};

// The order of the headers on the wire.
const Field fields[] = {
    { "responseCost", "x-litellm-response-cost", &GatewayHeaders::responseCost },
    { "responseCostOriginal", "x-litellm-response-cost-original", &GatewayHeaders::responseCostOriginal },
    { "responseCostDiscountAmount", "x-litellm-response-cost-discount-amount",
        &GatewayHeaders::responseCostDiscountAmount },
    { "responseCostMarginAmount", "x-litellm-response-cost-margin-amount", &GatewayHeaders::responseCostMarginAmount },
    { "responseCostMarginPercent", "x-litellm-response-cost-margin-percent",
        &GatewayHeaders::responseCostMarginPercent },
    { "responseCostInput", "x-litellm-response-cost-input", &GatewayHeaders::responseCostInput },
    { "responseCostOutput", "x-litellm-response-cost-output", &GatewayHeaders::responseCostOutput },
    { "responseCostReasoning", "x-litellm-response-cost-reasoning", &GatewayHeaders::responseCostReasoning },
    { "responseCostToolUsage", "x-litellm-response-cost-tool-usage", &GatewayHeaders::responseCostToolUsage },
    { "classifierCost", "x-litellm-classifier-cost", &GatewayHeaders::classifierCost },
    { "modelGroup", "x-litellm-model-group", &GatewayHeaders::modelGroup },
    { "modelName", "x-litellm-model-name", &GatewayHeaders::modelName },
    { "callID", "x-litellm-call-id", &GatewayHeaders::callID },
    { "version", "x-litellm-version", &GatewayHeaders::version },
    { "keySpend", "x-litellm-key-spend", &GatewayHeaders::keySpend },
    { "cacheKey", "x-litellm-cache-key", &GatewayHeaders::cacheKey },
    { "rateLimitLimitRequests", "x-ratelimit-limit-requests", &GatewayHeaders::rateLimitLimitRequests },
    { "rateLimitRemainingRequests", "x-ratelimit-remaining-requests", &GatewayHeaders::rateLimitRemainingRequests },
    { "rateLimitResetRequests", "x-ratelimit-reset-requests", &GatewayHeaders::rateLimitResetRequests },
    { "rateLimitLimitTokens", "x-ratelimit-limit-tokens", &GatewayHeaders::rateLimitLimitTokens },
    { "rateLimitRemainingTokens", "x-ratelimit-remaining-tokens", &GatewayHeaders::rateLimitRemainingTokens },
    { "rateLimitResetTokens", "x-ratelimit-reset-tokens", &GatewayHeaders::rateLimitResetTokens },
    { "retryAfter", "retry-after", &GatewayHeaders::retryAfter },
};

} // namespace

Headers GatewayHeaders::headers() const
{
    Headers out;
    for (const auto& field : fields) {
        if (const auto& value = this->*field.member)
            out.push_back({ field.header, *value });
    }
    return out;
}

GatewayHeaders GatewayHeaders::fromJSON(const JSON& value, const std::string& where)
{
    const auto* object = value.objectIfAny();
    if (!object)
        throw AgentError("invalid_scenario", "Invalid scenario: " + where + " must be an object");
    GatewayHeaders out;
    for (const auto& member : *object) {
        const Field* found = nullptr;
        for (const auto& field : fields) {
            if (member.key == field.key)
                found = &field;
        }
        if (!found)
            throw AgentError("invalid_scenario", "Invalid scenario: " + where + " has an unknown member " + member.key);
        if (const auto* text = member.value.stringIfAny())
            out.*found->member = *text;
        else if (member.value.numberIfAny())
            out.*found->member = JSON::encodedText(member.value);
        else
            throw AgentError("invalid_scenario",
                "Invalid scenario: " + where + "." + member.key + " must be a text or a number");
    }
    return out;
}

} // namespace quix::fakegateway
