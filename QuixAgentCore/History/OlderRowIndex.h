#pragma once

// The older-row index of a partial chat: how it is built from a replay of
// the journal, and the reads that go through it.
//
// A chat opened from its checkpoint holds only its newest rows. The index
// (`OlderRows`, History/ShownRows.h) says, for each row older than those,
// where its journal line lies and whether it opens a turn, so that a history
// window or a message lookup can read those rows one line at a time instead
// of loading the whole history. The session keeps the index and runs its
// shared load (AgentSession::loadOlderRows); this file gives the load its
// build and makes the reads. A read that finds a line unreadable drops the
// index, loads the whole history and answers from memory.

#include "History/HistoryWindows.h"
#include "History/ShownRows.h"
#include "Session/AgentSession.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

class HistoryLoadCancellation;
class JournalReplayAppliers;
struct JournalReplay;

namespace OlderRowIndex {

// The index of `replay`'s rows older than the held ones: the first
// `olderRows` visible rows, then the history messages that are not held
// (`historyIDs`, `historyCount` of them). None when the replay does not end
// in the held rows or the journal at `url` cannot be opened for reading.
// Rows whose line does not re-read to exactly the replayed message are kept
// whole. Throws Cancelled once `cancellation` is set.
[[nodiscard]] std::optional<OlderRows> make(const JournalReplay& replay, const std::filesystem::path& url,
    const std::vector<std::string>& visibleIDs, const std::set<std::string>& historyIDs, std::int64_t historyCount,
    std::int64_t olderRows, const JournalReplayAppliers& appliers, const HistoryLoadCancellation& cancellation);

// One build of the session's load, off the strand: continues the lease's
// replay up to the captured size and makes the index, or the whole history
// when the index cannot be made. Throws "history_changed" "The replay was
// already taken", the bounded replay's errors and Cancelled.
[[nodiscard]] AgentSession::OlderRowsMade prepare(const AgentSession::OlderRowsInputs& inputs,
    const HistoryLoadCancellation& cancellation);

// AgentSession::loadOlderRows with this file's build.
asio::awaitable<void> load(std::shared_ptr<AgentSession> session);

// The message with `id` among the chat's rows, on the strand: an older row
// through the installed index (read from its line), else a scan of
// `history`. An unreadable line drops the index and loads the whole history
// (AgentSession::loadFullHistory, whose errors end the read).
[[nodiscard]] std::optional<ChatMessage> readOlderMessage(AgentSession& session, const std::string& id);

// The display row of `message` for a window over `rows`: an older assistant
// row gets the results of its tool calls from the index (read from their
// lines, or found in `history`), since the session's tool index knows only
// the rows it holds; any other row is made as the snapshot makes it. Throws
// OlderRows::Unreadable and Cancelled from the row reads.
[[nodiscard]] JSON projectWithOlderResults(const AgentSession& session, const ChatMessage& message, ShownRows& rows);

// The chat's shown rows for one read on the strand: through the index (the
// journal open for reading while `read` runs) when one is installed, else the
// held rows only (`base` = the rows not held). `read` that finds an older row
// unreadable runs again over the whole history, loaded here.
template<class Read>
auto withShownRows(AgentSession& session, Read&& read) -> decltype(read(std::declval<ShownRows&>()));

} // namespace OlderRowIndex

// The source the host uses for history windows: the older-row index.
[[nodiscard]] std::shared_ptr<OlderRowSource> olderRowIndexSource();

namespace OlderRowIndex::detail {

// The view over the index with the journal open for reading; the descriptor
// closes with it.
class IndexedRows {
public:
    IndexedRows(AgentSession& session, std::shared_ptr<const OlderRows> index);
    ~IndexedRows();
    IndexedRows(const IndexedRows&) = delete;
    IndexedRows& operator=(const IndexedRows&) = delete;
    ShownRows rows;

private:
    int descriptor_ { -1 };
};

// The held rows only.
[[nodiscard]] ShownRows heldRows(AgentSession& session);

// Drops the index and installs the whole history after an unreadable row.
void fallBackToWholeHistory(AgentSession& session);

} // namespace OlderRowIndex::detail

template<class Read>
auto OlderRowIndex::withShownRows(AgentSession& session, Read&& read) -> decltype(read(std::declval<ShownRows&>()))
{
    if (std::shared_ptr<const OlderRows> index = session.olderIndex(); index && session.journal()) {
        try {
            detail::IndexedRows indexed(session, std::move(index));
            return read(indexed.rows);
        } catch (const OlderRows::Unreadable&) {
            detail::fallBackToWholeHistory(session);
        }
    }
    ShownRows rows = detail::heldRows(session);
    return read(rows);
}

} // namespace quix
