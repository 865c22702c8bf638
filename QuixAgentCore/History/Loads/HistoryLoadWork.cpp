#include "History/Loads/HistoryLoadWork.h"

#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"

#include <algorithm>

namespace quix {

namespace {

AgentError journalChanged()
{
    return AgentError("session_damaged", "The journal changed while its history loaded");
}

} // namespace

JournalReplayConsumer replayJournal(const std::filesystem::path& url, const JournalSource& source,
    std::uint64_t limit, std::optional<JournalReplayConsumer> consumer, const std::string& sessionID,
    std::shared_ptr<const JournalReplayAppliers> appliers, const HistoryLoadCancellation& cancellation)
{
    cancellation.check();
    const bool fresh = !consumer;
    if (fresh)
        consumer.emplace(sessionID, std::nullopt, std::nullopt, false, std::move(appliers));

    JournalRecordReader reader = JournalRecordReader::open(url, std::nullopt, JournalRecordReader::IncompleteTail::Refuse,
        JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, consumer->r.coveredBytes);
    // The path may name another file by now (the journal was replaced), or
    // one shorter than what the caller saw.
    if (reader.device() != source.device || reader.inode() != source.inode || reader.size() < limit)
        throw journalChanged();

    if (fresh) {
        // The session header is the file's first line; no consumer sees it.
        (void)reader.next();
        consumer->r.coveredBytes = std::max(consumer->r.coveredBytes, reader.completeBytes());
    }
    while (reader.completeBytes() < limit) {
        cancellation.check();
        const std::uint64_t start = reader.completeBytes();
        const std::optional<std::string_view> line = reader.nextLine();
        if (!line || reader.completeBytes() > limit)
            throw journalChanged();
        if (line->empty())
            continue;
        consumer->consume(*line, start);
    }
    return std::move(*consumer);
}

WorkerPool& historyWorkers()
{
    static WorkerPool pool(2, 1'024);
    return pool;
}

namespace detail {

AgentError historyWorkersBusy()
{
    return AgentError("session_unavailable", "History workers are busy. Try again.");
}

} // namespace detail

} // namespace quix
