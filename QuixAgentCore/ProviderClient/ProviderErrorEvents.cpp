#include "ProviderClient/ProviderErrorEvents.h"

#include "ProviderClient/ProviderFailureClassification.h"
#include "Text/Text.h"

#include <optional>
#include <string_view>

namespace quix {

namespace {

// The first candidate that is a string and not blank once trimmed, trimmed.
std::optional<std::string> firstNonBlank(std::initializer_list<const std::string*> candidates)
{
    for (const std::string* candidate : candidates) {
        if (!candidate)
            continue;
        const std::string_view trimmed = Text::trimmedWhitespace(*candidate);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::nullopt;
}

} // namespace

bool isProviderErrorEvent(const JSON& value)
{
    if (!JSON::isObject(value))
        return false;
    if (const std::string* type = JSON::member(value, "type").stringIfAny())
        return *type == "error" || *type == "response.failed";
    return !JSON::isNull(JSON::member(value, "error"));
}

AgentError providerFailedError(const JSON& payload, const std::string& fallback)
{
    const JSON& nested = JSON::member(JSON::member(payload, "response"), "error");
    const JSON& error = JSON::isObject(JSON::member(payload, "response")) && !JSON::isNull(nested)
        ? nested
        : JSON::member(payload, "error");

    std::string message = firstNonBlank({
                                            JSON::member(error, "message").stringIfAny(),
                                            error.stringIfAny(),
                                            JSON::member(payload, "message").stringIfAny(),
                                        })
                              .value_or(fallback);
    const std::optional<std::string> code = firstNonBlank({
        JSON::member(error, "code").stringIfAny(),
        JSON::member(error, "type").stringIfAny(),
        JSON::member(payload, "code").stringIfAny(),
    });
    if (code)
        message += " (" + *code + ")";

    AgentError failure("provider_failed", std::move(message));
    failure.failure = classifyProviderFailure(payload, std::nullopt);
    return failure;
}

} // namespace quix
