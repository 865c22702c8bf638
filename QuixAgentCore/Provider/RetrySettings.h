#pragma once

// The host's automatic-retry policy for provider requests: whether failed
// requests are retried, how often, and how long to wait before the first retry
// (the wait doubles with each further retry). The host keeps one current value,
// replaced whole by "retry.configure", and hands a copy to each session.

#include "Values/JSON.h"

#include <chrono>
#include <cstdint>

namespace quix {
class AgentError;
} // namespace quix

namespace quix::QuixProviderRules {

struct RetrySettings {
    bool enabled { true };
    std::int64_t maxRetries { 3 };
    double baseDelayMs { 2000 };

    // Reads {enabled: bool, maxRetries: integer 0-10, baseDelayMs: 1-60000};
    // a value that is not an object counts as the empty object and other
    // members are ignored. Throws AgentError "invalid_params" "Retry settings
    // need enabled, maxRetries 0–10 and baseDelayMs from 1 to 60000" whatever
    // member is wrong.
    [[nodiscard]] static RetrySettings parse(const JSON& value);

    // {"baseDelayMs", "enabled", "maxRetries"}.
    [[nodiscard]] JSON json() const;

    // Whether a request that failed with `failure` after `retriesMade`
    // retries is retried: only while enabled, with retries left, and for a
    // retryable failure. Cancellation is the caller's to check.
    [[nodiscard]] bool allowsRetry(std::int64_t retriesMade, const AgentError& failure) const;

    // The wait before retry `retry` (1 for the first; lower counts as 1):
    // baseDelayMs x 2^(retry-1) milliseconds in whole nanoseconds, truncated.
    // The wait is capped at maxRetryDelay: within the settings' bounds the
    // doubling could otherwise reach hours, which no user waits through.
    [[nodiscard]] std::chrono::nanoseconds delayBeforeRetry(std::int64_t retry) const;

    static constexpr std::chrono::nanoseconds maxRetryDelay { std::chrono::minutes(5) };

    friend bool operator==(const RetrySettings&, const RetrySettings&) = default;
};

} // namespace quix::QuixProviderRules
