#pragma once

// The private folder of one session below a folder of retained tool output.
// The session's name comes from outside (a tool call, a session id), so it
// must name exactly one new folder directly below the base, and nothing on
// the way may be a symbolic link that redirects the writes.

#include <filesystem>
#include <string_view>

namespace quix {

enum class CreateDirectory { No, Yes };

// `base`/`name`, created with its missing parents as 0700 folders when asked
// (an existing folder is fine). Symbolic links above the base are accepted;
// the base itself and the child must not be links. Throws AgentError
// "command_failed" "Command failed: Invalid tool output folder name: Invalid
// argument" when the name is empty, "." or "..", holds "/" or "\", is over
// 128 UTF-8 bytes, or the base or the child is a symbolic link; creation
// failures as "command_failed" "Command failed: Cannot create folder <path>:
// <reason>".
[[nodiscard]] std::filesystem::path safeChildDirectory(const std::filesystem::path& base, std::string_view name, CreateDirectory create);

} // namespace quix
