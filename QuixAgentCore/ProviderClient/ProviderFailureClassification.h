#pragma once

// The kind of a failed provider request, decided from the error the provider
// or gateway sent and the HTTP status, so that the run loop, the retry rules
// and the context-overflow handling never read message texts to tell kinds
// apart. An HTTP status decides first where it is unambiguous; then a refusal
// of replayed reasoning; then the error's codes; anything else is `other`.

#include "Values/JSON.h"
#include "Values/ProviderFailure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

// The kind of an error value (an error event or a parsed error body; a
// non-object counts as empty) with an optional HTTP status. A streamed error
// event has no status (it is sometimes described as status 0; that would skip
// the reasoning rules, so the stream passes none). Never fails.
[[nodiscard]] ProviderFailure classifyProviderFailure(const JSON& error, std::optional<std::int64_t> status);

// The kind of the raw bytes of an HTTP error response with its status: the
// bytes as JSON (null when they are not JSON), and for a 400 whose kind would
// be `other`, `reasoningRejected` when the raw text is a refusal of replayed
// reasoning. Never fails.
[[nodiscard]] ProviderFailure classifyProviderFailureBody(std::string_view body, std::int64_t status);

// The message of a provider error value as the error built from it carries,
// with "Provider reported an error without a message." when it has none; none
// when there is no error value. Never fails.
[[nodiscard]] std::optional<std::string> providerErrorMessage(const std::optional<JSON>& error);

} // namespace quix
