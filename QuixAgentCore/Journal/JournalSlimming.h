#pragma once

// Slimming a chat's journal of superseded session state records.
//
// A session journals its working state after every change, and each state
// record supersedes those before it (except that a record may carry only the
// command receipts that changed, "commandsDelta": true). A long chat's journal
// is therefore mostly superseded state. Slimming a chat that is not open:
//
//  1. plans which lines go: every state record except the newest one, and all
//     of them when the newest state lives in a branch record;
//  2. writes a copy without them beside the journal (".slim-<UUID>.jsonl",
//     0600): kept lines byte for byte, except that a record whose parent was
//     removed is re-chained to the record kept before it, a branch's
//     "sourceJournalHead" that named a removed record names that record too,
//     and a newest state that was a delta is written as the full, merged
//     state, since its base is gone;
//  3. opens the copy as a journal (validating it) and replays both; the copy
//     must replay to the same state, section by section;
//  4. puts the journal's current bytes in the user's Trash through a hard
//     link, so the former journal stays recoverable;
//  5. checks that the journal is still the file it planned, and exchanges the
//     copy and the journal in one atomic rename.
//
// The journal itself is never edited: up to the exchange it is untouched, and
// after it its former content is in the Trash. The slimming holds the
// journal's writer lock throughout, so no session appends meanwhile; the
// source check and the exchange catch another program replacing the file.
// A chat whose reply is still streaming (a `.stream` side file) is not slimmed.

#include "Journal/JournalReplay.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

class SessionJournal;

struct JournalSlimming {
    // Leftovers of interrupted slimmings older than this are swept.
    static constexpr double staleSeconds = 3'600;
    // Non-empty lines examined for the native format marker.
    static constexpr int markerSearchLines = 8;

    struct Plan {
        struct Span {
            std::uint64_t start { 0 };
            std::int64_t length { 0 };
        };
        struct Line {
            std::uint64_t start { 0 };
            std::int64_t length { 0 };
            std::string id;
            std::optional<std::string> parent;
            // A session state record.
            bool state { false };
            bool branch { false };
            // A branch whose nativeState is present and not null.
            bool carriesState { false };
        };

        std::filesystem::path url;
        std::uint64_t size { 0 };
        Span header;
        std::vector<Line> lines;
        std::set<std::size_t> removed;
        std::optional<std::size_t> finalState;

        // The bytes the removed lines take, newlines included.
        [[nodiscard]] std::uint64_t gain() const;
    };

    struct Outcome {
        bool slimmed { false };
        std::optional<std::string> reason;
        std::uint64_t bytesBefore { 0 };
        std::uint64_t bytesAfter { 0 };
        std::int64_t recordsRemoved { 0 };

        // {"bytesAfter", "bytesBefore", "reason" (null when none),
        // "recordsRemoved", "slimmed"}.
        [[nodiscard]] JSON json() const;

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // Slims the journal of a chat that is not open. Refusals that are
    // outcomes: "not-native", "locked", "unfinished-reply" and those of
    // rewrite. Throws the writer's open refusals other than "session_locked",
    // the plan's and the rewrite's errors; the journal is then untouched.
    // Both replays apply records with `appliers`, the program's composed set.
    [[nodiscard]] static Outcome slim(const std::filesystem::path& journal, const std::string& sessionID,
        std::uint64_t minimumGain, std::shared_ptr<const JournalReplayAppliers> appliers);

    // Which lines a slimmed copy leaves out. Throws the reader's errors, the
    // parser's, AgentError "session_identity" "The journal has no session
    // header" and "session_damaged" "A journal record has no identity".
    [[nodiscard]] static Plan makePlan(const std::filesystem::path& journal);

    // The binding of the native format marker among the first 8 non-empty
    // lines; none without such a marker or when it has no binding. Throws the
    // reader's errors only.
    [[nodiscard]] static std::optional<JSON> markerBinding(const std::filesystem::path& journal);

    // Deletes ".slim-" and ".pre-slim-" entries of the folder modified more
    // than an hour ago. Never fails.
    static void removeStaleFiles(const std::filesystem::path& folder) noexcept;

    // Writes, verifies and installs the slimmed copy, holding `writer` (the
    // journal's open writer). Outcomes "little-to-gain", "mismatch:<section>",
    // "discard-failed", "source-changed" or slimmed. Throws AgentError
    // "session_io" "The slimmed journal could not be created",
    // "session_damaged" "The journal changed while it was read",
    // "session_damaged" "The slimmed journal could not take the original's
    // place", and the replay, open, parse and file errors (after removing the
    // copy).
    [[nodiscard]] static Outcome rewrite(SessionJournal& writer, const std::filesystem::path& journal,
        const std::string& sessionID, const std::optional<JSON>& binding, std::uint64_t minimumGain,
        const std::shared_ptr<const JournalReplayAppliers>& appliers);

    // Creates the copy (0600) and writes the kept lines with their edits,
    // synchronized. Throws as rewrite does.
    static void writeSlimmedCopy(
        const std::filesystem::path& copy, const std::optional<JSON>& stateData, const Plan& plan);

    // The first section in which two finished replays differ, or none:
    // "history", "visible", "context", "versions", "subagents", "spend",
    // "replies", "request-links", "tasks", "compaction", "reasoning",
    // "origin", "ordinal", "run-state".
    [[nodiscard]] static std::optional<std::string> compareReplays(const JournalReplay& a, const JournalReplay& b);

    // Closes the copy's writer when one is open and deletes the copy and its
    // lock file; errors are ignored.
    static void discardCopy(const std::filesystem::path& copy, std::unique_ptr<SessionJournal>& writer) noexcept;

    // Exactly `count` bytes at `offset`. Throws AgentError "session_damaged"
    // "The journal changed while it was read" when fewer come back.
    [[nodiscard]] static std::string readExactly(int descriptor, std::uint64_t offset, std::size_t count);
};

} // namespace quix
