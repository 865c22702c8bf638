#include "History/OlderRowIndex.h"

#include "History/Loads/HistoryLoadWork.h"
#include "History/Rows/ToolCallStates.h"
#include "History/SessionSnapshot.h"
#include "Journal/JournalReplay.h"
#include "Session/ToolHistoryIndex.h"
#include "Values/AgentError.h"

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quix {

namespace {

// A row read back must equal the replayed one, or it is held whole.
struct RereadCandidate {
    const ChatMessage* message;
    JournalCheckpoint::Row span;
};

void append(OlderRows& index, const ChatMessage& message, const JournalReplay& replay,
    std::vector<RereadCandidate>& candidates)
{
    JournalCheckpoint::Row span { message.id, JournalCheckpoint::Row::Kind::message, 0, 0 };
    if (const auto found = replay.rowSpans.find(message.id); found != replay.rowSpans.end()) {
        span = found->second;
        // Only a row with a kind can differ from its line (a presentation
        // revised after it was written, an operation shown interrupted).
        if (message.kind)
            candidates.push_back({ &message, span });
    } else {
        index.kept.insert_or_assign(message.id, message);
    }
    index.positions.insert_or_assign(message.id, static_cast<std::int64_t>(index.rows.size()));
    index.rows.push_back({ std::move(span), message.isTurnPrompt() });
}

} // namespace

namespace OlderRowIndex {

std::optional<OlderRows> make(const JournalReplay& replay, const std::filesystem::path& url,
    const std::vector<std::string>& visibleIDs, const std::set<std::string>& historyIDs, std::int64_t historyCount,
    std::int64_t olderRows, const JournalReplayAppliers& appliers, const HistoryLoadCancellation& cancellation)
{
    const auto replayVisible = static_cast<std::int64_t>(replay.visible.size());
    if (olderRows < 0 || replayVisible - static_cast<std::int64_t>(visibleIDs.size()) != olderRows)
        return std::nullopt;
    for (std::size_t k = 0; k < visibleIDs.size(); ++k) {
        if (replay.visible[static_cast<std::size_t>(olderRows) + k].id != visibleIDs[k])
            return std::nullopt;
    }
    std::vector<const ChatMessage*> older;
    for (const ChatMessage& message : replay.history) {
        if (!historyIDs.contains(message.id))
            older.push_back(&message);
    }
    if (static_cast<std::int64_t>(replay.history.size() - older.size()) != historyCount)
        return std::nullopt;

    const int file = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    struct Closer {
        int file;
        ~Closer() { ::close(file); }
    } closer { file };

    OlderRows index;
    std::vector<RereadCandidate> candidates;
    for (std::int64_t row = 0; row < olderRows; ++row) {
        cancellation.check();
        append(index, replay.visible[static_cast<std::size_t>(row)], replay, candidates);
    }
    index.shown = olderRows;
    for (const ChatMessage* message : older) {
        if (index.positions.contains(message->id))
            continue;
        cancellation.check();
        append(index, *message, replay, candidates);
    }

    const std::vector<std::optional<bool>> matches
        = concurrentRowFlags(static_cast<std::int64_t>(candidates.size()), [&](std::int64_t position) {
              const RereadCandidate& candidate = candidates[static_cast<std::size_t>(position)];
              const std::optional<ChatMessage> reread
                  = ShownRows::readStoredRow(candidate.span, file, appliers, &cancellation);
              return reread && *reread == *candidate.message;
          });
    cancellation.check();
    for (std::size_t position = 0; position < candidates.size(); ++position) {
        if (!matches[position].value_or(false))
            index.kept.insert_or_assign(candidates[position].message->id, *candidates[position].message);
    }

    const ToolHistoryIndex tools(replay.history);
    for (const ChatMessage* message : older) {
        if (message->role != "assistant")
            continue;
        const auto found = tools.results.find(message->id);
        if (found == tools.results.end())
            continue;
        std::map<std::string, std::string>& results = index.results[message->id];
        for (const auto& [call, position] : found->second)
            results.insert_or_assign(call, replay.history[position].id);
    }
    index.historyRows = static_cast<std::int64_t>(older.size());
    return index;
}

AgentSession::OlderRowsMade prepare(const AgentSession::OlderRowsInputs& inputs,
    const HistoryLoadCancellation& cancellation)
{
    std::optional<JournalReplayConsumer> taken = inputs.replay->take();
    if (!taken)
        throw AgentError("history_changed", "The replay was already taken");
    JournalReplayConsumer consumer = replayJournal(inputs.url, inputs.source, inputs.size, std::move(taken),
        inputs.sessionID, inputs.appliers, cancellation);
    cancellation.check();
    JournalReplay replay = std::as_const(consumer).finish();
    cancellation.check();
    std::optional<OlderRows> index = make(replay, inputs.url, inputs.visibleIDs, inputs.historyIDs,
        static_cast<std::int64_t>(inputs.history.size()), inputs.olderRows, *inputs.appliers, cancellation);
    if (index) {
        std::set<std::string> visibleIDs;
        for (const ChatMessage& message : replay.visible)
            visibleIDs.insert(message.id);
        return AgentSession::OlderRowsMade {
            .index = std::make_shared<const OlderRows>(std::move(*index)),
            .pendingRequestLinks = std::move(replay.pendingRequestLinks),
            .tasks = std::move(replay.recentTaskPresentations),
            .visibleIDs = std::move(visibleIDs),
            .whole = std::nullopt,
            .consumer = std::move(consumer),
        };
    }
    cancellation.check();
    return AgentSession::OlderRowsMade {
        .index = nullptr,
        .pendingRequestLinks = {},
        .tasks = {},
        .visibleIDs = {},
        .whole = AgentSession::makeFullHistory(replay, inputs.history, inputs.tasks),
        .consumer = std::move(consumer),
    };
}

asio::awaitable<void> load(std::shared_ptr<AgentSession> session)
{
    co_await session->loadOlderRows(&prepare);
}

std::optional<ChatMessage> readOlderMessage(AgentSession& session, const std::string& id)
{
    if (std::shared_ptr<const OlderRows> index = session.olderIndex(); index && session.journal()) {
        try {
            detail::IndexedRows indexed(session, std::move(index));
            return indexed.rows.messageByID(id);
        } catch (const OlderRows::Unreadable&) {
            detail::fallBackToWholeHistory(session);
        }
    }
    const std::vector<ChatMessage>& history = session.history();
    const auto found = std::find_if(history.begin(), history.end(), [&id](const ChatMessage& m) { return m.id == id; });
    if (found == history.end())
        return std::nullopt;
    return *found;
}

JSON projectWithOlderResults(const AgentSession& session, const ChatMessage& message, ShownRows& rows)
{
    if (!rows.older || !rows.older->positions.contains(message.id))
        return sessionDisplayRow(session, message);
    std::map<std::string, ChatMessage> results;
    if (const auto found = rows.older->results.find(message.id); found != rows.older->results.end()) {
        for (const auto& [call, resultID] : found->second) {
            if (const auto position = rows.older->positions.find(resultID); position != rows.older->positions.end()) {
                results.insert_or_assign(call, rows.readRow(rows.older->rows[static_cast<std::size_t>(position->second)].span));
                continue;
            }
            const std::vector<ChatMessage>& history = session.history();
            const auto held = std::find_if(history.begin(), history.end(),
                [&resultID](const ChatMessage& m) { return m.id == resultID; });
            if (held != history.end())
                results.insert_or_assign(call, *held);
        }
    }
    const ToolCallSources sources {
        .liveStates = &session.toolCalls().states,
        .liveOwners = &session.toolCalls().stateOwners,
        .recordedPositions = nullptr,
        .history = &session.history(),
        .results = &results,
        .costPendingCalls = &session.costPendingCalls(),
        .reportsUnknownToolOutcomes = session.reportsUnknownToolOutcomes(),
    };
    return messageDisplayRow(message, sources, rowVersions(message, session.versions()));
}

namespace detail {

IndexedRows::IndexedRows(AgentSession& session, std::shared_ptr<const OlderRows> index)
{
    rows.older = std::move(index);
    rows.base = 0;
    rows.visible = &session.visible();
    rows.history = &session.history();
    rows.appliers = session.historyLoads().appliers.get();
    // A journal that cannot be opened leaves the view without a descriptor:
    // only kept rows can then be read.
    if (const SessionJournal* journal = session.journal())
        descriptor_ = ::open(journal->url().c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ >= 0)
        rows.descriptor = descriptor_;
}

IndexedRows::~IndexedRows()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

ShownRows heldRows(AgentSession& session)
{
    ShownRows rows;
    rows.base = session.olderRows();
    rows.visible = &session.visible();
    rows.history = &session.history();
    rows.appliers = session.historyLoads().appliers.get();
    return rows;
}

void fallBackToWholeHistory(AgentSession& session)
{
    session.dropOlderIndex();
    session.loadFullHistory();
}

} // namespace detail

} // namespace OlderRowIndex

namespace {

class OlderRowIndexSource final : public OlderRowSource {
public:
    asio::awaitable<void> loadOlderRows(std::shared_ptr<AgentSession> session) override
    {
        co_await OlderRowIndex::load(std::move(session));
    }
};

} // namespace

std::shared_ptr<OlderRowSource> olderRowIndexSource()
{
    return std::make_shared<OlderRowIndexSource>();
}

} // namespace quix
