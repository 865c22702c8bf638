#include "Session/AttemptAccounting.h"

#include <optional>
#include <string>

namespace quix {

namespace {

JSON emptyCoding()
{
    return JSON::makeObject({
        { "attempts", JSON(JSON::Object {}) },
        { "revision", JSON(0) },
        { "usageTotals", JSON(JSON::Object {}) },
        { "usageReported", JSON(JSON::Object {}) },
        { "usageUnknownRequests", JSON(0) },
        { "unkeyedUSD", JSON(0) },
    });
}

} // namespace

std::int64_t AttemptAccounting::revision() const
{
    return JSON::integerValue(JSON::member(coding, "revision")).value_or(0);
}

bool AttemptAccounting::hasFamilyBudgetEntries() const
{
    const JSON& attempts = JSON::member(coding, "attempts");
    if (!JSON::isObject(attempts))
        return false;
    for (const auto& member : JSON::objectMembers(attempts)) {
        const JSON& entry = member.value;
        if (!JSON::isNull(JSON::member(entry, "admission")))
            return true;
        const JSON& contribution = JSON::member(entry, "contribution");
        if (JSON::isObject(contribution) && !JSON::isNull(JSON::member(contribution, "sideParents")))
            return true;
    }
    return false;
}

bool AttemptAccounting::isUnkeyedCost(std::string_view customType, const JSON& data)
{
    if (customType != costType)
        return false;
    if (JSON::boolValue(JSON::member(data, "reset")) == true)
        return false;
    const std::optional<std::string> attemptID = JSON::stringValue(JSON::member(data, "attemptId"));
    return !attemptID || attemptID->empty();
}

void AttemptAccounting::applyUnkeyedCost(const JSON& data, SessionSpend& spend)
{
    const JSON cost = JSON::isObject(data) ? data : JSON(JSON::Object {});
    spend.add(cost);
    SessionSpend alone;
    alone.add(cost);

    if (JSON::isNull(coding))
        coding = emptyCoding();
    if (const std::optional<double> unkeyed = JSON::numberValue(JSON::member(coding, "unkeyedUSD")))
        JSON::setMember(coding, "unkeyedUSD", JSON(*unkeyed + alone.usd));
    const std::int64_t unknown = JSON::integerValue(JSON::member(coding, "usageUnknownRequests")).value_or(0);
    JSON::setMember(coding, "usageUnknownRequests", JSON(static_cast<double>(unknown + alone.reported + alone.unreported)));
}

} // namespace quix
