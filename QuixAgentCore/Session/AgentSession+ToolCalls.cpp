#include "Session/AgentSession.h"

#include "Concurrency/TaskGroup.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <utility>

namespace quix {

std::int64_t SessionToolCalls::weight(const JSON& state)
{
    std::int64_t bytes = 0;
    if (const std::string* input = JSON::member(state, "input").stringIfAny())
        bytes += static_cast<std::int64_t>(input->size());
    if (const std::string* output = JSON::member(state, "output").stringIfAny())
        bytes += static_cast<std::int64_t>(output->size());
    return bytes;
}

const JSON* AgentSession::toolState(const std::string& callID) const
{
    const auto found = toolCalls_.states.find(callID);
    return found == toolCalls_.states.end() ? nullptr : &found->second;
}

void AgentSession::beginToolBatch(std::shared_ptr<TaskGroup> callTasks)
{
    toolCalls_.invocationsBegan.clear();
    toolCalls_.callTasks = std::move(callTasks);
    runStatus_ = RunStatus::waitingTool;
}

void AgentSession::endToolBatch()
{
    toolCalls_.callTasks.reset();
}

void AgentSession::noteToolInvocationBegan(const std::string& callID)
{
    toolCalls_.invocationsBegan.insert(callID);
}

bool AgentSession::toolInvocationBegan(const std::string& callID) const
{
    return toolCalls_.invocationsBegan.contains(callID);
}

void AgentSession::addToolTime(double milliseconds)
{
    timing_.turnToolMs += milliseconds;
    timing_.cumulativeToolMs = timing_.cumulativeToolMs.value_or(0) + milliseconds;
}

void AgentSession::setCostPendingCalls(std::vector<std::string> callIDs)
{
    budget_.costPendingCalls = std::move(callIDs);
}

namespace {

constexpr std::string_view sideReadOnlyKind = "side-read-only";
constexpr std::string_view editingOnKind = "editing-on";

// The member when it is a string; any other value counts as absent.
const std::string* stringMember(const JSON& object, std::string_view key)
{
    return JSON::member(object, key).stringIfAny();
}

} // namespace

bool AgentSession::isSideConversation() const
{
    if (!JSON::isObject(parentInfo_) || !stringMember(parentInfo_, "parentSessionId"))
        return false;
    const std::string* relationship = stringMember(parentInfo_, "relationship");
    return !relationship || *relationship != "fork";
}

std::optional<ContextNote> AgentSession::sideModeNote() const
{
    const bool side = isSideConversation();
    // A side conversation's own part of the context starts after the parent
    // message it was branched at; a cutoff that is not there widens the scan
    // to the whole context.
    auto first = context_.begin();
    if (side) {
        if (const std::string* cutoff = stringMember(parentInfo_, "cutoffEntryId")) {
            const auto found = std::find_if(context_.begin(), context_.end(), [&](const ChatMessage& m) { return m.id == *cutoff; });
            if (found != context_.end())
                first = std::next(found);
        }
    }
    std::optional<std::string> lastKind;
    for (auto message = context_.end(); message != first;) {
        --message;
        if (message->contextNote) {
            lastKind = message->contextNote->kind;
            break;
        }
    }
    const bool lastWasReadOnly = lastKind && *lastKind == sideReadOnlyKind;
    if (readOnly_) {
        if (!side || lastWasReadOnly)
            return std::nullopt;
        return ContextNote { std::string(sideReadOnlyKind),
            "This is a side conversation, branched from the conversation above. It is read-only: write, edit and bash are "
            "unavailable here, and it cannot start or message sub-agents, so answer from the conversation and the read-only tools." };
    }
    if (!lastWasReadOnly)
        return std::nullopt;
    return ContextNote { std::string(editingOnKind), "Editing tools are now on in this conversation: write, edit and bash are available." };
}

std::string AgentSession::cacheSessionID() const
{
    // FIXME: a team child's run context names the cache identity first (its
    // own, else its origin's) once the session keeps that context.
    if (isSideConversation()) {
        if (const std::string* shared = stringMember(parentInfo_, "cacheSessionId"))
            return *shared;
        return *stringMember(parentInfo_, "parentSessionId");
    }
    return id_;
}

void AgentSession::storeToolState(const std::string& callID, JSON state)
{
    SessionToolCalls& calls = toolCalls_;
    const std::int64_t weight = SessionToolCalls::weight(state);
    if (const auto previous = calls.stateBytes.find(callID); previous != calls.stateBytes.end())
        calls.totalStateBytes -= previous->second;
    else
        calls.stateOrder.push_back(callID);
    calls.states[callID] = std::move(state);
    calls.stateBytes[callID] = weight;
    calls.totalStateBytes += weight;

    // The state just stored is never the one dropped: it goes back to the end
    // of the line, so a single state heavier than the limit is still shown.
    while (calls.states.size() > SessionToolCalls::stateLimit
        || (calls.totalStateBytes > SessionToolCalls::stateByteLimit && calls.states.size() >= 2)) {
        std::string oldest = std::move(calls.stateOrder.front());
        calls.stateOrder.pop_front();
        if (oldest == callID) {
            calls.stateOrder.push_back(std::move(oldest));
            continue;
        }
        if (const auto owner = calls.stateOwners.find(oldest); owner != calls.stateOwners.end()) {
            invalidateDisplay(owner->second, false);
            calls.stateOwners.erase(owner);
        }
        calls.totalStateBytes -= calls.stateBytes[oldest];
        calls.stateBytes.erase(oldest);
        calls.states.erase(oldest);
    }
}

void AgentSession::assignToolStateOwner(const std::string& callID)
{
    const auto owner = toolHistory_.owners.find(callID);
    const auto previous = toolCalls_.stateOwners.find(callID);
    if (previous != toolCalls_.stateOwners.end() && (owner == toolHistory_.owners.end() || previous->second != owner->second))
        invalidateDisplay(previous->second, false);
    if (owner == toolHistory_.owners.end()) {
        toolCalls_.stateOwners.erase(callID);
        return;
    }
    toolCalls_.stateOwners[callID] = owner->second;
}

void AgentSession::showToolState(const std::string& callID, JSON state, std::string event)
{
    storeToolState(callID, std::move(state));
    // The snapshot after the event shows the changed card in its row.
    if (const auto owner = toolCalls_.stateOwners.find(callID); owner != toolCalls_.stateOwners.end())
        invalidateDisplay(owner->second, false);
    publishEvent(std::move(event));
}

void AgentSession::publishToolProgress(const std::string& callID, const JSON& progress)
{
    const JSON* current = toolState(callID);
    if (!current || JSON::stringValue(JSON::member(*current, "state")) != "running")
        return;
    std::string output;
    bool first = true;
    if (const JSON::Array* parts = JSON::member(progress, "content").arrayIfAny()) {
        for (const JSON& part : *parts) {
            const std::string* text = JSON::member(part, "text").stringIfAny();
            if (!text)
                continue;
            if (!first)
                output += "\n";
            output += *text;
            first = false;
        }
    }
    JSON state = *current;
    const bool* inputTruncated = JSON::member(state, "inputTruncated").boolIfAny();
    const bool truncated = inputTruncated ? *inputTruncated : false;
    JSON::setMember(state, "output", JSON(std::move(output)));
    JSON::setMember(state, "truncated", JSON(truncated));
    showToolState(callID, std::move(state), "tool_execution_update");
}

} // namespace quix
