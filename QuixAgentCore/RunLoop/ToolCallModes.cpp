#include "RunLoop/ToolCallModes.h"

#include "Session/AgentSession.h"

#include <set>
#include <string>

namespace quix::ToolCallModes {

namespace {

const std::set<std::string, std::less<>>& subagentToolNames()
{
    static const std::set<std::string, std::less<>> names {
        "subagent", "subagent_start", "subagent_send", "spawn_agent", "send_message", "followup_task",
    };
    return names;
}

bool isEditingTool(const std::string& name)
{
    return name == "write" || name == "edit" || name == "bash";
}

} // namespace

bool isSideConversation(const AgentSession& session)
{
    return session.isSideConversation();
}

bool toolsReadOnly(const AgentSession& session)
{
    if (!session.readOnly())
        return false;
    if (!isSideConversation(session))
        return true;
    return JSON::stringValue(JSON::member(session.parentInfo(), "parentToolMode")) != "editing";
}

std::optional<AgentError> subagentRefusal(const AgentSession& session, const ToolCall& call)
{
    if (!isSideConversation(session) || !subagentToolNames().contains(call.name))
        return std::nullopt;
    return AgentError("read_only",
        "Side chats cannot start or message sub-agents: " + call.name
            + " is not available here. Ask in the main chat to delegate this work.");
}

std::optional<AgentError> refusal(const AgentSession& session, const ToolCall& call)
{
    if (std::optional<AgentError> refused = subagentRefusal(session, call))
        return refused;
    if (!session.readOnly() || !isSideConversation(session) || !isEditingTool(call.name))
        return std::nullopt;
    return AgentError("read_only",
        "Side chats are read-only: " + call.name
            + " is not available here. To make this change, ask in the main chat, or fork this side with /fork and choose Enable Editing Tools\u2026 in the new chat's menu.");
}

} // namespace quix::ToolCallModes
