#include "Accounting/CostReconciliation.h"

#include "Accounting/AccountingRecords.h"
#include "Accounting/RequestScope.h"
#include "ProviderValues/Profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace quix::CostReconciliation {

namespace {

constexpr std::array<std::string_view, 5> outcomes { "completed", "truncated", "failed", "cancelled", "interrupted" };

bool containsString(const JSON& array, const std::string& text)
{
    const JSON::Array* elements = array.arrayIfAny();
    if (!elements)
        return false;
    for (const JSON& element : *elements) {
        if (const std::string* value = element.stringIfAny(); value && *value == text)
            return true;
    }
    return false;
}

} // namespace

AgentError damage()
{
    return AgentError("accounting_damaged", "Attempt accounting is inconsistent; no further family requests may be sent");
}

bool isUnsettled(const JSON& admission, const JSON& contribution, const std::string& sessionID)
{
    if (!JSON::isObject(admission))
        return false;
    const bool accounted = JSON::stringValue(JSON::member(admission, "budgetOwnerSessionId")) == sessionID
        || containsString(JSON::member(JSON::member(admission, "scope"), "sideParents"), sessionID);
    if (!accounted || JSON::stringValue(JSON::member(admission, "state")) != "dispatched")
        return false;
    return JSON::integerValue(JSON::member(contribution, "reported")) != 1;
}

RequestScope checkedScope(const JSON& item, const JSON& admission, const std::string& sessionID)
{
    if (!JSON::isObject(item) || !JSON::member(item, "attemptId").stringIfAny() || !JSON::isObject(admission)
        || JSON::stringValue(JSON::member(admission, "state")) != "dispatched")
        throw damage();
    const JSON& coded = JSON::member(item, "requestScope");
    const std::optional<RequestScope> scope = decodeRequestScope(coded);
    if (!scope || !requestScopeIsValid(*scope) || !JSON::equals(coded, JSON::member(admission, "scope")))
        throw damage();
    const bool accounted = scope->budgetOwnerSessionID == sessionID
        || (scope->sideParents && std::find(scope->sideParents->begin(), scope->sideParents->end(), sessionID)
                != scope->sideParents->end());
    if (!accounted || JSON::stringValue(JSON::member(item, "sessionId")) != scope->sourceSessionID
        || JSON::stringValue(JSON::member(item, "turnId")) != scope->turnID
        || JSON::stringValue(JSON::member(item, "purpose")) != scope->purpose)
        throw damage();
    const std::optional<std::string> outcome = JSON::stringValue(JSON::member(item, "outcome"));
    if (!outcome || std::find(outcomes.begin(), outcomes.end(), *outcome) == outcomes.end())
        throw damage();
    return *scope;
}

std::optional<double> reportedUSD(const JSON& item)
{
    return AccountingRecords::reportedGatewayUSD(JSON::member(item, "gateway"));
}

RequestObservation observation(const JSON& item, const RequestScope& scope, const Profile& profile)
{
    RequestObservation observed = RequestObservation::make(scope.sourceSessionID, scope.turnID,
        JSON::stringValue(JSON::member(item, "attemptId")).value_or(""), scope.purpose, "", profile);
    observed.monitoring = item;
    const JSON& usage = JSON::member(item, "usage");
    for (std::string_view key : { "input", "output", "cacheRead", "cacheWrite", "reasoning", "total" }) {
        const JSON& figure = JSON::member(usage, key == "input" ? std::string_view("inputIncludingCache") : key);
        const double* number = figure.numberIfAny();
        if (!number || !std::isfinite(*number) || *number < 0)
            continue;
        JSON::setMember(observed.fields, std::string(key), JSON(*number));
        JSON::setMember(observed.fieldStatus, std::string(key), JSON("reported"));
    }
    return observed;
}

} // namespace quix::CostReconciliation
