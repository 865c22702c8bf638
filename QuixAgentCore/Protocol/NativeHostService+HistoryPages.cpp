// The read model's pages of a loaded chat: "session.event-page" and its twin
// "session.events", which page the session's event log after a sequence
// number the application last saw; "session.content.search" and
// "session.content.page", which search and read the chat's retained text.
//
// An event page is one non-suspending hop to the session, so it reflects one
// state of the log. Content reads build the chat's retained text (or reuse the
// one the session keeps for its current key), scan or page it on the file
// workers, and come back to the session to check that the content did not
// move under them. Nothing here changes the chat.

#include "Protocol/NativeHostService.h"

#include "History/ContentSearch.h"
#include "History/EventPages.h"
#include "Session/AgentSession.h"
#include "Shared/RetainedContent.h"
#include "Tools/BlockingWorkExecutor.h"
#include "Values/AgentError.h"

#include <asio/this_coro.hpp>

namespace quix {

namespace {

// The retained text of the chat's messages held in memory.
class VisibleRows final : public RetainedContent::HistorySource {
public:
    explicit VisibleRows(std::vector<RetainedContent::RowMessage> rows) : rows_(std::move(rows)) { }

    [[nodiscard]] std::size_t rowCount() const override { return rows_.size(); }
    void openJournal() override { }
    void closeJournal() noexcept override { }
    void loadOlderRows(std::size_t, std::size_t, const std::function<void()>&) override { }
    [[nodiscard]] RetainedContent::RowMessage historyMessage(std::size_t position) override { return rows_[position]; }
    void releaseLoadedRows() override { }

private:
    std::vector<RetainedContent::RowMessage> rows_;
};

AgentError historyChanged()
{
    return AgentError("history_changed", "History changed; refresh the selection");
}

void refuseClosed(const AgentSession& s)
{
    if (s.closed())
        throw AgentError("session_closed", "The conversation is closed");
}

RetainedContent::Key contentKey(const AgentSession& s)
{
    return { s.contentGeneration(), ContentSearch::revision(s.visible().size(), s.history().size(), 0, 0) };
}

// What a content read learns of the session in one hop.
struct ContentState {
    RetainedContent::Key key;
    std::string displayEpoch;
    std::string journalID;
    // The kept content when its key is the session's; else the rows to build
    // it from.
    std::shared_ptr<RetainedContent> content;
    std::vector<RetainedContent::RowMessage> rows;
};

ContentState contentState(const AgentSession& s)
{
    refuseClosed(s);
    // The full history was loaded just before; rows that stayed in the
    // journal all the same would cut the chat short.
    if (s.olderRows() > 0)
        throw AgentError("content_read", "Cannot read retained conversation text");
    ContentState state { contentKey(s), s.displayEpoch(), s.id(), nullptr, {} };
    if (s.retainedContent() && s.retainedContent()->key() == state.key) {
        state.content = s.retainedContent();
        return state;
    }
    state.rows.reserve(s.visible().size());
    for (const ChatMessage& message : s.visible())
        state.rows.push_back({ message.id, message.role, message.kind, message.detail, message.content, message.responseTimeline });
    return state;
}

// The retained content of the session as it is now: the kept one when its
// key still holds, else one built on the file workers and kept when the
// session did not move meanwhile. Throws "history_changed" when it did.
asio::awaitable<std::pair<ContentState, std::shared_ptr<RetainedContent>>> obtainContent(
    const std::shared_ptr<AgentSession>& handle)
{
    // A chat opened from its checkpoint holds only its newest rows; the text
    // of the older ones comes with its full history.
    co_await handle->ensureFullHistory();
    ContentState state = co_await handle->perform([](AgentSession& s) { return contentState(s); });
    if (state.content) {
        std::shared_ptr<RetainedContent> content = state.content;
        co_return std::pair { std::move(state), std::move(content) };
    }

    BlockingWorkExecutor workers(co_await asio::this_coro::executor, BlockingWorkExecutor::fileWorkers());
    std::shared_ptr<RetainedContent> built;
    VisibleRows source(std::move(state.rows));
    state.rows = {};
    (void)co_await workers.run([&](const BlockingWorkCancellation& cancellation) {
        built = RetainedContent::make(state.key, source, [&cancellation] { cancellation.check(); });
        return JSON();
    });
    co_await handle->perform([&](AgentSession& s) {
        refuseClosed(s);
        if (!(contentKey(s) == state.key))
            throw historyChanged();
        s.keepRetainedContent(built);
    });
    co_return std::pair { std::move(state), std::move(built) };
}

} // namespace

// --- Event pages ----------------------------------------------------------------

asio::awaitable<JSON> NativeHostService::readEventPage(const CommandRequest& request)
{
    const std::optional<std::int64_t> since = EventPages::since(request.params);
    co_return co_await request.session->perform(
        [since](AgentSession& s) { return EventPages::page(s.events(), s.sequence(), since); });
}

// --- Content search and pages ---------------------------------------------------

asio::awaitable<JSON> NativeHostService::searchContent(const CommandRequest& request)
{
    const ContentSearch::SearchParams params = ContentSearch::searchParams(request.params);
    auto [state, content] = co_await obtainContent(request.session);

    BlockingWorkExecutor workers(co_await asio::this_coro::executor, BlockingWorkExecutor::fileWorkers());
    const auto start = static_cast<std::size_t>(params.start);
    JSON found = co_await workers.run([&content, &params, start](const BlockingWorkCancellation& cancellation) {
        return content->search(params.query, start, [&cancellation] { cancellation.check(); });
    });

    // A reply appended during the scan must not leave stale hits standing.
    co_await request.session->perform([&state](AgentSession& s) {
        refuseClosed(s);
        if (!(contentKey(s) == state.key))
            throw historyChanged();
    });
    co_return ContentSearch::searchReply(std::move(found), params, *content, state.key.revision, state.displayEpoch,
        state.journalID);
}

asio::awaitable<JSON> NativeHostService::readContentPage(const CommandRequest& request)
{
    const std::string displayEpoch
        = co_await request.session->perform([](AgentSession& s) { return s.displayEpoch(); });
    const ContentSearch::PageParams params = ContentSearch::pageParams(request.params, displayEpoch);

    // A digest-bound selection survives changes elsewhere in the chat: when the
    // content moved while it was being obtained, the read starts over on the
    // new content, a bounded number of times.
    constexpr int attemptLimit = 8;
    std::optional<std::pair<ContentState, std::shared_ptr<RetainedContent>>> obtained;
    for (int attempt = 1; !obtained; ++attempt) {
        try {
            obtained = co_await obtainContent(request.session);
        } catch (const AgentError& error) {
            if (!params.digest || error.code != "history_changed" || attempt == attemptLimit)
                throw;
        }
    }
    auto& [state, content] = *obtained;
    if (!params.digest && !ContentSearch::revisionInForce(params.revision, state.key.revision, *content))
        throw historyChanged();

    BlockingWorkExecutor workers(co_await asio::this_coro::executor, BlockingWorkExecutor::fileWorkers());
    JSON page = co_await workers.run([&content = content, &params](const BlockingWorkCancellation& cancellation) {
        return content->page(params.first, params.last, params.index, params.offset, params.digest,
            [&cancellation] { cancellation.check(); });
    });

    co_await request.session->perform([&params, &state = state](AgentSession& s) {
        refuseClosed(s);
        if (!params.digest && !(contentKey(s) == state.key))
            throw historyChanged();
    });
    co_return page;
}

} // namespace quix
