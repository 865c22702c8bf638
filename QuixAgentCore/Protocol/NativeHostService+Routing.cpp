// The command router: the guards that whole families of commands share, in
// their fixed order, up to the handler group of the command's method
// (NativeHostService+CommandTable.cpp), and then the method's handler.
//
// A method without a handler, whether unknown or not built yet, meets the
// guards up to the open workspace and is then refused as unsupported, so
// building a method changes nothing for the others.
//
// The request lives in this coroutine's frame and the handlers take it by
// reference: the router awaits each handler at once.

#include "Protocol/NativeHostService.h"

#include "Session/AgentSession.h"
#include "Values/ParameterChecks.h"

#include <chrono>

namespace quix {

asio::awaitable<JSON> NativeHostService::routeCommand(std::string method, std::optional<std::string> sessionId,
    JSON params, std::string commandId)
{
    const Command* command = commandTable().find(method);
    const Command::Handler handler = command ? command->handler : nullptr;
    const std::optional<CommandGroup> group = handler ? std::optional(command->group) : std::nullopt;
    CommandRequest request { std::move(method), std::move(sessionId), std::move(params), std::move(commandId), {}, {}, {} };

    // Answered before any guard, so that a display transfer can be read to
    // its end while the host shuts down.
    if (group == CommandGroup::Unguarded)
        co_return co_await (this->*handler)(request);
    if (closing_)
        throw AgentError("closing", "Host is shutting down");
    if (group == CommandGroup::Host)
        co_return co_await (this->*handler)(request);

    // "workspace.open" commits all five members without a suspension in
    // between, so a command never sees a half-open workspace.
    if (!cwd_ || !directory_ || !resources_ || !mcp_ || !nativeTools_)
        throw AgentError("workspace_required", "Open a workspace first");
    request.workspace = OpenWorkspace { *cwd_, *directory_, resources_, mcp_, nativeTools_ };
    if (group == CommandGroup::Workspace)
        co_return co_await (this->*handler)(request);
    // With a workspace open, a method the host does not serve says so rather
    // than failing on a session id it never needed.
    if (!group)
        throw AgentError("unsupported_command", "Unsupported native host command: " + request.method);

    // The command's own session id wins over one in the params.
    request.sessionId = validateIdentity(
        request.frameSessionId ? JSON(*request.frameSessionId) : JSON::member(request.params, "sessionId"));
    if (group == CommandGroup::Session)
        co_return co_await (this->*handler)(request);

    const auto loaded = sessions_.find(request.sessionId);
    if (loaded == sessions_.end())
        throw AgentError("session_missing", "Session runtime is not loaded");
    request.session = loaded->second;
    if (group == CommandGroup::LoadedSession)
        co_return co_await (this->*handler)(request);

    if (quiesced_ || closing_)
        throw AgentError("closing", "Host is closing or quiesced");
    if (group == CommandGroup::Run) {
        // Undone however the handler ends, before its outcome goes anywhere.
        const std::int64_t counted = command->isCounted() ? 1 : 0;
        commandAdmissions_ += counted;
        std::optional<JSON> result;
        try {
            result = co_await (this->*handler)(request);
        } catch (...) {
            commandAdmissions_ -= counted;
            throw;
        }
        commandAdmissions_ -= counted;
        co_return std::move(*result);
    }

    throw AgentError("unsupported_command", "Unsupported native host command: " + request.method);
}

asio::awaitable<JSON> NativeHostService::readDisplayResult(const CommandRequest& request)
{
    const std::string id = boundedStringParameter(JSON::member(request.params, "id"), "transfer id", 4096);
    const std::int64_t offset = boundedIntegerParameter(JSON::member(request.params, "offset"), 0, DisplayResultTransfers::budgetBytes);
    const double now = std::chrono::duration<double>(uptimeNow()).count();
    co_return displayTransfers_.read(id, offset, now);
}

} // namespace quix
