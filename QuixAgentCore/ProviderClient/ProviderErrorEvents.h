#pragma once

// Whether a JSON value received from the gateway reports a failure, and the
// error that ends the attempt when it does. The stream checks every event
// with these; the terminal checks use the error for a terminal response that
// did not succeed. Each caller passes its own fallback sentence for a payload
// that carries no message.

#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <string>

namespace quix {

// True for an object whose "type" is the string "error" or "response.failed";
// an object whose "type" is any other string never is, whatever else it
// holds. Without a string "type", true when the object's "error" member is
// present and not null. Never true for a value that is not an object. Never
// fails. (The failure rules call this ProviderAccumulator::isErrorEvent.)
[[nodiscard]] bool isProviderErrorEvent(const JSON& value);

// The "provider_failed" error of a payload (an error event or a terminal
// response; a non-object counts as an empty object): the first non-blank
// message of the nested `response.error`, else of `error`, else the payload's
// own "message", trimmed, or the fallback; followed by " (<code>)" when the
// error or the payload names a code or an error type. The failure kind is the
// classification of the whole payload as a streamed one. Never fails; the
// caller throws what it gives. (The failure rules call this
// ProviderAccumulator::providerFailure.)
[[nodiscard]] AgentError providerFailedError(const JSON& payload, const std::string& fallback);

} // namespace quix
