#pragma once

// The identity of a file's content at one moment: the device and inode that
// name the file, its size, and its modification and status-change times to
// the nanosecond. Two equal stamps taken apart mean nothing was written or
// replaced in between, as far as the file system tells.

#include <cstdint>

struct stat;

namespace quix {

struct FileStamp {
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
    std::int64_t size { 0 };
    std::int64_t modified { 0 };
    std::int64_t modifiedNanos { 0 };
    std::int64_t changed { 0 };
    std::int64_t changedNanos { 0 };

    // The stamp of a file's status (stat, lstat or fstat).
    [[nodiscard]] static FileStamp of(const struct stat& status) noexcept;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

} // namespace quix
