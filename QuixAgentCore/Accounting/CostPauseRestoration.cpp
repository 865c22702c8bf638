#include "Accounting/CostPauseRestoration.h"

#include <algorithm>

namespace quix {

namespace {

constexpr std::size_t ancestorWalkLimit = 128;

std::vector<std::string> strings(const JSON& value)
{
    std::vector<std::string> result;
    if (const JSON::Array* array = value.arrayIfAny()) {
        for (const JSON& element : *array) {
            if (const std::string* text = element.stringIfAny())
                result.push_back(*text);
        }
    }
    return result;
}

bool nonEmptyArray(const JSON& value)
{
    const JSON::Array* array = value.arrayIfAny();
    return array && !array->empty();
}

bool contains(const std::vector<std::string>& list, const std::string& id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

} // namespace

bool isChatBusy(const std::optional<JSON>& state, bool familyBusy)
{
    if (state && JSON::isObject(*state)) {
        if (JSON::boolValue(JSON::member(*state, "costPaused")) == true || JSON::boolValue(JSON::member(*state, "active")) == true)
            return true;
        if (nonEmptyArray(JSON::member(*state, "queue")) || nonEmptyArray(JSON::member(*state, "steering")))
            return true;
        if (!JSON::isNull(JSON::member(*state, "delivering")))
            return true;
    }
    return familyBusy;
}

bool isListedByAncestor(const std::string& sessionID, const std::string& parent, const ChatStateSource& source)
{
    std::set<std::string> visited { sessionID };
    std::string current = parent;
    while (visited.insert(current).second && visited.size() <= ancestorWalkLimit) {
        if (!source.hasJournal(current))
            return false;
        const ChatStateSource::ChatState read = source.readChatState(current);
        if (read.state) {
            if (contains(strings(JSON::member(*read.state, "costPendingSidePauses")), sessionID)
                || contains(strings(JSON::member(*read.state, "costPausedMembers")), sessionID))
                return true;
        }
        std::optional<std::string> next = source.sideOriginParent(current);
        if (!next)
            return false;
        current = std::move(*next);
    }
    return false;
}

CostPauseRestoration restoreCostPause(const std::optional<JSON>& state, const std::string& sessionID,
    const JSON& parentInfo, bool selfBusy, const std::set<std::string>& sideMembers, const ChatStateSource& source)
{
    const JSON empty = JSON::Object {};
    const JSON& saved = state && JSON::isObject(*state) ? *state : empty;
    const bool storedPaused = JSON::boolValue(JSON::member(saved, "costPaused")) == true;

    CostPauseRestoration result;
    for (const std::string& id : strings(JSON::member(saved, "costPausedMembers"))) {
        if (sideMembers.contains(id))
            result.members.push_back(id);
    }
    for (const std::string& id : strings(JSON::member(saved, "costPendingSidePauses"))) {
        if (sideMembers.contains(id) && source.hasJournal(id) && source.readChatState(id).busy)
            result.pending.push_back(id);
    }
    for (const std::string& id : result.pending) {
        if (!contains(result.members, id))
            result.members.push_back(id);
    }

    std::optional<std::string> parent;
    const std::string* relationship = JSON::member(parentInfo, "relationship").stringIfAny();
    if (!(relationship && *relationship == "fork")) {
        if (const std::string* id = JSON::member(parentInfo, "parentSessionId").stringIfAny())
            parent = *id;
    }

    if (!result.pending.empty() && (!parent || !source.hasJournal(*parent) || selfBusy)) {
        result.paused = true;
        return result;
    }
    if (storedPaused) {
        result.paused = true;
        return result;
    }
    if (!parent || !selfBusy)
        return result;
    result.paused = isListedByAncestor(sessionID, *parent, source);
    return result;
}

} // namespace quix
