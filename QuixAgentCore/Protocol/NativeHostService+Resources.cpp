// The resource inspector's commands: new discovery options for the
// workspace's instructions and skills, one page of what was found, and a
// piece of one skill's body. The resources do the work; these choose what to
// pass and tell the loaded chats that their request inputs changed.

#include "Protocol/NativeHostService.h"

#include "Context/WorkspaceResources.h"
#include "Session/AgentSession.h"
#include "Tools/NativeTools.h"
#include "Values/ParameterChecks.h"

#include <vector>

namespace quix {

asio::awaitable<JSON> NativeHostService::configureResources(const CommandRequest& request)
{
    const std::shared_ptr<WorkspaceResources> resources = request.workspace->resources;
    JSON options = JSON::member(request.params, "options");
    if (JSON::isNull(options))
        options = JSON::Object {};
    co_await resources->configure(std::move(options));

    // A chat in the middle of a run keeps the inputs its turn started with.
    std::vector<std::shared_ptr<AgentSession>> loaded;
    for (const auto& [id, session] : sessions_)
        loaded.push_back(session);
    for (const auto& session : loaded)
        co_await session->perform([](AgentSession& s) { s.noteContextInputsChanged(); });

    JSON refresh { JSON::Object {} };
    JSON::setMember(refresh, "refresh", JSON(true));
    co_return co_await resources->inspect(std::move(refresh), std::nullopt, std::vector<std::string> {});
}

asio::awaitable<JSON> NativeHostService::inspectResources(const CommandRequest& request)
{
    std::optional<std::string> appliedRevision;
    bool readOnly = false;
    std::shared_ptr<AgentSession> session;
    if (request.frameSessionId)
        session = loadedSession(*request.frameSessionId);
    if (session) {
        struct ChatView {
            std::optional<std::string> revision;
            bool readOnly = false;
        };
        const ChatView view = co_await session->perform([](AgentSession& s) {
            return ChatView { s.appliedSnapshot() ? std::optional<std::string>(s.appliedSnapshot()->revision) : std::nullopt,
                s.readOnly() };
        });
        appliedRevision = view.revision;
        readOnly = view.readOnly;
    } else if (const bool* flag = JSON::member(request.params, "readOnly").boolIfAny()) {
        readOnly = *flag;
    }
    std::vector<std::string> tools = co_await request.workspace->nativeTools->capabilities(readOnly);
    co_return co_await request.workspace->resources->inspect(request.params, std::move(appliedRevision), std::move(tools));
}

asio::awaitable<JSON> NativeHostService::readResourceSkill(const CommandRequest& request)
{
    std::string skillId = boundedStringParameter(JSON::member(request.params, "skillId"), "skill id", 4096);
    const std::int64_t offset = boundedIntegerParameter(JSON::member(request.params, "offset"), 0, 262144);
    co_return co_await request.workspace->resources->readSkillBody(std::move(skillId), offset);
}

} // namespace quix
