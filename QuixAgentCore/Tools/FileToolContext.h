#pragma once

// What a file tool knows of its workspace: the working folder and the
// workspace's folders. A copy goes with each job to its worker thread, so the
// tools never touch the executor that started them.

#include "Values/JSON.h"

#include <filesystem>
#include <vector>

namespace quix {

enum class AllowMissingPath { No, Yes };
enum class SearchRoots { No, Yes };

struct FileToolContext {
    std::filesystem::path cwd;
    // The working folder first, then the other folders, without repeats.
    std::vector<std::filesystem::path> roots;

    // The absolute, resolved path the `path` argument names. With
    // AllowMissingPath::Yes an absent or null value names the working folder.
    // A path beginning with "/" or "~" is taken as it is ("~" expanded);
    // another is taken below the working folder, and with SearchRoots::Yes,
    // when nothing exists there, below the one other root where something of
    // that name exists (below the working folder again when none or several
    // do). Symbolic links are followed as the kernel follows them, a final
    // one too (see resolvedFileURL), so the answer is the file a tool opens
    // or creates. No path is refused for lying outside the roots. Throws
    // AgentError "invalid_params" "Invalid path" when the value is not a
    // string of 1 to 4,096 bytes, and "Invalid path: contains a NUL byte"
    // when it holds one (the kernel would open a shorter name).
    [[nodiscard]] std::filesystem::path resolve(const JSON& path, AllowMissingPath allowMissing, SearchRoots searchRoots) const;
};

} // namespace quix
