#include "Values/AgentError.h"

#include <array>

namespace quix {

namespace {

constexpr std::array<std::string_view, 9> providerFailureNames {
    "inputContextExceeded",
    "inputPlusOutputContextExceeded",
    "outputLimitInvalid",
    "requestBodyTooLarge",
    "rateLimited",
    "authentication",
    "transientTransport",
    "other",
    "reasoningRejected",
};

} // namespace

std::string_view rawValue(ProviderFailure failure) noexcept
{
    return providerFailureNames[static_cast<std::size_t>(failure)];
}

std::optional<ProviderFailure> providerFailureFromRaw(std::string_view raw) noexcept
{
    for (std::size_t i = 0; i < providerFailureNames.size(); ++i) {
        if (providerFailureNames[i] == raw)
            return static_cast<ProviderFailure>(i);
    }
    return std::nullopt;
}

AgentError::AgentError(std::string code_, std::string message_)
    : code(std::move(code_))
    , message(std::move(message_))
{
}

AgentError AgentError::invalidParams(std::string message)
{
    return AgentError("invalid_params", std::move(message));
}

std::optional<AgentError> AgentError::held(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& agentError) {
        return agentError;
    } catch (...) {
        return std::nullopt;
    }
}

AgentError AgentError::providerIncomplete(const JSON& reason)
{
    const std::string* text = reason.stringIfAny();
    const bool unexplained = JSON::isNull(reason) || (text && text->empty());
    std::string message = text ? "Response incomplete: " + *text : "Response incomplete without a provider reason";
    AgentError error(unexplained ? "provider_incomplete_unexplained" : "provider_incomplete", message);
    error.providerMessage = std::move(message);
    return error;
}

JSON AgentError::jsonValue() const
{
    return JSON::makeObject({ { "code", code }, { "message", message } });
}

} // namespace quix
