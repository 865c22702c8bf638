// The read model's pages of a loaded chat: "session.event-page" and its twin
// "session.events", which page the session's event log after a sequence
// number the application last saw.
//
// Each command is one non-suspending hop to the session, so a page reflects
// one state of the log. Nothing here changes the session.

#include "Protocol/NativeHostService.h"

#include "History/EventPages.h"
#include "Session/AgentSession.h"

namespace quix {

// --- Event pages ----------------------------------------------------------------

asio::awaitable<JSON> NativeHostService::readEventPage(const CommandRequest& request)
{
    const std::optional<std::int64_t> since = EventPages::since(request.params);
    co_return co_await request.session->perform(
        [since](AgentSession& s) { return EventPages::page(s.events(), s.sequence(), since); });
}

} // namespace quix
