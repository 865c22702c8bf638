#include "History/ShownRows.h"

#include "Concurrency/Cancelled.h"
#include "History/Loads/HistoryLoadWork.h"
#include "Shared/RetainedConversation.h"
#include "Journal/RowSpans.h"
#include "Tools/BlockingWorkExecutor.h"

#include <algorithm>
#include <cassert>
#include <thread>

namespace quix {

namespace {

std::int64_t workerCount(std::int64_t jobs)
{
    const auto processors = static_cast<std::int64_t>(std::thread::hardware_concurrency());
    return std::min(std::max<std::int64_t>(processors, 1), jobs);
}

// Runs `work(i)` for every i below `count` on W workers at once, worker k
// taking k, k + W, ...; each worker writes only its own indices.
void concurrentPerform(std::int64_t count, const std::function<void(std::int64_t)>& work)
{
    const std::int64_t workers = workerCount(count);
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    for (std::int64_t worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&work, count, workers, worker] {
            for (const std::int64_t index : workerIndices(count, workers, worker))
                work(index);
        });
    }
}

template<class Cancellation>
std::optional<ChatMessage> readStoredRowWith(const JournalCheckpoint::Row& span, int descriptor,
    const JournalReplayAppliers& appliers, const Cancellation* cancellation) noexcept
{
    if (cancellation && cancellation->isCancelled())
        return std::nullopt;
    std::optional<std::string> line = JournalCheckpoint::readRowLine(span, descriptor);
    if (!line)
        return std::nullopt;
    if (cancellation && cancellation->isCancelled())
        return std::nullopt;
    std::optional<ChatMessage> message = RowSpans::decodeRow(span, *line, appliers);
    // The line holds the row as it was last written; an operation that never
    // recorded its end is shown interrupted, as the replay shows it.
    try {
        if (message && message->kind)
            RetainedConversation::markInterrupted(message->kind, message->responseTimeline, message->detail);
    } catch (...) {
        return std::nullopt;
    }
    return message;
}

} // namespace

std::optional<JournalCheckpoint::Row> OlderRows::span(const std::string& id) const
{
    if (kept.contains(id))
        return std::nullopt;
    const auto found = positions.find(id);
    if (found == positions.end())
        return std::nullopt;
    return rows[static_cast<std::size_t>(found->second)].span;
}

std::int64_t ShownRows::count() const noexcept
{
    return olderCount() + (visible ? static_cast<std::int64_t>(visible->size()) : 0);
}

std::string ShownRows::id(std::int64_t position) const
{
    if (position < olderCount())
        return older->rows[static_cast<std::size_t>(position)].span.id;
    return (*visible)[static_cast<std::size_t>(position - olderCount())].id;
}

bool ShownRows::startsTurn(std::int64_t position) const
{
    if (position < olderCount())
        return older->rows[static_cast<std::size_t>(position)].startsTurn;
    return (*visible)[static_cast<std::size_t>(position - olderCount())].isTurnPrompt();
}

ShownRows::Position ShownRows::position(const std::string& id) const
{
    if (older) {
        if (const auto found = older->positions.find(id); found != older->positions.end()) {
            if (found->second < older->shown)
                return { found->second, false };
            return { 0, true };
        }
    }
    if (visible) {
        const auto found = std::find_if(visible->begin(), visible->end(),
            [&id](const ChatMessage& message) { return message.id == id; });
        if (found != visible->end())
            return { olderCount() + (found - visible->begin()), false };
    }
    return { 0, true };
}

ChatMessage ShownRows::message(std::int64_t position)
{
    if (position < olderCount())
        return readRow(older->rows[static_cast<std::size_t>(position)].span);
    return (*visible)[static_cast<std::size_t>(position - olderCount())];
}

std::optional<ChatMessage> ShownRows::messageByID(const std::string& id)
{
    if (older) {
        if (const auto found = older->positions.find(id); found != older->positions.end())
            return readRow(older->rows[static_cast<std::size_t>(found->second)].span);
    }
    if (!history)
        return std::nullopt;
    const auto found = std::find_if(history->begin(), history->end(),
        [&id](const ChatMessage& message) { return message.id == id; });
    if (found == history->end())
        return std::nullopt;
    return *found;
}

ChatMessage ShownRows::readRow(const JournalCheckpoint::Row& span)
{
    checkCancelled();
    if (older) {
        if (const auto kept = older->kept.find(span.id); kept != older->kept.end())
            return kept->second;
    }
    if (const auto done = read.find(span.id); done != read.end())
        return done->second;
    std::optional<ChatMessage> message;
    if (descriptor && appliers)
        message = readStoredRow(span, *descriptor, *appliers, cancellation);
    // A cancelled read reports the cancellation, not an unreadable row.
    checkCancelled();
    if (!message)
        throw OlderRows::Unreadable();
    return read.insert_or_assign(span.id, std::move(*message)).first->second;
}

void ShownRows::loadRange(std::int64_t from, std::int64_t to)
{
    if (!older || !descriptor)
        return;
    from = std::clamp<std::int64_t>(from, 0, older->shown);
    to = std::clamp<std::int64_t>(to, 0, older->shown);
    if (to <= from)
        return;
    std::vector<JournalCheckpoint::Row> spans;
    for (std::int64_t position = from; position < to; ++position) {
        const JournalCheckpoint::Row& span = older->rows[static_cast<std::size_t>(position)].span;
        if (!older->kept.contains(span.id) && !read.contains(span.id))
            spans.push_back(span);
    }
    if (spans.size() < 2)
        return;
    checkCancelled();
    std::vector<std::optional<ChatMessage>> messages = readRowsParallel(spans);
    checkCancelled();
    for (std::size_t index = 0; index < spans.size(); ++index) {
        if (!messages[index])
            throw OlderRows::Unreadable();
        read.insert_or_assign(spans[index].id, std::move(*messages[index]));
    }
}

std::vector<std::optional<ChatMessage>> ShownRows::readRowsParallel(
    const std::vector<JournalCheckpoint::Row>& spans) const
{
    const auto count = static_cast<std::int64_t>(spans.size());
    std::vector<std::optional<ChatMessage>> slots(spans.size());
    if (count == 0 || !descriptor || !appliers)
        return slots;
    const int file = *descriptor;
    concurrentPerform(count, [&](std::int64_t index) {
        const auto slot = static_cast<std::size_t>(index);
        slots[slot] = readStoredRow(spans[slot], file, *appliers, cancellation);
    });
    return slots;
}

std::optional<ChatMessage> ShownRows::readStoredRow(const JournalCheckpoint::Row& span, int descriptor,
    const JournalReplayAppliers& appliers, const BlockingWorkCancellation* cancellation) noexcept
{
    return readStoredRowWith(span, descriptor, appliers, cancellation);
}

std::optional<ChatMessage> ShownRows::readStoredRow(const JournalCheckpoint::Row& span, int descriptor,
    const JournalReplayAppliers& appliers, const HistoryLoadCancellation* cancellation) noexcept
{
    return readStoredRowWith(span, descriptor, appliers, cancellation);
}

void ShownRows::checkCancelled() const
{
    if (cancellation)
        cancellation->check();
}

std::vector<std::optional<bool>> concurrentRowFlags(std::int64_t count,
    const std::function<std::optional<bool>(std::int64_t)>& test)
{
    assert(count >= 0);
    std::vector<std::optional<bool>> flags(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    if (count <= 0)
        return flags;
    // std::vector<bool> packs bits; optional<bool> slots are separate objects.
    concurrentPerform(count, [&](std::int64_t index) { flags[static_cast<std::size_t>(index)] = test(index); });
    return flags;
}

std::vector<std::int64_t> workerIndices(std::int64_t count, std::int64_t workers, std::int64_t worker)
{
    std::vector<std::int64_t> indices;
    for (std::int64_t index = worker; index < count; index += workers)
        indices.push_back(index);
    return indices;
}

} // namespace quix
