#include "Session/AgentSession.h"

// The calls a run continued after the cost pause still owes: they were held
// when the pause came, and only the last reply's calls can still be owed,
// because every earlier reply's calls were answered before the next request.

namespace quix {

AgentSession::CallsToResume AgentSession::pendingCallsToResume() const
{
    const std::vector<std::string>& held = budget_.costPendingCalls;
    const std::set<std::string> pending(held.begin(), held.end());

    auto assistant = context_.end();
    for (auto it = context_.end(); it != context_.begin();) {
        --it;
        if (it->role == "assistant") {
            assistant = it;
            break;
        }
    }
    if (assistant == context_.end())
        return {};

    std::set<std::string> answered;
    for (auto it = std::next(assistant); it != context_.end(); ++it) {
        if (it->role == "toolResult" && it->toolCallId)
            answered.insert(*it->toolCallId);
    }

    CallsToResume result;
    result.calls = resumableToolCalls(assistant->content, pending, answered);
    if (assistant->requestAttemptIDs)
        result.attemptIDs = *assistant->requestAttemptIDs;
    return result;
}

std::vector<ToolCall> AgentSession::resumableToolCalls(const std::vector<JSON>& content,
    const std::set<std::string>& pending, const std::set<std::string>& answered)
{
    std::vector<ToolCall> calls;
    for (const JSON& item : content) {
        if (!JSON::isObject(item) || JSON::stringValue(JSON::member(item, "type")) != "toolCall")
            continue;
        const std::string* id = JSON::member(item, "id").stringIfAny();
        const std::string* name = JSON::member(item, "name").stringIfAny();
        if (!id || !name || !pending.contains(*id) || answered.contains(*id))
            continue;
        ToolCall call;
        call.id = *id;
        call.name = *name;
        // A missing member reads as null.
        call.arguments = JSON::member(item, "arguments");
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace quix
