#include "Shared/RequestScope.h"

namespace quix {

namespace {

JSON stringArray(const std::vector<std::string>& strings)
{
    JSON::Array array;
    array.reserve(strings.size());
    for (const std::string& text : strings)
        array.emplace_back(text);
    return JSON(std::move(array));
}

} // namespace

JSON requestScopeJSON(const RequestScope& scope)
{
    JSON::Object object;
    object.set("sourceSessionID", JSON(scope.sourceSessionID));
    object.set("budgetOwnerSessionID", JSON(scope.budgetOwnerSessionID));
    object.set("turnID", JSON(scope.turnID));
    object.set("executionID", JSON(scope.executionID));
    object.set("purpose", JSON(scope.purpose));
    object.set("ownerGeneration", JSON(static_cast<long long>(scope.ownerGeneration)));
    if (scope.delegation)
        object.set("delegation", *scope.delegation);
    if (scope.sideParents)
        object.set("sideParents", stringArray(*scope.sideParents));
    if (scope.childTurn)
        object.set("childTurn", JSON(static_cast<long long>(*scope.childTurn)));
    if (scope.parentExecutionID)
        object.set("parentExecutionID", JSON(*scope.parentExecutionID));
    if (scope.agentDeliveryIDs)
        object.set("agentDeliveryIDs", stringArray(*scope.agentDeliveryIDs));
    return JSON(std::move(object));
}

} // namespace quix
