#include "Values/FileReading.h"

#include "Values/AgentError.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {

namespace {

// Closes the descriptor on every path out; a failure to close changes nothing
// for bytes already read, so it is ignored.
class FileHandle {
public:
    explicit FileHandle(int descriptor) noexcept : descriptor_(descriptor) { }
    ~FileHandle() { ::close(descriptor_); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    [[nodiscard]] int descriptor() const noexcept { return descriptor_; }

private:
    int descriptor_;
};

AgentError tooLarge()
{
    return AgentError("file_too_large", "File exceeds the supported size limit");
}

} // namespace

std::string readRegularFile(const std::filesystem::path& path, std::int64_t limit)
{
    assert(limit >= 0 && limit < INT64_MAX);
    // Non-blocking, so that opening a named pipe without a writer returns at
    // once and the kind check below refuses it.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw AgentError("file_unavailable", "Cannot open " + path.native());
    FileHandle file(descriptor);

    struct stat status {};
    if (::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode))
        throw AgentError("not_regular_file", "Only regular files can be read");
    if (status.st_size > limit)
        throw tooLarge();

    // One byte beyond the limit tells a file that grew since fstat from one
    // that ends exactly at the limit.
    const auto wanted = static_cast<std::size_t>(limit) + 1;
    std::string bytes;
    bytes.resize(std::min<std::size_t>(wanted, static_cast<std::size_t>(status.st_size) + 1));
    std::size_t received = 0;
    while (received < wanted) {
        if (received == bytes.size())
            bytes.resize(std::min(wanted, std::max<std::size_t>(bytes.size() * 2, 65536)));
        ssize_t count = ::read(file.descriptor(), bytes.data() + received, bytes.size() - received);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw AgentError("file_unavailable", "Cannot read " + path.native());
        }
        if (count == 0)
            break;
        received += static_cast<std::size_t>(count);
    }
    if (received > static_cast<std::size_t>(limit))
        throw tooLarge();
    bytes.resize(received);
    return bytes;
}

} // namespace quix
