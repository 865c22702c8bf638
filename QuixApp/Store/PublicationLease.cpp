#include "Store/PublicationLease.h"

#include "Store/StoreError.h"
#include "Files/FileDescriptor.h"
#include "Values/RandomUUID.h"

#include <cctype>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix::app {

namespace {

// The upper-case form of a UUID text in the standard 8-4-4-4-12 grouping.
std::optional<std::string> canonicalUUID(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::string result(text);
    for (std::size_t index = 0; index < result.size(); ++index) {
        const char c = result[index];
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        result[index] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

int openLockFile(const std::filesystem::path& location, int extraFlags)
{
    int descriptor;
    do {
        descriptor = ::open(location.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool lockNow(int descriptor)
{
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

std::filesystem::path publicationLeaseFolder(const std::filesystem::path& databaseFile)
{
    return databaseFile.parent_path() / "PublicationLeases";
}

std::optional<std::filesystem::path> publicationLeaseFile(const std::filesystem::path& folder, std::string_view owner)
{
    std::optional<std::string> uuid = canonicalUUID(owner);
    if (!uuid)
        return std::nullopt;
    return folder / (*uuid + ".lock");
}

PublicationLease::PublicationLease(std::string owner, std::filesystem::path file, std::shared_ptr<WorkspaceLock> lock)
    : owner_(std::move(owner))
    , file_(std::move(file))
    , lock_(std::move(lock))
{
}

std::unique_ptr<PublicationLease> PublicationLease::take(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    const std::string owner = randomUUIDText();
    const std::filesystem::path file = folder / (owner + ".lock");
    const std::filesystem::path staging = folder / ("." + owner + ".lock.new");
    // Locked before it has its name, so nobody can find it free.
    const int descriptor = openLockFile(staging, O_EXCL);
    if (descriptor < 0)
        throw StoreError::unavailable();
    if (!lockNow(descriptor) || ::rename(staging.c_str(), file.c_str()) != 0) {
        ::unlink(staging.c_str());
        ::close(descriptor);
        throw StoreError::unavailable();
    }
    auto lease = std::unique_ptr<PublicationLease>(
        new PublicationLease(owner, file, WorkspaceLock::adopt(FileDescriptor(descriptor))));
    // Leases of instances that ended without quitting go now; this one is
    // already held, so it stays.
    sweep(folder);
    return lease;
}

PublicationLease::~PublicationLease()
{
    // Still locked while the name goes, so no one sees a free lease of a
    // running instance.
    ::unlink(file_.c_str());
}

std::size_t PublicationLease::sweep(const std::filesystem::path& folder)
{
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return 0;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".lock") || !canonicalUUID(std::string_view(name).substr(0, name.size() - 5)))
            continue;
        const int descriptor = ::open(entry.path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        if (lockNow(descriptor) && ::unlink(entry.path().c_str()) == 0)
            removed += 1;
        ::close(descriptor);
    }
    return removed;
}

} // namespace quix::app
