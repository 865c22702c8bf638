#pragma once

// Which journal file a replay was read from.
//
// The read side replays a chat's journal while the chat keeps running, and
// keeps replayed state from one step to the next. That state may be reused
// only while the chat's journal is still the same file with the same first
// two lines (the session header and the native format marker): a file that
// was replaced and reopened has another device or inode, and a rewritten
// header or marker line has another check. Appends are not a change of
// source; they only move the byte count past what a replay covered.
//
// Two rules follow, for a replay kept with its source and the bytes it
// covered:
//  - it may be continued while the journal is the same source and holds at
//    least the covered bytes (only what was appended since is read);
//  - a result built from it up to exactly T bytes may be installed only while
//    the journal is the same source and holds exactly T bytes (anything
//    appended meanwhile is missing from the result).
// A journal without a current source (no journal, fstat failing, no header
// check) passes neither rule.

#include "Journal/JournalCheckpoint.h"

#include <cstdint>
#include <optional>

namespace quix {

class SessionJournal;

struct JournalSource {
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
    JournalCheckpoint::Check header;
    std::optional<JournalCheckpoint::Check> marker;

    friend bool operator==(const JournalSource&, const JournalSource&) = default;

    // The source of the open journal; none without a journal, when fstat of
    // its file fails or when it has no header check. Never fails.
    [[nodiscard]] static std::optional<JournalSource> of(const SessionJournal* journal);

    // A replay of this source covering `coveredBytes` may be continued on
    // `journal`. Never fails.
    [[nodiscard]] bool continuesOn(const SessionJournal* journal, std::uint64_t coveredBytes) const;
    // A result of this source read up to exactly `targetBytes` still
    // describes `journal`. Never fails.
    [[nodiscard]] bool installsOn(const SessionJournal* journal, std::uint64_t targetBytes) const;
};

} // namespace quix
