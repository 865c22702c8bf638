#pragma once

// The closed set of kinds a failed model request is classified into. The
// provider client decides the kind; the error record only carries it.

#include <optional>
#include <string_view>

namespace quix {

enum class ProviderFailure {
    inputContextExceeded,
    inputPlusOutputContextExceeded,
    outputLimitInvalid,
    requestBodyTooLarge,
    rateLimited,
    authentication,
    transientTransport,
    other,
    reasoningRejected,
};

// The raw text of a kind equals its name.
[[nodiscard]] std::string_view rawValue(ProviderFailure failure) noexcept;
[[nodiscard]] std::optional<ProviderFailure> providerFailureFromRaw(std::string_view raw) noexcept;

} // namespace quix
