#pragma once

// File locks that tell application instances apart.
//
// PublicationLease: each running instance holds the lock of one file named
// by its lease id (a random UUID, upper-case) + ".lock" in the folder
// "PublicationLeases" beside desktop.sqlite. The id goes into the intents and
// kept sides the instance publishes; another instance learns whether the
// owner still runs by trying the same lock. The file appears already locked
// (made under a temporary name, locked, then renamed into place), so a sweep
// never mistakes a starting instance's lease for a free one. An instance
// removes its own file when it quits; files whose lock is free are left by
// instances that ended without quitting, and sweep() removes them.

#include "Platform/Base/WorkspaceLock.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quix::app {


// The lease folder beside the store's file.
[[nodiscard]] std::filesystem::path publicationLeaseFolder(const std::filesystem::path& databaseFile);
// The lease file of an owner, or none when the owner text is not a UUID
// (letter case does not matter: the name is always upper-case).
[[nodiscard]] std::optional<std::filesystem::path> publicationLeaseFile(
    const std::filesystem::path& folder, std::string_view owner);

class PublicationLease {
public:
    // Makes a lease id and holds its lock, creating the folder (0700) when
    // missing, then sweeps the folder. Throws StoreError unavailable when
    // the lease cannot be made.
    [[nodiscard]] static std::unique_ptr<PublicationLease> take(const std::filesystem::path& folder);
    // Removes the lease file, then releases the lock.
    ~PublicationLease();
    PublicationLease(const PublicationLease&) = delete;
    PublicationLease& operator=(const PublicationLease&) = delete;

    [[nodiscard]] const std::string& owner() const { return owner_; }

    // Removes the lease files whose lock nobody holds; returns how many.
    static std::size_t sweep(const std::filesystem::path& folder);

private:
    PublicationLease(std::string owner, std::filesystem::path file, std::shared_ptr<WorkspaceLock> lock);

    std::string owner_;
    std::filesystem::path file_;
    std::shared_ptr<WorkspaceLock> lock_;
};

} // namespace quix::app
