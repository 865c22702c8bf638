#include "Provider/RetrySettings.h"

#include "Values/AgentError.h"

namespace quix::QuixProviderRules {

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

} // namespace quix::QuixProviderRules
