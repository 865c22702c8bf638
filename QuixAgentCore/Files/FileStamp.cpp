#include "Files/FileStamp.h"

#include <sys/stat.h>

namespace quix {

FileStamp FileStamp::of(const struct stat& status) noexcept
{
    return FileStamp {
        .device = static_cast<std::uint64_t>(status.st_dev),
        .inode = static_cast<std::uint64_t>(status.st_ino),
        .size = static_cast<std::int64_t>(status.st_size),
        .modified = static_cast<std::int64_t>(status.st_mtim.tv_sec),
        .modifiedNanos = static_cast<std::int64_t>(status.st_mtim.tv_nsec),
        .changed = static_cast<std::int64_t>(status.st_ctim.tv_sec),
        .changedNanos = static_cast<std::int64_t>(status.st_ctim.tv_nsec),
    };
}

} // namespace quix
