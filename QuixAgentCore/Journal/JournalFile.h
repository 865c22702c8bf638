#pragma once

// The small set of POSIX file steps every journal file goes through: an owned
// descriptor, complete writes, folder synchronization after a rename or an
// unlink, and private folders. Everything the journal layer creates is private
// to the user: files 0600, folders 0700.
//
// A failing system call is thrown as std::system_error carrying its errno and
// a short description of the step; the command router reports it as a failed
// command with that description. Failures that have a sentence of their own are
// AgentError values thrown by the callers instead.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quix {

// An owned file descriptor, closed when released. -1 means none.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) { }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) { }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool isValid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return isValid(); }

    // Gives up ownership without closing.
    [[nodiscard]] int release() noexcept;
    // Closes the descriptor, if any; an error from close is ignored, since the
    // descriptor is gone either way on Linux.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor and reports close's error as a system error.
    void close();

private:
    int fd_ { -1 };
};

namespace JournalFile {

// Permissions of everything the journal layer creates.
inline constexpr unsigned fileMode = 0600;
inline constexpr unsigned folderMode = 0700;

// Throws std::system_error with the current errno and the given description.
[[noreturn]] void throwSystemError(std::string_view what);

// Writes every byte, retrying after EINTR and short writes. Returns 0 on
// success, otherwise the errno of the failing call; some bytes may have been
// written when it fails.
[[nodiscard]] int writeAll(int fd, const void* bytes, std::size_t count) noexcept;

// Creates the folder and its missing parents with permissions 0700 (the umask
// cannot widen them); an existing folder is fine. Throws std::system_error.
void createFolders(const std::filesystem::path& folder);

// Makes a rename or an unlink inside the folder durable: opens the folder
// read-only and fsyncs it. Throws std::system_error.
void synchronizeFolder(const std::filesystem::path& folder);

// Opens the file for writing positioned at its end (O_WRONLY, O_CLOEXEC, not
// following a final symbolic link). Throws std::system_error.
[[nodiscard]] FileDescriptor openForAppending(const std::filesystem::path& file);

} // namespace JournalFile

} // namespace quix
