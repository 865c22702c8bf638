#include "Files/FileDescriptor.h"

#include "Files/SystemError.h"

#include <cerrno>

#include <unistd.h>

namespace quix {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int FileDescriptor::release() noexcept
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset(int fd) noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void FileDescriptor::close()
{
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        throwSystemError("Cannot close file");
}

} // namespace quix
