#pragma once

// The one error record of the host. Expected failures throw it; the command
// router turns it into the error object of a reply, so its code and message
// reach the user unchanged.

#include "Values/JSON.h"
#include "Values/ProviderFailure.h"

#include <exception>
#include <optional>
#include <string>

namespace quix {

class AgentError : public std::exception {
public:
    AgentError(std::string code, std::string message);

    // The shared step of the parameter readers: code "invalid_params".
    [[nodiscard]] static AgentError invalidParams(std::string message);

    // The error of a reply the provider ended as incomplete, from its reason
    // value (null when the provider gave none). A non-empty string reason, or
    // one of another kind, gives "provider_incomplete"; null or the empty
    // string gives "provider_incomplete_unexplained", which the run loop may
    // retry. The message is "Response incomplete: <reason>" for a string
    // reason, else "Response incomplete without a provider reason"; the
    // provider message is the same text.
    [[nodiscard]] static AgentError providerIncomplete(const JSON& reason);

    // The AgentError `error` holds; none for a null pointer or any other
    // exception.
    [[nodiscard]] static std::optional<AgentError> held(const std::exception_ptr& error);

    std::string code;
    std::string message;
    std::optional<ProviderFailure> failure;
    std::optional<std::string> attemptID;
    std::optional<std::string> providerMessage;
    bool discardIncompleteReply { false };

    // The message, unchanged.
    [[nodiscard]] const std::string& errorDescription() const noexcept { return message; }
    [[nodiscard]] const char* what() const noexcept override { return message.c_str(); }

    // {"code", "message"} and nothing else: the optional details never leave
    // the host through this form.
    [[nodiscard]] JSON jsonValue() const;
};

// Codes the application matches by value.
namespace AgentErrorCode {
inline constexpr const char* sessionMissing = "session_missing";
inline constexpr const char* nothingToRetry = "nothing_to_retry";
inline constexpr const char* nothingToContinue = "nothing_to_continue";
inline constexpr const char* journalUncertain = "journal_uncertain";
} // namespace AgentErrorCode

} // namespace quix
