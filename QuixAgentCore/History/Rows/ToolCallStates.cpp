#include "History/Rows/ToolCallStates.h"

#include <algorithm>

namespace quix {

namespace {

JSON memberOrNull(const JSON& object, std::string_view key)
{
    return JSON::member(object, key);
}

std::string toolStateWord(const ChatMessage& result, bool reportsUnknownToolOutcomes)
{
    if (reportsUnknownToolOutcomes && result.toolStats) {
        const std::optional<std::string> outcome = JSON::stringValue(JSON::member(*result.toolStats, "outcome"));
        if (outcome == "completed" || outcome == "unknown" || outcome == "failed")
            return *outcome;
        if (outcome == "not_executed")
            return "cancelled";
    }
    return result.isError ? "failed" : "completed";
}

// The call's input as the application shows it whole.
void addInputMembers(JSON& state, const JSON& call)
{
    std::string input = JSON::encodedText(JSON::member(call, "arguments"));
    if (input.empty())
        input = "null";
    const std::size_t bytes = input.size();
    JSON::setMember(state, "input", JSON(std::move(input)));
    JSON::setMember(state, "inputTruncated", JSON(false));
    JSON::setMember(state, "inputBytes", JSON(bytes));
}

std::optional<JSON> chosenState(const JSON& call, const std::string& callID, const ChatMessage& message,
    const ToolCallSources& sources)
{
    if (sources.liveOwners && sources.liveStates) {
        const auto owner = sources.liveOwners->find(callID);
        const auto live = sources.liveStates->find(callID);
        if (owner != sources.liveOwners->end() && owner->second == message.id && live != sources.liveStates->end())
            return live->second;
    }
    if (sources.results) {
        if (const auto found = sources.results->find(callID); found != sources.results->end())
            return recordedToolState(call, found->second, sources.reportsUnknownToolOutcomes);
    } else if (sources.recordedPositions) {
        if (const auto found = sources.recordedPositions->find(callID); found != sources.recordedPositions->end()) {
            // A position the history no longer holds shows no state at all.
            if (!sources.history || found->second >= sources.history->size())
                return std::nullopt;
            return recordedToolState(call, (*sources.history)[found->second], sources.reportsUnknownToolOutcomes);
        }
    }
    if (sources.costPendingCalls
        && std::find(sources.costPendingCalls->begin(), sources.costPendingCalls->end(), callID)
            != sources.costPendingCalls->end())
        return queuedToolState(call);
    return std::nullopt;
}

} // namespace

JSON recordedToolState(const JSON& call, const ChatMessage& result, bool reportsUnknownToolOutcomes)
{
    const JSON stats = result.toolStats.value_or(JSON());
    JSON state = JSON::makeObject({
        { "id", JSON::member(call, "id") },
        { "name", memberOrNull(call, "name") },
        { "state", JSON(toolStateWord(result, reportsUnknownToolOutcomes)) },
        { "output", JSON(result.displayText.value_or(result.text())) },
        { "durationMs", memberOrNull(stats, "durationMs") },
        { "truncated", JSON(false) },
        { "path", memberOrNull(stats, "path") },
        { "added", memberOrNull(stats, "added") },
        { "removed", memberOrNull(stats, "removed") },
    });
    for (const char* key : { "line", "lastLine" }) {
        const JSON& value = JSON::member(stats, key);
        if (!JSON::isNull(value))
            JSON::setMember(state, key, value);
    }
    if (result.nativeSubagent && !JSON::isNull(*result.nativeSubagent))
        JSON::setMember(state, "nativeSubagent", *result.nativeSubagent);
    addInputMembers(state, call);
    return state;
}

JSON queuedToolState(const JSON& call)
{
    JSON state = JSON::makeObject({
        { "id", JSON::member(call, "id") },
        { "name", memberOrNull(call, "name") },
        { "state", JSON("queued") },
        { "output", JSON("") },
        { "durationMs", JSON() },
        { "truncated", JSON(false) },
    });
    addInputMembers(state, call);
    return state;
}

std::optional<JSON> rowVersions(const ChatMessage& message, const MessageVersionLedger& ledger)
{
    if (message.role != "user")
        return std::nullopt;
    const auto group = ledger.groupOf.find(message.id);
    if (group == ledger.groupOf.end())
        return std::nullopt;
    const auto members = ledger.groups.find(group->second);
    if (members == ledger.groups.end() || members->second.size() < 2)
        return std::nullopt;
    const std::vector<std::string>& ids = members->second;
    const auto place = std::find(ids.begin(), ids.end(), message.id);
    if (place == ids.end())
        return std::nullopt;
    JSON versions = JSON::makeObject({
        { "index", JSON(static_cast<std::size_t>(place - ids.begin()) + 1) },
        { "count", JSON(ids.size()) },
    });
    if (ids.size() <= 64) {
        JSON::Array list;
        for (const std::string& id : ids)
            list.emplace_back(id);
        JSON::setMember(versions, "ids", JSON(std::move(list)));
    }
    return versions;
}

JSON messageDisplayRow(const ChatMessage& message, const ToolCallSources& sources, const std::optional<JSON>& versions)
{
    std::map<std::string, JSON> states;
    for (const JSON& item : message.content) {
        if (JSON::stringValue(JSON::member(item, "type")) != "toolCall")
            continue;
        const std::optional<std::string> callID = JSON::stringValue(JSON::member(item, "id"));
        if (!callID)
            continue;
        if (std::optional<JSON> state = chosenState(item, *callID, message, sources))
            states.insert_or_assign(*callID, std::move(*state));
    }
    JSON row = message.displayRow(states, "complete");
    if (versions) {
        if (!JSON::isObject(row))
            row = JSON(JSON::Object {});
        JSON::setMember(row, "versions", *versions);
    }
    return row;
}

} // namespace quix
