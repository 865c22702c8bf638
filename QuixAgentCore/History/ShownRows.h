#pragma once

// One read's view of a chat's shown rows across its journal and memory.
//
// A long chat keeps only its newest rows as messages; the rows before them
// are known by the journal line that holds each one (the older-row index,
// `OlderRows`). `ShownRows` numbers both as one sequence, the older rows
// first, and answers a row's id, turn start and position from the index
// alone; the message of an older row is read from its journal line only when
// asked for, one at a time or a range decoded on several threads at once.
//
// A value is built for one read, used by one task (off the session's strand:
// it reads files) and dropped with what it decoded. It points into the
// session's lists and the builder's open journal descriptor, which must
// outlive it.

#include "Conversation/ChatMessage.h"
#include "Journal/JournalCheckpoint.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix {

class BlockingWorkCancellation;
class HistoryLoadCancellation;
class JournalReplayAppliers;

// The index of the rows older than those a session holds: where each row's
// journal line lies and whether it opens a turn.
struct OlderRows {
    struct Entry {
        JournalCheckpoint::Row span;
        bool startsTurn { false };
    };

    // The `shown` older visible rows first, then older history messages that
    // are not among them.
    std::vector<Entry> rows;
    std::int64_t shown { 0 };
    std::map<std::string, std::int64_t> positions;
    // Rows that cannot be re-read from a journal line, held whole.
    std::map<std::string, ChatMessage> kept;
    // For an older assistant message: tool call id to its result's message id.
    std::map<std::string, std::map<std::string, std::string>> results;
    std::int64_t historyRows { 0 };

    // The journal span of a message of the index; none for a kept message,
    // which has no line to read.
    [[nodiscard]] std::optional<JournalCheckpoint::Row> span(const std::string& id) const;

    // An older row whose line cannot be read or does not decode.
    struct Unreadable : std::exception {
        [[nodiscard]] const char* what() const noexcept override { return "An older row cannot be read"; }
    };
};

struct ShownRows {
    // Shared with the session that holds it; the index is never changed in place.
    std::shared_ptr<const OlderRows> older;
    // Rows before the first shown row that are neither indexed nor held:
    // the builder's, unused here.
    std::int64_t base { 0 };
    const std::vector<ChatMessage>* visible { nullptr };
    const std::vector<ChatMessage>* history { nullptr };
    // The journal opened for reading older rows; none when it could not be.
    std::optional<int> descriptor;
    const JournalReplayAppliers* appliers { nullptr };
    // Older rows already decoded by this read.
    std::map<std::string, ChatMessage> read;
    const BlockingWorkCancellation* cancellation { nullptr };

    struct Position {
        std::int64_t position { 0 };
        bool missing { false };
        friend bool operator==(const Position&, const Position&) = default;
    };

    [[nodiscard]] std::int64_t olderCount() const noexcept { return older ? older->shown : 0; }
    [[nodiscard]] std::int64_t count() const noexcept;

    [[nodiscard]] std::string id(std::int64_t position) const;
    [[nodiscard]] bool startsTurn(std::int64_t position) const;
    [[nodiscard]] Position position(const std::string& id) const;

    // Throw OlderRows::Unreadable, or Cancelled once the read was cancelled.
    [[nodiscard]] ChatMessage message(std::int64_t position);
    [[nodiscard]] std::optional<ChatMessage> messageByID(const std::string& id);
    [[nodiscard]] ChatMessage readRow(const JournalCheckpoint::Row& span);
    // Decodes the unread older rows of a range (clamped to the shown older
    // rows) in parallel; a single unread row is left to `readRow`.
    void loadRange(std::int64_t from, std::int64_t to);

    // One slot per span, filled by as many workers as the machine has
    // processors; a slot is none when its row cannot be read.
    [[nodiscard]] std::vector<std::optional<ChatMessage>> readRowsParallel(
        const std::vector<JournalCheckpoint::Row>& spans) const;

    // Reads and decodes one row; none on any failure, never throws. A row
    // of an operation whose end the line does not record reads as
    // interrupted, as the replay shows it.
    [[nodiscard]] static std::optional<ChatMessage> readStoredRow(const JournalCheckpoint::Row& span, int descriptor,
        const JournalReplayAppliers& appliers, const BlockingWorkCancellation* cancellation) noexcept;
    // The same inside a history load's job.
    [[nodiscard]] static std::optional<ChatMessage> readStoredRow(const JournalCheckpoint::Row& span, int descriptor,
        const JournalReplayAppliers& appliers, const HistoryLoadCancellation* cancellation) noexcept;

private:
    void checkCancelled() const;
};

// Runs `test` for every index below `count` on as many workers as the
// machine has processors; worker k takes k, k + W, k + 2W, ...
[[nodiscard]] std::vector<std::optional<bool>> concurrentRowFlags(std::int64_t count,
    const std::function<std::optional<bool>(std::int64_t)>& test);

// The striding both parallel passes use: the indices below `count` that
// worker `worker` of `workers` takes.
[[nodiscard]] std::vector<std::int64_t> workerIndices(std::int64_t count, std::int64_t workers, std::int64_t worker);

} // namespace quix
