#include "Journal/SessionSpend.h"

#include <algorithm>
#include <cmath>

namespace quix {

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

JSON SessionSpend::jsonValue() const
{
    return JSON::makeObject({ { "reported", reported }, { "unreported", unreported }, { "usd", usd } });
}

} // namespace quix
