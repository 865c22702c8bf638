#pragma once

// The light replay of a whole chat journal that lets an edit be planned in a
// chat that keeps only a recent window of its history in memory.
//
// Planning an edit needs every message's identity and role, never its text.
// The scan therefore hands the replay consumer a light form of each message
// record and presentation update (the metadata that planning and row
// bookkeeping read, and the "type" and "id" of each content block), and keeps
// beside the replay where the latest real line of each message lies, so that
// the one message being edited, or the rows an adoption needs, can be read
// back whole from the journal.
//
// An index remembers which file it describes and how many bytes it read. A
// later scan reuses it when the journal is unchanged, and reads only the
// appended bytes when the journal only grew; any other change (another file,
// a rewritten header or marker, a shorter file, the same size with another
// stamp) starts from the beginning. An index is a value: a scan returns a new
// one and never changes the one it continues.

#include "Files/FileDescriptor.h"
#include "History/Loads/HistoryLoadWork.h"
#include "History/Loads/JournalSource.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplay.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quix {

namespace EditPreparationIndex {

struct Index {
    // The journal file the index describes.
    JournalSource source;
    // The consumer as it stood after the last line, unfinished, so that a
    // later scan continues from it.
    std::shared_ptr<const JournalReplayConsumer> consumer;
    // Journal bytes read, always at a line boundary.
    std::uint64_t covered { 0 };
    // The journal path's stamp at the end of the last scan that read.
    std::string stamp;
    // For each message id, the latest real line read that holds the message
    // whole: its message record or its latest presentation update. The
    // length is the real line's, not the light form's.
    std::map<std::string, JournalCheckpoint::Row> spans;
    // What finishing a copy of `consumer` gave; its history and visible rows
    // hold light messages.
    JournalReplay replay;
};

// The light line the consumer is given for one journal line; none when the
// whole line goes to the consumer. `spanKey` names the message the line
// holds. Exposed for the tests of the light forms.
struct LightLine {
    std::string line;
    std::optional<std::string> spanKey;
    JournalCheckpoint::Row::Kind kind { JournalCheckpoint::Row::Kind::message };
};
[[nodiscard]] std::optional<LightLine> lightLine(std::string_view line);

// Builds an index of the journal at `url` up to exactly `bytes` bytes, or
// advances `previous`. Synchronous, with blocking reads; touches no session.
// Throws AgentError "edit_changed" "The edit's source journal changed" when
// the file read is another one than `source`, is shorter than `bytes`, ends
// before it or a line runs past it, or when a file of exactly `bytes` bytes
// has another stamp at the end; "session_damaged" "The edit's source journal
// is unavailable" when the path cannot be stamped; the reader's, the
// parser's and the consumer's errors; Cancelled once `cancellation` is set.
[[nodiscard]] Index scan(const std::filesystem::path& url, const JournalSource& source, std::uint64_t bytes,
    const std::string& sessionID, const std::optional<Index>& previous,
    std::shared_ptr<const JournalReplayAppliers> appliers, const HistoryLoadCancellation& cancellation);

// The path's stamp from lstat: device (as a signed 32-bit number), inode,
// size, modification and status-change times with their nanoseconds, joined
// by ":". Only ever compared for equality. Throws AgentError
// "session_damaged" "The edit's source journal is unavailable".
[[nodiscard]] std::string fileStamp(const std::filesystem::path& url);

// Opens the indexed journal for reading rows named by the index. Throws
// AgentError "edit_changed" "The edit's source journal is unavailable" when
// the path cannot be opened, and "edit_changed" "The edit's source journal
// changed" when it is not a regular file, another file than the index's, or
// shorter than what the index covered.
[[nodiscard]] FileDescriptor openSource(const Index& index, const std::filesystem::path& url);

// Each message replaced by the one `inMemory` holds under its id; order and
// count unchanged.
[[nodiscard]] std::vector<ChatMessage> overlay(
    const std::vector<ChatMessage>& messages, const std::unordered_map<std::string, ChatMessage>& inMemory);

} // namespace EditPreparationIndex

} // namespace quix
