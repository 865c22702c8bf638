#include "Platform/Base/WorkspaceLock.h"

#include "Platform/Base/PlatformError.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quix::app {

WorkspaceLock::WorkspaceLock(FileDescriptor descriptor)
    : descriptor_(std::move(descriptor))
{
}

WorkspaceLock::~WorkspaceLock()
{
    ::flock(descriptor_.get(), LOCK_UN);
}

std::shared_ptr<WorkspaceLock> WorkspaceLock::acquire(const std::filesystem::path& file)
{
    if (file.native().find('\0') != std::string::npos)
        throw PlatformError(PlatformError::Kind::LockUnavailable, "The lock file's path holds a NUL character.");
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        const int error = errno;
        throw PlatformError(PlatformError::Kind::LockUnavailable,
            "The lock file " + file.string() + " could not be opened: " + std::strerror(error) + ".");
    }
    int result = 0;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            throw PlatformError(PlatformError::Kind::LockHeld, "The lock file " + file.string() + " is held by another process.");
        throw PlatformError(PlatformError::Kind::LockUnavailable,
            "The lock file " + file.string() + " could not be locked: " + std::strerror(error) + ".");
    }
    return std::shared_ptr<WorkspaceLock>(new WorkspaceLock(std::move(fd)));
}

std::shared_ptr<WorkspaceLock> WorkspaceLock::adopt(FileDescriptor locked)
{
    return std::shared_ptr<WorkspaceLock>(new WorkspaceLock(std::move(locked)));
}

std::shared_ptr<WorkspaceLock> WorkspaceLock::acquireProjectWriter(const std::filesystem::path& stateFolder)
{
    try {
        return acquire(stateFolder / "writer.lock");
    } catch (const PlatformError& error) {
        if (error.kind == PlatformError::Kind::LockHeld)
            throw PlatformError(PlatformError::Kind::LockHeld, std::string(appWriterMessage));
        throw;
    }
}

} // namespace quix::app
