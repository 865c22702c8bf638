#include "Accounting/CostLimit.h"

#include "Values/AgentError.h"

#include <cmath>

namespace quix {

std::optional<CostLimitChange> parseCostLimit(const JSON& value)
{
    if (JSON::isNull(value))
        return std::nullopt;
    if (!JSON::isObject(value))
        throw AgentError("invalid_params", "costLimit must be an object with a usd amount or null");
    const JSON& usd = JSON::member(value, "usd");
    if (JSON::isNull(usd))
        return CostLimitChange {};
    const double* amount = usd.numberIfAny();
    if (!amount || !std::isfinite(*amount) || *amount <= 0 || *amount > maximumCostLimitUSD)
        throw AgentError("invalid_params", "A cost limit must be a positive amount of US dollars");
    return CostLimitChange { *amount };
}

} // namespace quix
