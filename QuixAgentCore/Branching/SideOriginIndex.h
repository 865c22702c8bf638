#pragma once

// Whose side a saved side chat is: the origin its journal records.
//
// The budget code asks this often and for many journals in a row (walking a
// side chat up to the chat whose limit governs it, listing a folder's side
// journals), and finding the side-origin record can mean reading a large
// journal. Answers therefore live at two levels: a process-wide memory cache
// keyed by the journal's path and trusted while the file's stamp is
// unchanged, and a small sidecar beside the journal (<journal>.origin) that
// names the header line and the origin record line by offset, length and
// digest, so that a later process checks two short lines instead of scanning.
// The sidecar is trusted only for the same file (device and inode) and only
// while both lines still match their digests; appending lines does not move
// earlier ones, so it stays good while the journal grows.
//
// Without either, the journal is scanned backwards from its end and the
// latest qualifying record wins. A journal is a saved side only when its
// name is "side_" + the header's id + ".jsonl"; anything else answers none.
//
// A journal that changes while it is read (the live writer of a kept side
// appends) is read again, a few times; failures are reported, never turned
// into none. Never writes to a journal.

#include "Accounting/SideBudgetRecovery.h"
#include "Files/FileStamp.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace quix::SideOriginIndex {

// The identity and version of an open file, as fstat gives it.
using Stamp = FileStamp;

// Most entries the memory cache holds; storing one more empties it first.
inline constexpr std::size_t cacheLimit = 4096;
// How many times a journal that changed during the reading is read again.
inline constexpr int changedJournalRetries = 3;

// The origin of the saved side chat at `journal`; none when the file is not
// one. Throws "file_unavailable" "Cannot read saved side origin" when the
// journal cannot be opened (missing, a symbolic link, no permission);
// "not_regular_file" "Only regular journals have saved side origins";
// "session_damaged" "Saved side changed during origin discovery" when the
// journal kept changing through every retry; the identity check's error for
// a bad id or parent; the strict parser's error for a header line (or a
// verified sidecar line) that does not parse; a SystemError for a failed
// read. Any thread may call; blocks on file work.
[[nodiscard]] std::optional<SideBudgetRecovery::Origin> origin(const std::filesystem::path& journal);

// The sidecar's path: the journal's followed by ".origin".
[[nodiscard]] std::filesystem::path sidecarPath(const std::filesystem::path& journal);

// For tests: how many answers the memory cache holds, and emptying it (as a
// new process would start).
[[nodiscard]] std::size_t cachedCount();
void forgetCache();

// For tests: one reading without retries, with `beforeFinalStamp` called
// after the scan or the sidecar check and before the journal's stamp is
// taken again, where a concurrent writer's append is noticed.
[[nodiscard]] std::optional<SideBudgetRecovery::Origin> originOnce(const std::filesystem::path& journal,
    const std::function<void()>& beforeFinalStamp);
// For tests: origin() with `beforeFinalStamp` called before each final stamp.
[[nodiscard]] std::optional<SideBudgetRecovery::Origin> originRetrying(const std::filesystem::path& journal,
    const std::function<void()>& beforeFinalStamp);

} // namespace quix::SideOriginIndex
