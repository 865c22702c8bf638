#include "Accounting/UnknownUsage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quix::UnknownUsage {

namespace {

bool reportsUsage(const JSON& contribution)
{
    if (!JSON::isObject(contribution) || JSON::stringValue(JSON::member(contribution, "source")) == "side-history")
        return false;
    const JSON& usage = JSON::member(contribution, "usage");
    for (const char* key : { "input", "output", "cacheRead", "cacheWrite", "reasoning", "total" }) {
        const double* figure = JSON::member(usage, key).numberIfAny();
        if (figure && std::isfinite(*figure) && *figure >= 0)
            return true;
    }
    return false;
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    return a > largest - b ? largest : a + b;
}

} // namespace

std::int64_t countReportedUsage(const JSON& accounting, std::int64_t start)
{
    std::int64_t count = start;
    for (const auto& entry : JSON::objectMembers(JSON::member(accounting, "attempts"))) {
        if (reportsUsage(JSON::member(entry.value, "contribution")))
            ++count;
    }
    return count;
}

JSON reconciled(JSON accounting, std::int64_t reported, std::int64_t unreported)
{
    if (!JSON::isObject(accounting))
        accounting = JSON(JSON::Object {});
    const std::int64_t requests = saturatingSum(std::max<std::int64_t>(reported, 0), std::max<std::int64_t>(unreported, 0));
    const std::int64_t unknown = std::max<std::int64_t>(0, requests - countReportedUsage(accounting, 0));
    JSON::setMember(accounting, "usageUnknownRequests", JSON(static_cast<double>(unknown)));
    return accounting;
}

JSON reconciledWithSpend(JSON accounting, const JSON& spend)
{
    return reconciled(std::move(accounting), JSON::nonNegativeInteger(JSON::member(spend, "reported")).value_or(0),
        JSON::nonNegativeInteger(JSON::member(spend, "unreported")).value_or(0));
}

} // namespace quix::UnknownUsage
