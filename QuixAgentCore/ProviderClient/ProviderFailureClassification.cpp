#include "ProviderClient/ProviderFailureClassification.h"

#include "ProviderClient/ProviderErrorEvents.h"
#include "ProviderClient/ReasoningRejection.h"
#include "Text/Text.h"
#include "Values/AgentError.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quix {

namespace {

bool isAnyOf(const std::vector<std::string>& candidates, std::initializer_list<std::string_view> codes)
{
    return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& candidate) {
        return std::find(codes.begin(), codes.end(), candidate) != codes.end();
    });
}

} // namespace

ProviderFailure classifyProviderFailure(const JSON& error, std::optional<std::int64_t> status)
{
    if (status && *status != 400) {
        switch (*status) {
        case 401:
        case 403:
            return ProviderFailure::authentication;
        case 413:
            return ProviderFailure::requestBodyTooLarge;
        case 429:
            return ProviderFailure::rateLimited;
        default:
            break;
        }
    } else if (ReasoningRejection::classifyErrorBody(error)) {
        // Elsewhere this step is called the reasoning-rejection detector.
        return ProviderFailure::reasoningRejected;
    }

    const JSON& nested = JSON::member(JSON::member(error, "response"), "error");
    const JSON& errorObject = JSON::isNull(nested) ? JSON::member(error, "error") : nested;
    std::vector<std::string> candidates;
    for (const std::string* code : { JSON::member(errorObject, "code").stringIfAny(),
             JSON::member(errorObject, "type").stringIfAny(), JSON::member(error, "code").stringIfAny() }) {
        if (code)
            candidates.push_back(Text::lowercased(*code));
    }

    // The output-limit codes win over the context codes: a provider that
    // names both refused the requested output budget.
    if (isAnyOf(candidates, { "invalid_max_output_tokens", "max_output_tokens_exceeded", "invalid_max_tokens" }))
        return ProviderFailure::outputLimitInvalid;
    if (isAnyOf(candidates, { "input_plus_output_context_exceeded" }))
        return ProviderFailure::inputPlusOutputContextExceeded;
    if (isAnyOf(candidates, { "context_length_exceeded", "context_window_exceeded", "input_too_long", "contextwindowexceedederror" }))
        return ProviderFailure::inputContextExceeded;
    return ProviderFailure::other;
}

ProviderFailure classifyProviderFailureBody(std::string_view body, std::int64_t status)
{
    JSON parsed;
    try {
        parsed = JSON::parse(body);
    } catch (const AgentError&) {
        // A body that is not JSON is classified as no error value at all.
    }
    const ProviderFailure failure = classifyProviderFailure(parsed, status);
    if (failure == ProviderFailure::other && status == 400 && ReasoningRejection::classifyBody(body))
        return ProviderFailure::reasoningRejected;
    return failure;
}

std::optional<std::string> providerErrorMessage(const std::optional<JSON>& error)
{
    if (!error)
        return std::nullopt;
    return providerFailedError(*error, "Provider reported an error without a message.").message;
}

} // namespace quix
