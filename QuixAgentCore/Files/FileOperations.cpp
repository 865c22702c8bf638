#include "Files/FileOperations.h"

#include "Files/SystemError.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix::Files {

int writeAll(int fd, const void* bytes, std::size_t count) noexcept
{
    const auto* cursor = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = ::write(fd, cursor, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        cursor += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

void createFolders(const std::filesystem::path& folder)
{
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (component.empty() || component == partial.root_path() || component == "/")
            continue;
        if (::mkdir(partial.c_str(), folderMode) == 0) {
            // The new folder's entry in its parent must survive a crash too.
            synchronizeFolder(partial.parent_path().empty() ? std::filesystem::path(".") : partial.parent_path());
            continue;
        }
        if (errno == EEXIST)
            continue;
        throwSystemError("Cannot create folder " + partial.string());
    }
    struct stat status { };
    if (::stat(folder.c_str(), &status) != 0)
        throwSystemError("Cannot create folder " + folder.string());
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        throwSystemError("Cannot create folder " + folder.string());
    }
}

void synchronizeFolder(const std::filesystem::path& folder)
{
    FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor)
        throwSystemError("Cannot open folder " + folder.string());
    if (::fsync(descriptor.get()) != 0)
        throwSystemError("Cannot synchronize folder " + folder.string());
}

FileDescriptor openForAppending(const std::filesystem::path& file)
{
    FileDescriptor descriptor(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor)
        throwSystemError("Cannot open " + file.string() + " for writing");
    if (::lseek(descriptor.get(), 0, SEEK_END) < 0)
        throwSystemError("Cannot seek " + file.string());
    return descriptor;
}

void closeAndRemove(FileDescriptor file, const std::filesystem::path& path)
{
    file.reset();
    if (::unlink(path.c_str()) != 0)
        throwSystemError("Cannot remove " + path.string());
}

} // namespace quix::Files
