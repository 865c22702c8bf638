#include "Costs/CostLimit.h"

#include "Values/AgentError.h"

#include <string_view>

namespace quix::app {

namespace {

constexpr std::string_view costLimitRefusal = "A cost limit is a number of dollars or \"none\"";

} // namespace

std::string CostLimit::jsonText() const
{
    if (!usd)
        return JSON::encodedData(JSON(std::string_view("none")));
    return JSON::encodedData(JSON(*usd));
}

CostLimit CostLimit::fromJSON(const JSON& value)
{
    if (const std::string* text = value.stringIfAny()) {
        if (*text == "none")
            return unlimited();
        throw AgentError("undecodable_record", std::string(costLimitRefusal));
    }
    if (const double* number = value.numberIfAny())
        return dollars(*number);
    throw AgentError("undecodable_record", std::string(costLimitRefusal));
}

} // namespace quix::app
