#pragma once

// The one writer of one chat's journal.
//
// A writer is made by creating a journal (header, then the native format
// marker, synchronized before the writer is handed out) or by opening one,
// which validates the whole file from its first byte: the header's identity,
// the single chain of record ids, exactly one marker, and the connection
// changes after it. Opening never repairs, truncates or rewrites a journal;
// every refusal leaves the file as it was.
//
// One writer per journal, across processes: the writer holds a non-blocking
// exclusive flock on `<journal>.lock` for its whole life, so a second writer is
// refused at once rather than made to wait. The lock file is separate from the
// journal, so replacing the journal by rename keeps the lock.
//
// A write or synchronization that fails poisons the writer: what is on disk is
// no longer certain, so it refuses every later append, synchronization and
// reader until it is released and the journal is opened (validated) again. A
// failed write also takes back the part of the line that did reach the file, so
// the journal never ends in a partial record of ours.
//
// Durability. Records are written in order, by the owner, as they are
// appended. Making them durable is asked for in one of three ways: inline
// (Sync::Yes: the append returns after fsync, for the steps that must finish
// on a durable file before going on: creating a journal, opening records,
// forks, promotion, relocation, rebinding, closing), deferred (Sync::Deferred:
// the append returns once written and the writer's sync worker synchronizes
// soon after, one fsync covering every record written before it began; see
// JournalSyncWorker.h), or not at all yet (Sync::No: a later synchronization
// covers it). A record written and not synchronized counts as written: it is
// in the file, and a failed synchronization does not take it back. Whoever
// acknowledges a deferred record waits for its offset through whenDurable()
// first, so nothing is acknowledged before it is durable. A failed deferred
// synchronization poisons the writer as an inline one does; the worker sets
// the flag and the owner reads it.
//
// The writer is not synchronized beyond that; its owner (the chat's session
// actor) uses it from one place at a time. The static scans share no state.

#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalSyncWorker.h"
#include "Files/FileDescriptor.h"
#include "Values/JSON.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class JournalRecordReader;

// Fixed when a writer is made; empty members do nothing. A hook that throws
// stops the step: beforeAppend before anything is written, beforeSynchronize
// poisoning the writer. `write` and `synchronize` replace the system calls
// that write records and make them durable (tests inject failures and count
// or hold synchronizations through them). beforeSynchronize and synchronize
// run on the synchronizing thread: the owner's for inline synchronization,
// the sync worker's for deferred records. Outside the writer's class so that
// its default member initializers can serve default arguments there.
struct SessionJournalHooks {
    using BeforeAppend = std::function<void(const JSON& record)>;
    using BeforeSynchronize = std::function<void()>;
    // Same contract as POSIX write(2).
    using WriteFunction = std::function<ssize_t(int fd, const void* bytes, std::size_t count)>;
    // Same contract as POSIX fsync(2).
    using SynchronizeFunction = std::function<int(int fd)>;

    BeforeAppend beforeAppend {};
    BeforeSynchronize beforeSynchronize {};
    WriteFunction write {};
    SynchronizeFunction synchronize {};
};

class SessionJournal {
    // Only the writer's own factories make writers.
    struct PrivateTag {
        explicit PrivateTag() = default;
    };

public:
    using Check = JournalCheckpoint::Check;

    // One accepted connection change: its line's Check and its new binding.
    struct Rebind {
        Check check;
        JSON binding;

        friend bool operator==(const Rebind&, const Rebind&) = default;
    };

    // What a scan has learnt about bindings so far: the marker's binding and
    // type (none before a marker was seen) and the accepted rebinds in order.
    struct Bindings {
        std::optional<JSON> marker;
        std::optional<std::string> markerKind;
        std::vector<Rebind> rebinds;
    };

    // The result of the validating scan of a journal file.
    struct ScanResult {
        std::optional<std::string> tail;
        std::uint64_t size { 0 };
        std::optional<Check> headerCheck;
        std::optional<Check> markerCheck;
        std::optional<JSON> markerBinding;
        std::optional<std::string> markerKind;
        std::vector<Rebind> rebinds;
    };

    struct LastAppend {
        std::uint64_t offset { 0 };
        std::int64_t length { 0 };
    };

    struct FileIdentity {
        std::uint64_t device { 0 };
        std::uint64_t inode { 0 };
    };

    // The cut of a fork clone: its byte length and the id of its last record.
    struct Cut {
        std::uint64_t length { 0 };
        std::string tail;
    };

    using BeforeAppend = SessionJournalHooks::BeforeAppend;
    using BeforeSynchronize = SessionJournalHooks::BeforeSynchronize;
    using WriteFunction = SessionJournalHooks::WriteFunction;
    using SynchronizeFunction = SessionJournalHooks::SynchronizeFunction;
    using Hooks = SessionJournalHooks;
    using DurabilityCompletion = JournalSyncWorker::Completion;

    enum class Marker { V1, V2 };
    // No: written only; Yes: synchronized before the append returns;
    // Deferred: written, and the sync worker is asked to synchronize it.
    enum class Sync { No, Yes, Deferred };
    enum class Existing { No, Yes };
    enum class AllowV2 { No, Yes };

    // Makes a new journal at `url`: its folder (0700) when missing, the lock,
    // the file (0600, exclusively), the header, and the marker of the given
    // version carrying `binding`, synchronized. Throws AgentError:
    //   "invalid_params" "A new journal needs a binding" (nothing touched);
    //   "session_lock" "Cannot create session writer lock";
    //   "session_locked" "Another process owns this session";
    //   "session_exists" "Session path already exists; open it explicitly";
    // and the errors of the scan and of append. File-system failures are thrown
    // as SystemError. The lock is released on every failure.
    [[nodiscard]] static std::unique_ptr<SessionJournal> create(std::filesystem::path url, const std::string& sessionID,
        const std::filesystem::path& cwd, const std::optional<JSON>& binding, Marker marker = Marker::V1,
        Hooks hooks = {});

    // Opens an existing journal after validating it: from `resumeFrom` when
    // that checkpoint verifies against the journal (only the records after it
    // are read, and the writer keeps it as resumedFrom), otherwise in full
    // (openExisting with Existing::Yes). Throws the lock errors of create and
    // the scan's errors; the lock is released on every failure.
    [[nodiscard]] static std::unique_ptr<SessionJournal> open(std::filesystem::path url, const std::string& sessionID,
        const std::optional<JSON>& binding, const std::optional<JournalCheckpoint>& resumeFrom = std::nullopt,
        Hooks hooks = {});

    explicit SessionJournal(PrivateTag);
    SessionJournal(const SessionJournal&) = delete;
    SessionJournal& operator=(const SessionJournal&) = delete;
    // Runs close().
    ~SessionJournal();

    // --- Queries -------------------------------------------------------------

    [[nodiscard]] const std::filesystem::path& url() const noexcept { return url_; }
    // Read by the owner; a failed deferred synchronization sets it on the
    // sync worker's thread.
    [[nodiscard]] bool isPoisoned() const noexcept { return poisoned_.load(); }
    [[nodiscard]] bool isPromoting() const noexcept { return promoting_; }
    // The id of the last record; none while only the header exists.
    [[nodiscard]] const std::optional<std::string>& tail() const noexcept { return tail_; }
    // The journal's size as written by this writer: where the next record starts.
    [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
    // The greatest offset a successful synchronization covered (what the
    // journal held when it was opened counts as durable).
    [[nodiscard]] std::uint64_t durableBytes() const { return syncWorker_->durableOffset(); }
    // The next synchronize would reach the disk: bytes not yet durable, or
    // markUnsynced was called.
    [[nodiscard]] bool isUnsynced() const { return unsynced_ || syncWorker_->hasUndurableBytes(); }
    [[nodiscard]] std::int64_t appends() const noexcept { return appends_; }
    // Synchronizations that reached the system call, inline or deferred.
    [[nodiscard]] std::int64_t synchronizations() const noexcept { return synchronizations_.load(); }
    [[nodiscard]] const std::optional<JournalCheckpoint>& resumedFrom() const noexcept { return resumedFrom_; }
    [[nodiscard]] const std::optional<Check>& headerCheck() const noexcept { return headerCheck_; }
    [[nodiscard]] const std::optional<Check>& markerCheck() const noexcept { return markerCheck_; }
    // The marker's binding (null when the marker has none); none without marker.
    [[nodiscard]] const std::optional<JSON>& markerBinding() const noexcept { return markerBinding_; }
    [[nodiscard]] const std::string& markerKind() const noexcept { return markerKind_; }
    [[nodiscard]] const std::vector<Rebind>& rebinds() const noexcept { return rebinds_; }
    [[nodiscard]] const std::optional<LastAppend>& lastAppend() const noexcept { return lastAppend_; }
    [[nodiscard]] const std::optional<std::string>& lastAppendLine() const noexcept { return lastAppendLine_; }

    // The device and inode of the open journal file; none when fstat fails.
    [[nodiscard]] std::optional<FileIdentity> fileIdentity() const;

    // The binding in force: the last rebind's binding, else the marker's; none
    // without a marker.
    [[nodiscard]] std::optional<JSON> currentBinding() const;

    // --- Writing -------------------------------------------------------------

    // Appends one record built from the payload object `record` with `id`,
    // the current tail as parentId and the current time; returns `id`. Throws
    // AgentError "subagent_promotion_busy" "Journal promotion is in progress",
    // "session_damaged" "A journal write failed; recover a copy before
    // continuing" (poisoned), "session_record_limit" "This individual journal
    // record exceeds 32 MiB; the existing conversation is preserved", the
    // beforeAppend hook's error (nothing written), and a failed write as
    // SystemError (poisoned). With Sync::Yes, synchronize's error is
    // thrown after the record was written and became the tail. With
    // Sync::Deferred a synchronization failure is not thrown here: it reaches
    // the waiters of whenDurable and poisons the writer.
    std::string append(JSON record, const std::string& id, Sync sync);

    // Appends a line already in canonical form (fork copies). Checks poisoning
    // and the size limit, calls no hook; otherwise as append.
    void appendEncoded(std::string_view line, const std::string& id, Sync sync);

    // Makes the next synchronize reach the disk even when nothing was written
    // since the last one, for an owner that must know the file is durable.
    void markUnsynced() noexcept { unsynced_ = true; }

    // Makes every written byte durable, here, after a deferred synchronization
    // in progress has ended; does nothing when nothing is unsynced. Throws
    // AgentError "session_damaged" "A journal synchronization failed; recover
    // a copy before continuing" when poisoned, the beforeSynchronize hook's
    // error, and a failed fsync as SystemError; both poison.
    void synchronize();

    // Asks the sync worker to make everything written up to `offset` durable
    // (the worker covers all bytes written by the time it starts) and calls
    // `completion` once: true when the offset is durable, false when the
    // synchronization that was to cover it failed or the writer closed before
    // it. Called on the worker's thread, or at once in the caller when the
    // answer is known (an offset already durable, a failed writer). Never
    // fails.
    void whenDurable(std::uint64_t offset, DurabilityCompletion completion);

    // A reader over exactly the bytes this writer has written. At offset 0 it
    // is handed out positioned after the header. Throws AgentError
    // "session_damaged" "A failed journal write must be recovered before
    // forking" when poisoned, and the reader's errors (a journal extended by
    // someone else: "The source journal changed while it was being read").
    [[nodiscard]] JournalRecordReader makeReader(std::uint64_t startOffset = 0);

    // Validates the whole file again and takes over what it found; on failure
    // nothing changes and the scan's error is thrown.
    void rescan(const std::string& sessionID, const std::optional<JSON>& binding);

    // Moves the chat to another connection by appending a rebind record, or
    // (same binding) only synchronizes when asked. Throws AgentError
    // "legacy_session" "Only a native chat can move to another connection",
    // "invalid_params" "A connection binding must be an object" (a reader
    // would refuse such a rebind), "session_damaged" "The connection change
    // was not written as expected", and append's errors.
    void rebind(const JSON& binding, Sync sync);

    // Promotes the marker in place to `target` ("quix-app.native.v3" or
    // "quix-app.native.v4") through a complete synchronized copy installed by
    // rename. Throws AgentError "subagent_promotion_busy",
    // "subagent_recovery", "subagent_promotion" and the copy's errors.
    void promote(std::string_view target, AllowV2 allowV2);
    void promoteToV4(AllowV2 allowV2);

    // A writer on a copy-on-write clone of this journal cut at `upTo` (the
    // whole journal without it), with a new header of the same length for
    // `sessionID` and `cwd`; none when the fast path does not apply, and then
    // nothing is left behind.
    [[nodiscard]] std::unique_ptr<SessionJournal> cloneFork(const std::filesystem::path& destination,
        const std::string& sessionID, const std::filesystem::path& cwd, const std::optional<Cut>& upTo = std::nullopt);

    // Moves this writer's journal file to `destination` under that path's lock.
    // Throws synchronize's errors, AgentError "session_lock" "Cannot acquire
    // destination lock", "session_locked" "Destination is owned by another
    // writer", and a failed move as SystemError (writer unchanged). A
    // failure to synchronize the folder after the move is thrown as
    // SystemError with the writer already at the destination.
    void relocate(const std::filesystem::path& destination);

    // Lets the sync worker finish the synchronizations asked for and joins it,
    // makes a last synchronization attempt, closes the journal and releases
    // the lock; errors are ignored. Later calls do nothing.
    void close() noexcept;

    // --- Static scans --------------------------------------------------------

    // The validating scan of a journal file (see the file comment). With
    // Existing::Yes the journal must have a marker and, when `binding` is
    // given, that binding must be the one in force ("legacy_session"). Throws
    // AgentError "session_identity", "session_damaged", "legacy_session",
    // validateIdentity's errors and the reader's errors.
    [[nodiscard]] static ScanResult openExisting(const std::filesystem::path& url, const std::string& sessionID,
        const std::optional<JSON>& binding, Existing existing);

    // The fast alternative to openExisting when a checkpoint is at hand: the
    // checkpoint's header, marker, last and rebind lines are verified against
    // the journal's bytes and only the records after its last line are read
    // and chained. None when anything does not verify, or when a tail record
    // repeats an id the checkpoint names (its last line, rows, context or
    // newest assistant message): the caller then reads the journal in full,
    // which refuses a repeated id. Never fails.
    [[nodiscard]] static std::optional<ScanResult> resumeFromCheckpoint(const std::filesystem::path& url,
        const std::string& sessionID, const std::optional<JSON>& binding, const JournalCheckpoint& checkpoint) noexcept;

    // The binding in force of a journal file; none when it has no marker.
    [[nodiscard]] static std::optional<JSON> readBinding(const std::filesystem::path& url, const std::string& sessionID);

    // Validates another chat's journal as a member of an agent family (marker
    // v2, v3 or v4) without writing. Throws the scan's errors and AgentError
    // "subagent_recovery".
    static void inspectFamilyMember(const std::filesystem::path& url, const std::string& sessionID);

    // Checks one rebind record met after the marker and adds it to `bindings`.
    // Throws AgentError "session_damaged" "A connection change in this journal
    // does not follow the binding before it".
    static void validateRebind(const JSON& record, std::string_view line, std::uint64_t offset, Bindings& bindings);

    // Deletes the ".fork-" journals in `folder` that an interrupted fork left
    // behind, older than `olderThanSeconds` and not held by a live writer.
    // Never fails.
    static void sweepAbandonedForks(const std::filesystem::path& folder, double olderThanSeconds) noexcept;
    // One candidate of the sweep; `cutoff` is in seconds since 1970. Never fails.
    static void removeIfAbandoned(const std::filesystem::path& journal, double cutoff) noexcept;

private:
    // Takes `<url>.lock` without waiting. Throws "session_lock" or "session_locked".
    [[nodiscard]] static FileDescriptor takeLock(const std::filesystem::path& url);
    // Unlocks and closes `lock`; errors are ignored.
    static void releaseLock(FileDescriptor& lock) noexcept;
    // Adopts what a scan found.
    void adopt(ScanResult&& scan);
    // Writes one complete line plus its newline at the end, taking back any
    // partial bytes and poisoning the writer when the write fails, then records
    // the append and synchronizes when asked.
    void writeLine(std::string&& lineWithNewline, const std::string& id, Sync sync);
    // One fsync of the journal through the hooks; poisons and throws on
    // failure. Runs under the sync worker's synchronization lock, on whichever
    // thread synchronizes.
    void synchronizeFile();

    std::filesystem::path url_;
    FileDescriptor handle_;
    FileDescriptor lockFD_;
    std::atomic<bool> poisoned_ { false };
    bool promoting_ { false };
    std::optional<std::string> tail_;
    std::uint64_t bytes_ { 0 };
    // Set by markUnsynced and a fresh fork: synchronize even when every
    // written byte counts as durable.
    bool unsynced_ { false };
    std::int64_t appends_ { 0 };
    std::atomic<std::int64_t> synchronizations_ { 0 };
    BeforeAppend beforeAppend_;
    BeforeSynchronize beforeSynchronize_;
    WriteFunction write_;
    SynchronizeFunction synchronizeFunction_;
    std::optional<JournalCheckpoint> resumedFrom_;
    std::optional<Check> headerCheck_;
    std::optional<Check> markerCheck_;
    std::optional<JSON> markerBinding_;
    std::string markerKind_ { "quix-app.native.v1" };
    std::vector<Rebind> rebinds_;
    std::optional<LastAppend> lastAppend_;
    std::optional<std::string> lastAppendLine_;
    bool closed_ { false };
    // Last: it is stopped first, before the members its rounds use go.
    std::unique_ptr<JournalSyncWorker> syncWorker_;
};

} // namespace quix
