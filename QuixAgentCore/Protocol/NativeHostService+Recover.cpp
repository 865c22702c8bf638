// The chat-file commands of the workspace group that make a new chat out of a
// journal file: "session.recover", and the two import commands, which this
// host refuses.
//
// A recovery reads and writes whole journals, so it runs on the journal pool,
// off the service's actor; other commands run meanwhile. It touches only its
// own files and takes no runtime gate, so a loaded chat can be recovered too:
// the recovery's own checks refuse a source that changed under it.

#include "Protocol/NativeHostService.h"

#include "Protocol/JournalWork.h"
#include "Protocol/RecoveredCopy.h"

#include <filesystem>
#include <utility>

namespace quix {

asio::awaitable<JSON> NativeHostService::recoverSession(const CommandRequest& request)
{
    // The request lives in the router's frame and the work may outlive the
    // command (it runs to its end even when the command is cancelled), so the
    // work gets copies. The work is named before the await: g++ 12 destroys a
    // closure written inside a co_await expression twice (Concurrency.h).
    std::filesystem::path directory = request.workspace->directory;
    JSON path = JSON::member(request.params, "path");
    JSON newSessionId = JSON::member(request.params, "newSessionId");
    RecoveredCopy::Hooks hooks { hooks_.beforeJournalDiskWork, hooks_.beforeRecoveryPublication };
    auto work = [directory = std::move(directory), path = std::move(path), newSessionId = std::move(newSessionId),
                    hooks = std::move(hooks)] { return recoverJournalCopy(directory, path, newSessionId, hooks); };
    const RecoveredCopy copy = co_await runJournalWork(std::move(work));
    co_return copy.jsonValue();
}

asio::awaitable<JSON> NativeHostService::refusePortableImport(const CommandRequest&)
{
    // A journal of this host replayed into another connection would carry
    // provider state that connection cannot use; a chat moves only through a
    // handoff the user has previewed.
    throw AgentError("portable_handoff_required",
        "Quix journals are preserved read-only. Preview and explicitly create a native portable handoff rather than "
        "replaying incompatible provider state.");
    co_return JSON();
}

} // namespace quix
