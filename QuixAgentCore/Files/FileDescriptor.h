#pragma once

#include <utility>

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
    // Closes the descriptor and throws SystemError "Cannot close file" when
    // close fails (EINTR aside: the descriptor is closed then too).
    void close();

private:
    int fd_ { -1 };
};

} // namespace quix
