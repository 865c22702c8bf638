#pragma once

// The sentences a user reads when a provider request fails at the gateway or
// on the way to it: what went wrong, where to look, and the attempt id under
// which the exchange was captured. The request path ends the message of its
// HTTP-status failure with the first and makes the second the message of its
// transport failure.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

// The provider's own message (a full stop added unless it ends with one), the
// sentence for the status when there is one, and, only without a provider
// message, the pointer to the captured request; joined with single spaces.
// Never fails. (The request rules call this ProviderClient::httpFailureDetail.)
[[nodiscard]] std::string gatewayStatusExplanation(std::int64_t status,
    const std::optional<std::string>& providerMessage, std::string_view attemptID);

// The sentence for a transport error (a URLError by its code; any other error
// the generic sentence), then " Inspect request <attemptID>.". Never fails.
// (The request rules call this ProviderClient::transportFailureMessage.)
[[nodiscard]] std::string transportFailureExplanation(const std::exception_ptr& error, std::string_view attemptID);

} // namespace quix
