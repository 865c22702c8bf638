#pragma once

// A recovered copy: a new chat made of the complete records of a chat journal
// that can no longer be continued in place (a failed write or synchronization
// poisoned it, or a crash left an incomplete last line). The source is only
// read; the copy takes a new session identity and lives beside it in the
// session directory.
//
// The copy keeps every complete record byte for byte, so that everything the
// records refer to by offset or digest stays true; only the header line is
// written anew, canonically encoded with the new identity. Before a record is
// copied its chain link is checked: a damaged record before the tail means the
// journal cannot be trusted, and nothing is published. An incomplete last line
// is left out and counted.
//
// A recovered side conversation gets one more record that marks it as a copy
// standing on its own, so that it no longer claims the parent chat it was
// opened beside. A fork keeps its origin: it is a chat of its own already.
//
// Publication is all or nothing. The copy is written to a temporary file
// (".recover-<UUID>.jsonl", created exclusively, 0600), synchronized and
// closed, and then given its published name ("<newSessionId>.jsonl") as a
// hard link, which never replaces an existing file: two recoveries can neither
// share a temporary file nor overwrite each other's copy or an existing chat.
// The source may be growing meanwhile (recovering a loaded chat is allowed);
// the checks that it is still the same file with the same size, before and
// after the link, keep a copy that mixes two states from being published. The
// temporary file is removed on every path.

#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quix {

struct RecoveredCopy {
    // The points at which tests stop the recovery; unset in normal operation.
    struct Hooks {
        // Before any file is read.
        std::function<void()> beforeJournalDiskWork;
        // After the copy is synchronized and closed, before it is published.
        std::function<void()> beforeRecoveryPublication;
    };

    std::string sessionId;
    std::filesystem::path sessionFile;
    // Records written after the header, the appended side-origin record
    // included.
    std::int64_t records { 0 };
    // Bytes of an incomplete last line of the source that were not copied.
    std::uint64_t omittedBytes { 0 };

    // {"sessionId", "sessionFile", "records", "omittedBytes"}. Never fails.
    [[nodiscard]] JSON jsonValue() const;
};

// Recovers the journal named by the `path` parameter into a copy named by the
// `newSessionId` parameter, both inside the session `directory`. Blocking file
// work: run it off every actor. Throws AgentError, checked in this order:
//   "invalid_params" "Invalid session path" when `path` is not a text of 1 to
//     4,096 bytes, and "Invalid session path: contains a NUL byte";
//   "invalid_path" "Only this project's own chats can be recovered" when it
//     lies outside the directory;
//   validateIdentity's errors for `newSessionId`;
//   the reader's errors ("file_unavailable", "not_regular_file", a record over
//     32 MiB, "The source journal changed while it was being read") and the
//     parser's "invalid_json";
//   "legacy_session" "Only a native chat can be recovered this way" without a
//     session header of version 3 (its id's own validateIdentity error when
//     only the id is wrong);
//   "session_write" "Cannot create the recovered copy";
//   "session_damaged" "The journal is damaged before its last record; nothing
//     was recovered" for a repeated record id or a broken parent chain;
//   "subagent_managed" "A managed child cannot be recovered as an independent
//     chat";
//   "legacy_session" as above when no native format marker ("quix-app.native"
//     v1, v3 or v4) was found;
//   "session_exists" "A chat with that identity already exists" when the
//     published name exists;
//   SystemError for any other failing system call, a failed publication link
//     included.
// The hooks' own exceptions pass through. On every failure nothing is
// published (a copy whose source changed just after publication is taken back).
[[nodiscard]] RecoveredCopy recoverJournalCopy(const std::filesystem::path& directory, const JSON& path,
    const JSON& newSessionId, const RecoveredCopy::Hooks& hooks);

} // namespace quix
