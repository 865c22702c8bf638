// "session.history": without version 2 a page of the visible rows before a
// position; with it a history window of the chat's branch around a cursor,
// an anchor or an edge. Both are computed in one non-suspending step on the
// chat's strand. A window that reaches rows older than those the chat holds
// first has them made readable, then checks its cursor again, since other
// work may have run on the chat during that load.

#include "Protocol/NativeHostService.h"

#include "Concurrency/Cancelled.h"
#include "History/HistoryWindows.h"
#include "History/MessagePages.h"
#include "History/OlderRowIndex.h"
#include "History/SessionSnapshot.h"
#include "Session/AgentSession.h"
#include "Values/AgentError.h"

namespace quix {

namespace {

// What makes a chat's older rows readable for a window: their index.
std::shared_ptr<OlderRowSource> olderRowSource()
{
    static const std::shared_ptr<OlderRowSource> source = olderRowIndexSource();
    return source;
}

HistoryWindows::Source windowSource(AgentSession& s)
{
    return HistoryWindows::Source {
        .incarnation = s.displayEpoch(),
        .lineage = s.presentationTimeline(),
        .limits = HistoryWindowPolicy::PageLimits::standard(),
        .tasks = &s.recentTaskPresentations(),
        .displayRow = [&s](const ChatMessage& message) { return sessionDisplayRow(s, message); },
    };
}

// The window over the rows the chat holds; none when it would start inside
// a turn that began among rows not loaded.
std::optional<JSON> windowOnStrand(AgentSession& s, const HistoryWindows::Params& params, bool retried)
{
    // The chat may have closed while its older rows loaded.
    if (s.closed())
        throw AgentError("session_closed", "The conversation is closed");
    const HistoryWindows::Source source = windowSource(s);
    HistoryWindows::checkCursor(params, source.incarnation, source.lineage);
    HistoryWindows::checkLineage(params, source.lineage);
    return OlderRowIndex::withShownRows(s, [&](ShownRows& rows) -> std::optional<JSON> {
        // Older rows' tool results are known to the index, not to the session.
        HistoryWindows::Source shown = source;
        shown.displayRow = [&s, &rows](const ChatMessage& message) {
            return OlderRowIndex::projectWithOlderResults(s, message, rows);
        };
        try {
            return HistoryWindows::window(rows, params, shown, retried);
        } catch (const HistoryWindows::TurnBeganBeforeLoadedRows&) {
            return std::nullopt;
        }
    });
}

} // namespace

asio::awaitable<JSON> NativeHostService::readHistory(const CommandRequest& request)
{
    co_await checkCancellation();
    const std::shared_ptr<AgentSession>& session = request.session;
    if (MessagePages::isLegacyRequest(request.params)) {
        const std::optional<std::int64_t> before = MessagePages::before(request.params);
        co_return co_await session->perform([before](AgentSession& s) {
            return MessagePages::page(s.visible(), before,
                [&s](const ChatMessage& message) { return sessionDisplayRow(s, message); });
        });
    }

    const HistoryWindows::Params params = HistoryWindows::Params::read(request.params);
    const std::shared_ptr<OlderRowSource> older = olderRowSource();
    const bool loadFirst = co_await session->perform([&params](AgentSession& s) {
        HistoryWindows::checkCursor(params, s.displayEpoch(), s.presentationTimeline());
        return HistoryWindows::needsOlderRows(params, s.olderRows(), s.visible());
    });
    if (loadFirst)
        co_await older->loadOlderRows(session);

    co_await checkCancellation();
    std::optional<JSON> window
        = co_await session->perform([&params](AgentSession& s) { return windowOnStrand(s, params, false); });
    if (!window) {
        co_await older->loadOlderRows(session);
        co_await checkCancellation();
        // A retried window never asks for the older rows again.
        window = co_await session->perform([&params](AgentSession& s) { return windowOnStrand(s, params, true); });
    }
    co_await checkCancellation();
    co_return std::move(*window);
}

} // namespace quix
