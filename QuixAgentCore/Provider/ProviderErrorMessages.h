#pragma once

// The provider's wording of a failure in one recognisable shape.
//
// When the gateway rejects a request, a stream reports an error, or the
// connection fails, the failed request's error keeps the provider's wording in
// `providerMessage`. The user reads it, and the failure rules match their
// quota, transient and context-overflow patterns against it, so its shape is
// part of the contract: "OpenAI API error (<status>): …" for HTTP failures,
// the event's own message for stream errors, and a few fixed words for
// transport failures. JSON values inside these texts are written in their
// canonical form so that equal values give equal texts.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix::QuixProviderRules {

// JavaScript's truthiness of a JSON value: a non-empty string, a number that
// is neither zero nor NaN, true, and every object and array.
[[nodiscard]] bool isTruthy(const JSON& value);

// None for a value that is not truthy; a truthy string as it is; any other
// truthy value as its JSON text.
[[nodiscard]] std::optional<std::string> valueText(const JSON& value);

// "<status> <message>", or "<status> status code (no body)" for an empty
// message.
[[nodiscard]] std::string statusLine(std::string_view message, std::int64_t status);

// The message of an HTTP response with a failure status: "OpenAI API error
// (<status>): " followed by the provider's message with its status, and the
// provider's error object when the message does not already hold it (cut to
// 4000 UTF-16 units). Never fails.
[[nodiscard]] std::string httpErrorMessage(std::int64_t status, std::string_view body);

// The message of an error or failure event in a stream, or of a response that
// ended without its result ("incomplete: <reason>", or "Unknown error (no
// error details in response)"). A value that is not an object counts as an
// empty object. Never fails.
[[nodiscard]] std::string streamErrorMessage(const JSON& event);

// The message of a failed connection: "Request timed out." for a time-out,
// else "terminated" when the stream was terminated, else "Connection error.".
[[nodiscard]] std::string transportErrorMessage(bool timedOut, bool terminated);

} // namespace quix::QuixProviderRules
