#include "Accounting/RequestScope.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quix {

namespace {

constexpr std::size_t identityByteLimit = 512;
constexpr std::size_t sideParentLimit = 128;
constexpr std::size_t toolCallIDByteLimit = 1024 * 1024;

// Absent for a missing or null member; false when it is of another shape.
bool readStrings(const JSON& value, std::optional<std::vector<std::string>>& out)
{
    if (JSON::isNull(value))
        return true;
    const JSON::Array* array = value.arrayIfAny();
    if (!array)
        return false;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const JSON& element : *array) {
        const std::string* text = element.stringIfAny();
        if (!text)
            return false;
        strings.push_back(*text);
    }
    out = std::move(strings);
    return true;
}

bool isIdentityMember(const JSON& owner, std::string_view key)
{
    const std::string* text = JSON::member(owner, key).stringIfAny();
    return text && isAcceptableIdentity(*text);
}

} // namespace

std::optional<RequestScope> decodeRequestScope(const JSON& value)
{
    if (!JSON::isObject(value))
        return std::nullopt;
    RequestScope scope;
    const std::pair<const char*, std::string*> required[] = {
        { "sourceSessionID", &scope.sourceSessionID },
        { "budgetOwnerSessionID", &scope.budgetOwnerSessionID },
        { "turnID", &scope.turnID },
        { "executionID", &scope.executionID },
        { "purpose", &scope.purpose },
    };
    for (const auto& [key, field] : required) {
        const std::string* text = JSON::member(value, key).stringIfAny();
        if (!text)
            return std::nullopt;
        *field = *text;
    }
    const std::optional<std::int64_t> generation = JSON::integerValue(JSON::member(value, "ownerGeneration"));
    if (!generation)
        return std::nullopt;
    scope.ownerGeneration = *generation;

    if (const JSON& delegation = JSON::member(value, "delegation"); !JSON::isNull(delegation)) {
        if (!JSON::isObject(delegation))
            return std::nullopt;
        scope.delegation = delegation;
    }
    if (!readStrings(JSON::member(value, "sideParents"), scope.sideParents)
        || !readStrings(JSON::member(value, "agentDeliveryIDs"), scope.agentDeliveryIDs))
        return std::nullopt;
    if (const JSON& childTurn = JSON::member(value, "childTurn"); !JSON::isNull(childTurn)) {
        scope.childTurn = JSON::integerValue(childTurn);
        if (!scope.childTurn)
            return std::nullopt;
    }
    if (const JSON& parent = JSON::member(value, "parentExecutionID"); !JSON::isNull(parent)) {
        const std::string* text = parent.stringIfAny();
        if (!text)
            return std::nullopt;
        scope.parentExecutionID = *text;
    }
    return scope;
}

bool isAcceptableIdentity(std::string_view text) noexcept
{
    if (text.empty() || text.size() > identityByteLimit)
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool subagentLinkIsValid(const JSON& link)
{
    if (JSON::integerValue(JSON::member(link, "version")) != 1 || JSON::integerValue(JSON::member(link, "depth")) != 1)
        return false;
    const JSON& call = JSON::member(link, "call");
    for (std::string_view key : { "delegationID", "childSessionID", "budgetOwnerSessionID", "parentTurnID",
             "parentExecutionID" }) {
        if (!isIdentityMember(link, key))
            return false;
    }
    if (const JSON& attempt = JSON::member(link, "parentAttemptID"); !JSON::isNull(attempt)) {
        const std::string* text = attempt.stringIfAny();
        if (!text || !isAcceptableIdentity(*text))
            return false;
    }
    if (!isIdentityMember(call, "parentSessionID") || !isIdentityMember(call, "assistantMessageID"))
        return false;
    const std::string* toolCallID = JSON::member(call, "toolCallID").stringIfAny();
    if (!toolCallID || toolCallID->empty() || toolCallID->size() > toolCallIDByteLimit)
        return false;
    return JSON::member(link, "childSessionID") != JSON::member(call, "parentSessionID");
}

bool requestScopeIsValid(const RequestScope& scope)
{
    if (scope.ownerGeneration < 0)
        return false;
    for (const std::string* identity : { &scope.sourceSessionID, &scope.budgetOwnerSessionID, &scope.turnID,
             &scope.executionID, &scope.purpose }) {
        if (!isAcceptableIdentity(*identity))
            return false;
    }
    if (scope.sideParents) {
        const std::vector<std::string>& parents = *scope.sideParents;
        if (parents.empty() || parents.size() > sideParentLimit)
            return false;
        const std::set<std::string> distinct(parents.begin(), parents.end());
        if (distinct.size() != parents.size() || distinct.contains(scope.sourceSessionID)
            || distinct.contains(scope.budgetOwnerSessionID))
            return false;
        if (!std::all_of(parents.begin(), parents.end(), [](const std::string& id) { return isAcceptableIdentity(id); }))
            return false;
    }
    if (scope.childTurn) {
        if (*scope.childTurn < 1 || !scope.parentExecutionID || scope.parentExecutionID->empty() || !scope.delegation)
            return false;
    }
    if (!scope.delegation)
        return scope.budgetOwnerSessionID == scope.sourceSessionID;
    const JSON& link = *scope.delegation;
    return subagentLinkIsValid(link) && JSON::stringValue(JSON::member(link, "childSessionID")) == scope.sourceSessionID
        && JSON::stringValue(JSON::member(link, "budgetOwnerSessionID")) == scope.budgetOwnerSessionID;
}

} // namespace quix
