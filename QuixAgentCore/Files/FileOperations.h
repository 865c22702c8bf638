#pragma once

// The small set of POSIX file steps the host's stored files go through:
// complete writes, folder synchronization after a rename or an unlink, and
// private folders. Everything made this way is private to the user: files
// 0600, folders 0700.
//
// A failing system call is thrown as SystemError (SystemError.h), which keeps
// its errno. Failures that have a sentence of their own are AgentError values
// thrown by the callers instead.

#include "Files/FileDescriptor.h"

#include <cstddef>
#include <filesystem>

namespace quix::Files {

// Permissions of the files and folders the host keeps for the user.
inline constexpr unsigned fileMode = 0600;
inline constexpr unsigned folderMode = 0700;

// Writes every byte, retrying after EINTR and short writes. Returns 0 on
// success, otherwise the errno of the failing call; some bytes may have been
// written when it fails.
[[nodiscard]] int writeAll(int fd, const void* bytes, std::size_t count) noexcept;

// Creates the folder and its missing parents with permissions 0700 (the umask
// cannot widen them); an existing folder is fine. Throws SystemError "Cannot
// create folder <path>".
void createFolders(const std::filesystem::path& folder);

// Makes a rename or an unlink inside the folder durable: opens the folder
// read-only and fsyncs it. Throws SystemError.
void synchronizeFolder(const std::filesystem::path& folder);

// Opens the file for writing positioned at its end (O_WRONLY, O_CLOEXEC, not
// following a final symbolic link). Throws SystemError.
[[nodiscard]] FileDescriptor openForAppending(const std::filesystem::path& file);

// Gets rid of a temporary file: closes `file` first, ignoring a failure to
// close (the descriptor is gone either way, and the file is going too), then
// unlinks `path`. Throws SystemError "Cannot remove <path>" when the name
// cannot be removed, a name that no longer exists included.
void closeAndRemove(FileDescriptor file, const std::filesystem::path& path);

} // namespace quix::Files
