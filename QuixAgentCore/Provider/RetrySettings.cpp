#include "Provider/RetrySettings.h"

#include "Provider/ProviderFailureRules.h"
#include "Values/AgentError.h"

#include <algorithm>
#include <cmath>

namespace quix::QuixProviderRules {

// Not a field table: these are command parameters with ranges, read from a
// value that may be no object, and every refusal has the same message.
RetrySettings RetrySettings::parse(const JSON& value)
{
    auto refuse = [] { return AgentError::invalidParams("Retry settings need enabled, maxRetries 0\xE2\x80\x93" "10 and baseDelayMs from 1 to 60000"); };
    const JSON empty = JSON::Object {};
    const JSON& settings = JSON::isObject(value) ? value : empty;

    const bool* enabled = JSON::member(settings, "enabled").boolIfAny();
    if (!enabled)
        throw refuse();
    const std::optional<std::int64_t> maxRetries = JSON::integerValue(JSON::member(settings, "maxRetries"));
    if (!maxRetries || *maxRetries < 0 || *maxRetries > 10)
        throw refuse();
    const double* baseDelayMs = JSON::member(settings, "baseDelayMs").numberIfAny();
    // Written so that NaN fails the comparison.
    if (!baseDelayMs || !(*baseDelayMs >= 1 && *baseDelayMs <= 60'000))
        throw refuse();
    return RetrySettings { *enabled, *maxRetries, *baseDelayMs };
}

JSON RetrySettings::json() const
{
    return JSON::makeObject({
        { "enabled", JSON(enabled) },
        { "maxRetries", JSON(static_cast<double>(maxRetries)) },
        { "baseDelayMs", JSON(baseDelayMs) },
    });
}

bool RetrySettings::allowsRetry(std::int64_t retriesMade, const AgentError& failure) const
{
    return enabled && retriesMade < maxRetries && isRetryableFailure(failure);
}

std::chrono::nanoseconds RetrySettings::delayBeforeRetry(std::int64_t retry) const
{
    // The exponent is clamped before the power is taken, and the product is
    // compared with the cap in floating point before it is converted, so no
    // step can overflow an integer.
    const int exponent = static_cast<int>(std::clamp<std::int64_t>(retry, 1, 64) - 1);
    const double nanoseconds = baseDelayMs * std::ldexp(1.0, exponent) * 1'000'000.0;
    const double cap = static_cast<double>(maxRetryDelay.count());
    if (!(nanoseconds > 0))
        return std::chrono::nanoseconds(0);
    if (!(nanoseconds < cap))
        return maxRetryDelay;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

} // namespace quix::QuixProviderRules
