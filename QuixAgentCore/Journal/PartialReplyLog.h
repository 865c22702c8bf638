#pragma once

// The partial reply log: the side file `<journal>.stream` of a reply that is
// still streaming.
//
// A reply reaches the journal only when it ends. Until then its text, thinking
// and streamed part events are written beside the journal in small batches, so
// that when the host dies (or the application loses it) mid-reply, the next
// open can put what the user already saw back into the chat as an interrupted
// reply instead of losing it.
//
// The file is JSON lines. Each reply starts with a header line that names the
// reply id and anchors it to one exact journal state: the offset, length and
// record id of the journal's last line when the reply began. Each batch is one
// time line {"at": ms} followed by one line per entry: {"t": text},
// {"k": thinking} or {"p": part event}. A part's call id is written once per
// part key and reply; the restore gives it back to the later parts of the key.
// One file may hold several replies one after the other; only the last counts.
//
// Writes are batched (a write is due at 16 KiB pending, otherwise the session
// flushes within 100 ms) and never synchronized: the log is a best effort that
// must not slow the stream. A failed write turns the log off for the rest of
// the reply; it never fails the run. Restoring is strict the other way round:
// a side file that does not fit its journal (the anchor line changed, the reply
// was journaled after all, nothing usable in it) restores nothing, and one
// whose part events contradict each other is reported damaged and never
// restored in part.
//
// One session owns its log and uses it only from its actor.

#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quix {

struct ChatMessage;

class PartialReplyLog {
public:
    // One recorded piece of the reply.
    struct Text {
        std::string text;
    };
    struct Thinking {
        std::string text;
    };
    using Entry = std::variant<ResponsePartEvent, Text, Thinking>;

    // The journal line the reply follows.
    struct Anchor {
        std::uint64_t offset { 0 };
        std::int64_t length { 0 };
        std::string id;

        friend bool operator==(const Anchor&, const Anchor&) = default;
    };

    struct Header {
        std::string reply;
        Anchor after;
        std::optional<std::string> turn;
        std::optional<std::string> taskRootID;
        std::optional<std::string> taskExecutionID;
        std::optional<std::string> attemptID;

        // {"reply", "after": {"offset", "length", "id"}} and the four optional
        // members when present. Never fails.
        [[nodiscard]] JSON jsonValue() const;
        // Missing or null optional members read as absent; unknown members are
        // ignored. Throws AgentError "invalid_record" "Invalid partial reply
        // header: <member>" for a missing or mistyped member, "Invalid partial
        // reply anchor" when "after" is not an object and "Invalid partial
        // reply anchor: <member>" for a missing or mistyped member of it (an
        // offset must be a whole number from 0 to 2^63 - 1).
        [[nodiscard]] static Header decode(const JSON& value);

        friend bool operator==(const Header&, const Header&) = default;
    };

    // What a side file gives back.
    struct Restored {
        Header header;
        std::string text;
        std::string thinking;
        ResponseTimeline timeline;
        // Milliseconds since 1970 of the last batch.
        std::optional<double> lastTime;
    };

    // What reading a side file back found.
    struct Restoration {
        // The reply to put back; none when there is none to restore.
        std::optional<Restored> reply;
        // The last reply fits the journal but its part events contradict
        // each other (an ordinal repeated within an attempt, or negative), so
        // it is not restored; its owner keeps the file aside rather than
        // deleting what the user saw.
        bool damaged { false };
    };

    // A write is due once this many bytes are pending.
    static constexpr std::int64_t batchBytes = 16'384;
    // The estimated cost of a part event beside its text.
    static constexpr std::int64_t partOverhead = 256;

    PartialReplyLog() = default;
    ~PartialReplyLog();
    PartialReplyLog(const PartialReplyLog&) = delete;
    PartialReplyLog& operator=(const PartialReplyLog&) = delete;

    // `<journal>.stream`.
    [[nodiscard]] static std::filesystem::path path(const std::filesystem::path& journal);

    // Records an entry; consecutive text (or thinking) chunks join one entry.
    // True when a write is due now. A failed log keeps nothing.
    bool add(Entry entry);
    [[nodiscard]] bool hasPending() const noexcept { return !pending_.empty(); }
    void clearPending() noexcept;

    // Writes the pending entries as one batch to the side file of `journal`,
    // preceded by `header` when a new reply begins. Never fails: a failure
    // turns the log off (see fail).
    void flush(const std::filesystem::path& journal, const std::optional<Header>& header);

    // Turns the log off for the rest of the reply: drops pending entries and
    // closes the file.
    void fail() noexcept;

    // Closes and deletes the side file (errors ignored) and forgets the reply.
    void reset() noexcept;

    // Deletes the side file for good, or, when it cannot be deleted, empties it
    // durably. Throws AgentError "session_write" "Could not discard the
    // incomplete response's recovery log." when neither works; the log is then
    // left as it was.
    void discard();

    // Moves the side file aside to `<side file>-unrestored-<ms since 1970>`,
    // where no open looks for it. False (and the log failed) when the rename
    // fails.
    bool keepUnrestored();

    // Reads the side file of `journal` back. No reply when it holds no usable
    // reply, or the reply does not fit the journal of `journalSize` bytes, or
    // the journal already holds the reply, or the reply is damaged (then
    // `damaged` is set). Throws the reader's AgentError values for a side
    // file that cannot be read, and anchorMatches' and journalContains'
    // errors.
    [[nodiscard]] static Restoration restore(
        const std::filesystem::path& journal, std::uint64_t journalSize);

    // Copies the side file of `source` to that of `destination`, whose bytes
    // are `shift` bytes further on, moving every anchor by the shift. Does
    // nothing when the source has no side file. Throws AgentError
    // "session_write" "Cannot write the recovered copy's unfinished reply" when
    // the destination cannot be created, and SystemError when writing or
    // synchronizing it fails (the destination is then deleted).
    static void copy(const std::filesystem::path& source, const std::filesystem::path& destination,
        std::int64_t shift);

    // The assistant message that stands for the interrupted reply.
    [[nodiscard]] static ChatMessage interruptedReplyMessage(const Restored& restored);

    // Whether the journal line at the anchor is still the one the reply
    // followed. Throws AgentError "file_unavailable" "Cannot open <path>" when
    // the journal cannot be opened.
    [[nodiscard]] static bool anchorMatches(
        const Anchor& anchor, const std::filesystem::path& journal, std::uint64_t journalSize);
    // Whether any record of the journal has this id. Throws the reader's errors.
    [[nodiscard]] static bool journalContains(const std::string& id, const std::filesystem::path& journal);

    // For tests and diagnostics.
    [[nodiscard]] const std::optional<std::filesystem::path>& currentPath() const noexcept { return path_; }
    [[nodiscard]] bool isFailed() const noexcept { return failed_; }
    [[nodiscard]] std::int64_t pendingBytes() const noexcept { return pendingBytes_; }
    [[nodiscard]] const std::optional<std::string>& reply() const noexcept { return reply_; }
    [[nodiscard]] int writes() const noexcept { return writes_; }

private:
    void closeFile() noexcept;
    // Appends the entry lines of the pending batch to `batch`.
    void encodePending(std::string& batch);

    std::optional<std::filesystem::path> path_;
    int fd_ { -1 };
    bool failed_ { false };
    std::vector<Entry> pending_;
    std::int64_t pendingBytes_ { 0 };
    std::set<std::string> named_;
    std::set<std::string> pendingNamed_;
    std::optional<std::string> reply_;
    int writes_ { 0 };
};

} // namespace quix
