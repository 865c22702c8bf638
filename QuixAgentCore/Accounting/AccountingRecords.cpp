#include "Accounting/AccountingRecords.h"

#include "Accounting/RequestScope.h"

#include <cmath>

namespace quix::AccountingRecords {

namespace {

constexpr double maximumUSD = 1e12;

} // namespace

JSON attemptRecordData(const RequestScope& scope, const std::string& attemptID, const std::string& ownerSessionID,
    std::string_view state, std::int64_t accountingRevision)
{
    JSON::Object data;
    data.set("attemptId", JSON(attemptID));
    data.set("sourceSessionId", JSON(scope.sourceSessionID));
    data.set("budgetOwnerSessionId", JSON(ownerSessionID));
    data.set("purpose", JSON(scope.purpose));
    data.set("state", JSON(state));
    data.set("scope", requestScopeJSON(scope));
    data.set("accountingRevision", JSON(static_cast<long long>(accountingRevision)));
    if (scope.delegation) {
        if (const std::string* delegationID = JSON::member(*scope.delegation, "delegationID").stringIfAny())
            data.set("delegationId", JSON(*delegationID));
    }
    return JSON(std::move(data));
}

std::optional<double> reportedGatewayUSD(const JSON& gateway)
{
    const JSON& cost = JSON::member(gateway, "cost");
    if (JSON::stringValue(JSON::member(cost, "status")) != "reported")
        return std::nullopt;
    const double* usd = JSON::member(cost, "usd").numberIfAny();
    if (!usd || !std::isfinite(*usd) || *usd < 0 || *usd > maximumUSD)
        return std::nullopt;
    return *usd;
}

JSON costRecordData(const RequestObservation& observation, const std::string& budgetOwnerSessionID,
    const std::optional<std::string>& delegationID, std::int64_t accountingRevision)
{
    JSON::Object data;
    data.set("attemptId", JSON(observation.attemptID));
    data.set("sourceSessionId", JSON(observation.sessionID));
    data.set("budgetOwnerSessionId", JSON(budgetOwnerSessionID));
    data.set("purpose", JSON(observation.purpose));
    data.set("outcome", JSON::member(observation.monitoring, "outcome"));
    data.set("usage", observation.fields);
    data.set("usageStatus", observation.fieldStatus);
    data.set("accountingRevision", JSON(static_cast<long long>(accountingRevision)));
    if (delegationID)
        data.set("delegationId", JSON(*delegationID));

    const JSON& gateway = JSON::member(observation.monitoring, "gateway");
    if (const std::optional<double> usd = reportedGatewayUSD(gateway)) {
        data.set("usd", JSON(*usd));
        data.set("reported", JSON(1));
        data.set("unreported", JSON(0));
    } else {
        const std::string* status = JSON::member(JSON::member(gateway, "cost"), "status").stringIfAny();
        data.set("usd", JSON(0));
        data.set("reported", JSON(0));
        data.set("unreported", JSON(1));
        data.set("status", JSON(status ? *status : std::string("unreported")));
    }
    return JSON(std::move(data));
}

} // namespace quix::AccountingRecords
