// The one way a session runtime leaves the host: whoever releases it (close,
// release of dependents, forget, reopening a budget owner, a settled
// subagent) unloads it here, so the table, the connection record, the reader
// mark and a pending change announcement always go together.

#include "Protocol/NativeHostService.h"

#include "Protocol/HostProtocol.h"
#include "Session/AgentSession.h"

namespace quix {

bool NativeHostService::dropRuntime(const std::shared_ptr<AgentSession>& session)
{
    const std::string& id = session->id();
    // Another runtime may hold the id by now; it stays.
    if (const auto loaded = sessions_.find(id); loaded != sessions_.end() && loaded->second == session)
        sessions_.erase(loaded);
    profiles_.erase(id);
    const bool reader = subagentReaders_.erase(id) > 0;
    // A change not yet announced would name a chat the application can no
    // longer read.
    takeForwardedChanges();
    dirty_.erase(id);
    return reader;
}

asio::awaitable<void> NativeHostService::unloadSession(std::shared_ptr<AgentSession> session)
{
    const std::string id = session->id();
    const bool openedByApplication = dropRuntime(session);

    struct Ending {
        std::int64_t sequence;
        bool managedChild;
    };
    const Ending ending = co_await session->perform([](AgentSession& s) {
        return Ending { s.sequence(), s.subagents().hasOrigin() };
    });
    // A subagent the coordinator loaded for its own work was never the
    // application's to see, so its leaving is not announced.
    if (ending.managedChild && !openedByApplication)
        co_return;
    output_(HostOutput::frame(JSON::makeObject({
        { "v", JSON(HostProtocol::protocolVersion) },
        { "kind", JSON("event") },
        { "hostEpoch", JSON(epoch_) },
        { "sessionId", JSON(id) },
        { "seq", JSON(ending.sequence) },
        { "type", JSON("session.unloaded") },
        { "payload", JSON(JSON::Object {}) },
    })));
}

} // namespace quix
