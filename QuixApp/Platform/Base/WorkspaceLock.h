#pragma once

// An exclusive lock on a lock file, held for the life of the object: the
// project's writer lock and each instance's publication lease. The lock is
// flock(2)'s: it belongs to the open file, goes away when the process ends
// however it ends, and is seen by every process on the machine.

#include "Files/FileDescriptor.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace quix::app {

class WorkspaceLock {
public:
    // The sentence a second application instance gets for a project whose
    // writer lock another instance holds.
    static constexpr std::string_view appWriterMessage =
        "This project already has an app writer. Close its other Tessel Agent instance first.";

    // Opens `file` for reading and writing (created 0600 when missing, never
    // through a symbolic link, closed on exec) and takes an exclusive lock
    // without waiting. Throws PlatformError LockHeld when another process
    // (or another open of the file) holds the lock, and LockUnavailable with
    // the system's reason when the file cannot be opened or locked.
    [[nodiscard]] static std::shared_ptr<WorkspaceLock> acquire(const std::filesystem::path& file);

    // The project's writer lock: "writer.lock" in the project's state folder.
    // A lock held elsewhere is refused with appWriterMessage; any other
    // failure keeps its own PlatformError.
    [[nodiscard]] static std::shared_ptr<WorkspaceLock> acquireProjectWriter(const std::filesystem::path& stateFolder);

    // Takes over a descriptor that already holds the exclusive lock (a lock
    // file made under a temporary name and locked before it got its own).
    [[nodiscard]] static std::shared_ptr<WorkspaceLock> adopt(FileDescriptor locked);

    // Unlocks and closes.
    ~WorkspaceLock();

    WorkspaceLock(const WorkspaceLock&) = delete;
    WorkspaceLock& operator=(const WorkspaceLock&) = delete;

    [[nodiscard]] int descriptor() const { return descriptor_.get(); }

private:
    explicit WorkspaceLock(FileDescriptor descriptor);

    FileDescriptor descriptor_;
};

} // namespace quix::app
