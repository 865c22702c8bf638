#pragma once

// The write and edit tools: a file's whole content replaced by UTF-8 text, or
// exactly one occurrence of a text replaced in an existing UTF-8 file. Both
// create missing parent folders, replace the file atomically (a temporary
// file with the old file's permission bits, renamed over it), and answer with a summary
// line and line statistics.
//
// Two calls of one batch may name the same file. Each call reads the file,
// computes the new text and writes it, so two unguarded calls could both read
// the old text and the later write would drop the earlier edit. Calls on one
// resolved path therefore run one after the other (a lock per path for the
// whole read-compute-write), and every update lands.

#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

class BlockingWorkCancellation;
struct FileToolContext;

namespace WriteTools {

inline constexpr std::int64_t maximumContentBytes = 16'777'216;
inline constexpr std::int64_t maximumEditTextBytes = 4'194'304;

// Runs one "write" or "edit" call on the calling (worker) thread. An
// arguments value that is not an object counts as empty. Throws AgentError
// "invalid_params" "Invalid path" or "Invalid oldText"; "tool_arguments"
// "Content must be text below 16 MiB" or "Invalid edit or non-text file";
// "edit_match" "oldText must match exactly once; found <n> matches"; the
// file reader's errors for an edit; Cancelled before anything is written;
// AgentError "command_failed" ("Command failed: Cannot create <folder>: ...",
// "Cannot write <path>: ..." or "Cannot keep the permissions of <path>: ...")
// when a folder, the file or its permissions cannot be written. A path whose
// final link leads elsewhere writes the link's target; the link stays.
[[nodiscard]] JSON run(const BlockingWorkCancellation& cancellation, const FileToolContext& context,
    const JSON& arguments, const std::string& name);

// Tests only: called with the temporary file, written and closed, just
// before it replaces the target; an empty function removes the hook.
void setBeforeReplaceHook(std::function<void(const std::filesystem::path& temporary)> hook);

// Lines added and removed between two texts: lines split at line feeds (an
// empty text has none; a text ending in a line feed has an empty last line),
// less the lines both share at the start and, after those, at the end.
struct LineCounts {
    std::int64_t added { 0 };
    std::int64_t removed { 0 };
};
[[nodiscard]] LineCounts lineCounts(std::string_view oldText, std::string_view newText);

// The 1-based lines of the new text where the changed bytes begin and end
// (line feeds, lone carriage returns and carriage-return line-feed pairs end
// a line); none for identical texts.
struct ChangedLines {
    std::int64_t line { 1 };
    std::int64_t lastLine { 1 };
};
[[nodiscard]] std::optional<ChangedLines> changedLines(std::string_view oldText, std::string_view newText);

} // namespace WriteTools

} // namespace quix
