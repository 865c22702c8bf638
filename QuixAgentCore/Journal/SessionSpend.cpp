#include "Journal/SessionSpend.h"

#include "Values/AgentError.h"
#include "Values/RecordCoding.h"

#include <algorithm>
#include <cmath>

namespace quix {

namespace {

// Only written here: a spend is read back by add, which adds what it can use
// and never fails.
constexpr auto spendTable = RecordCoding::table("session spend", {
    RecordCoding::required<&SessionSpend::usd>("usd"),
    RecordCoding::required<&SessionSpend::reported>("reported"),
    RecordCoding::required<&SessionSpend::unreported>("unreported"),
});

} // namespace

void SessionSpend::add(const JSON& spend)
{
    if (std::optional<double> value = JSON::numberValue(JSON::member(spend, "usd"));
        value && std::isfinite(*value) && *value >= 0 && *value <= maximumUSD)
        usd += *value;
    if (std::optional<std::int64_t> value = JSON::integerValue(JSON::member(spend, "reported")))
        reported += std::clamp<std::int64_t>(*value, 0, maximumCount);
    if (std::optional<std::int64_t> value = JSON::integerValue(JSON::member(spend, "unreported")))
        unreported += std::clamp<std::int64_t>(*value, 0, maximumCount);
}

std::optional<SessionSpend> SessionSpend::parseSeed(const JSON& value)
{
    if (JSON::isNull(value))
        return std::nullopt;
    const AgentError refused("invalid_params", "costSeed must carry a non-negative usd amount and request counts");
    if (!JSON::isObject(value))
        throw refused;
    const std::optional<double> usd = JSON::numberValue(JSON::member(value, "usd"));
    if (!usd || !std::isfinite(*usd) || *usd < 0 || *usd > maximumUSD)
        throw refused;
    for (const char* count : { "reported", "unreported" }) {
        if (const std::optional<std::int64_t> n = JSON::integerValue(JSON::member(value, count)); n && *n < 0)
            throw refused;
    }
    SessionSpend seed;
    seed.add(value);
    return seed;
}

JSON SessionSpend::jsonValue() const
{
    return spendTable.encode(*this);
}

} // namespace quix
