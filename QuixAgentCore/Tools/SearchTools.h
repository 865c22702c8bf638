#pragma once

// The three read-only exploring tools, ls, find and grep, and the file-tool
// job that runs them and read on a worker.
//
// All of them are bounded: in entries looked at (20,000 for a walk), in
// results (a `limit` argument), in file size (grep skips files over 2 MiB),
// in bytes per shown line (1,000) and in answer bytes (32,768), and each
// answer says when it was cut. find and grep never enter ".git",
// "node_modules" or ".build" and never follow a symbolic link, so a walk
// cannot loop.

#include "Values/JSON.h"

#include <cstddef>
#include <string>

namespace quix {

class BlockingWorkCancellation;
struct FileToolContext;

namespace SearchTools {

inline constexpr std::size_t maximumCandidates = 20'000;
inline constexpr std::int64_t maximumSearchedFileBytes = 2'097'152;
inline constexpr std::int64_t maximumShownLineBytes = 1'000;
inline constexpr std::int64_t maximumAnswerBytes = 32'768;

// One folder's entries, hidden ones included, sorted by name, folders with a
// trailing "/". Throws AgentError "invalid_params" "Invalid path",
// "invalid_range" "Invalid numeric range"; "command_failed" "Command failed:
// Cannot list <path>: <reason>" when the path is not a readable folder;
// Cancelled, also while the entries are being read.
[[nodiscard]] JSON list(const BlockingWorkCancellation& cancellation, const FileToolContext& context, const JSON& arguments);

// Paths below `path` (default the working folder) whose path relative to it,
// or whose last component, matches the glob `pattern`; "*" and "?" also
// match "/" and a leading ".". A walk that stops early (the candidate bound,
// or a folder that cannot be enumerated on the way) marks the answer as
// limited. Throws AgentError "invalid_params" "Invalid pattern", "Invalid
// pattern: contains a NUL byte" or "Invalid path", "invalid_range" "Invalid numeric range",
// "missing_path" "Search path does not exist", "search_failed" "Cannot
// enumerate search path"; Cancelled.
[[nodiscard]] JSON find(const BlockingWorkCancellation& cancellation, const FileToolContext& context, const JSON& arguments);

// Lines of the UTF-8 files below `path` that match `pattern` (a regular
// expression, or a literal text when `literal` is true; ignoring case when
// `ignoreCase` is true), as "<path>:<line>: <text>". A line the expression
// could not decide within its bounds, and a call whose step budget is spent
// (SearchPattern), mark the answer as limited. Throws what find throws and
// AgentError "invalid_pattern" for an expression that does not compile.
[[nodiscard]] JSON grep(const BlockingWorkCancellation& cancellation, const FileToolContext& context, const JSON& arguments);

} // namespace SearchTools

namespace FileToolJob {

// Runs the read, ls, find or grep call `name` on the calling (worker)
// thread. An arguments value that is not an object counts as empty. Throws
// AgentError "tool_unavailable" "Unsupported file tool" for another name,
// and each tool's errors.
[[nodiscard]] JSON run(const BlockingWorkCancellation& cancellation, const FileToolContext& context,
    const std::string& name, const JSON& arguments);

} // namespace FileToolJob

} // namespace quix
