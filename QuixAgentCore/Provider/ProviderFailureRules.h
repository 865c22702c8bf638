#pragma once

// What a failed model request means for the run loop: did it overflow the
// model's context (never retried as it stands), and is it transient (retried
// under the retry settings)?
//
// Gateways and the providers behind them word these conditions in many ways,
// so the decisions match the provider's wording against fixed sets of
// case-insensitive patterns. Each set is compiled once, on first use, and is
// read-only afterwards, so every function here is safe on any thread.
//
// The alternatives are matched as they stand, without word boundaries: "429"
// also matches inside "14290" and "timeout" inside "timeouts". That is the
// rule, not an accident; a false "transient" costs one retry.
//
// Provider messages can be large (an error body is kept up to 8 MiB), and a
// provider may put its wording anywhere in them: a context-overflow sentence
// can follow a long echo of the input. So the whole text is searched. The
// fixed patterns are compiled to machine code once, and the engine's match
// limit bounds the work of each search (machine code counts it over the
// whole search), so a backtracking near miss over megabytes ends within
// tens of milliseconds and counts as no match.

#include "Provider/RegularExpression.h"
#include "Values/AgentError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix::QuixProviderRules {

// One fixed pattern, searched case-insensitively anywhere in a text. A
// search that hits the engine's limits counts as no match.
class FailurePattern {
public:
    // The fixed patterns all compile; one that did not would never match.
    explicit FailurePattern(std::string_view source);

    [[nodiscard]] bool matches(std::string_view text) const;

private:
    RegularExpression expression_;
};

// The quota alternatives joined into one pattern: a match means the failure
// is not retried, even when it also looks transient.
[[nodiscard]] const FailurePattern& quotaPattern();

// The transient alternatives joined into one pattern: a match means the
// failure is retried.
[[nodiscard]] const FailurePattern& transientPattern();

// False when a rate-limit pattern matches (a throttled request is not an
// overflow, whatever else the text says); otherwise true when any
// context-overflow pattern matches.
[[nodiscard]] bool isContextOverflow(std::string_view message);

// The status of a "provider_http" message: the three digits that follow the
// first "HTTP " that is followed by three digits; none without one.
[[nodiscard]] std::optional<std::int64_t> providerHTTPStatus(std::string_view message);

// The text the rules are applied to: the provider's own message when the
// error has one (even an empty one); else a fixed text for transport,
// back-pressure, unterminated-stream and HTTP errors; else the error's
// message.
[[nodiscard]] std::string providerMessageText(const AgentError& error);

// "Response incomplete: <reason>", or "Response incomplete without a provider
// reason" without one.
[[nodiscard]] std::string incompleteMessage(const std::optional<std::string>& reason);

// A copy of the error with `providerMessage` replaced when one is given, and
// `discardIncompleteReply` set when the flag is true (a false flag keeps the
// error's own value).
[[nodiscard]] AgentError withProviderMessage(AgentError error, std::optional<std::string> providerMessage,
    bool discardIncompleteReply);

// Whether a failure is a context overflow: never for "provider_incomplete"
// or a reasoning rejection; always for the two context-exceeded kinds;
// otherwise isContextOverflow of providerMessageText.
[[nodiscard]] bool isContextOverflowFailure(const AgentError& error);

// Whether a failure may be retried: never for "provider_incomplete", a
// reasoning rejection or a context overflow; always for
// "provider_incomplete_unexplained"; otherwise never for an empty
// providerMessageText or one the quota pattern matches, else exactly when the
// transient pattern matches it.
[[nodiscard]] bool isRetryableFailure(const AgentError& error);

} // namespace quix::QuixProviderRules
