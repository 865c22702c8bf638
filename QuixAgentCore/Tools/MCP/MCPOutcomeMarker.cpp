#include "Tools/MCP/MCPOutcomeMarker.h"

#include "Values/AgentError.h"
#include "Values/ISOTime.h"
#include "Values/JSON.h"
#include "Values/RandomUUID.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix::MCPOutcomeMarker {

namespace {

AgentError writeError(int error)
{
    return AgentError("mcp_marker", std::string("Could not record the pending MCP invocation: ") + std::strerror(error));
}

void writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw writeError(written < 0 ? errno : EIO);
        done += static_cast<std::size_t>(written);
    }
}

// Makes a rename or an unlink in the folder durable.
int syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

void write(const std::filesystem::path& marker, const std::string& server, const std::string& tool)
{
    const JSON record = JSON::makeObject({
        { "server", server },
        { "startedAt", ISOTime::now() },
        { "state", "outcome-unknown-until-result-retained" },
        { "tool", tool },
    });
    const std::string bytes = JSON::encodedData(record);
    const std::filesystem::path folder = marker.parent_path().empty() ? std::filesystem::path(".") : marker.parent_path();
    const std::filesystem::path temporary = folder / (".mcp-outcome-" + randomUUIDText() + ".tmp");

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw writeError(errno);
    bool isOpen = true;
    try {
        writeAll(fd, bytes);
        if (::fsync(fd) != 0)
            throw writeError(errno);
        isOpen = false;
        if (::close(fd) != 0)
            throw writeError(errno);
    } catch (...) {
        if (isOpen)
            ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), marker.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw writeError(error);
    }
    // The umask may have narrowed the mode at creation; the marker is 0600.
    if (::chmod(marker.c_str(), 0600) != 0)
        throw writeError(errno);
    const int target = ::open(marker.c_str(), O_WRONLY | O_CLOEXEC);
    if (target < 0)
        throw writeError(errno);
    const int syncError = ::fsync(target) == 0 ? 0 : errno;
    const int closeError = ::close(target) == 0 ? 0 : errno;
    if (syncError != 0 || closeError != 0)
        throw writeError(syncError != 0 ? syncError : closeError);
    if (const int error = syncFolder(folder); error != 0)
        throw writeError(error);
}

bool exists(const std::filesystem::path& marker)
{
    struct stat info {};
    return ::lstat(marker.c_str(), &info) == 0;
}

void remove(const std::filesystem::path& marker)
{
    if (::unlink(marker.c_str()) != 0) {
        if (errno == ENOENT)
            return;
        throw AgentError("mcp_marker", std::string("Could not remove the MCP outcome marker: ") + std::strerror(errno));
    }
    const std::filesystem::path folder = marker.parent_path().empty() ? std::filesystem::path(".") : marker.parent_path();
    if (const int error = syncFolder(folder); error != 0)
        throw AgentError("mcp_marker", std::string("Could not remove the MCP outcome marker: ") + std::strerror(error));
}

} // namespace quix::MCPOutcomeMarker
