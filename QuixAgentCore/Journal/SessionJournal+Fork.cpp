// Fork journals: a fast clone of a journal prefix, the move of a finished fork
// to its final name, and the sweep of forks an interrupted fork left behind.
//
// A fork is built under a temporary ".fork-….jsonl" name in the sessions
// folder, with its own `.lock`. The clone shares the source's bytes where the
// file system can (a reflink through FICLONE) and copies them otherwise; only
// the header line is rewritten, in place and to the same length (padded with
// spaces), so every offset and Check of the prefix stays valid.
//
// Every file is deleted or taken over only while its `.lock` is held with a
// non-blocking exclusive flock. The sweep re-checks device, inode and age under
// the lock, so a fork that a live writer is still building is never deleted,
// and a lock file that was replaced between two checks is left alone.

#include "Journal/SessionJournal.h"

#include "Journal/JournalFormat.h"
#include "Values/AgentError.h"
#include "Values/ISOTime.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {

namespace {

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix)
{
    std::filesystem::path out = file;
    out += std::string(suffix);
    return out;
}

// Reads exactly `count` bytes at `offset`; false on an error or a short read.
bool readExactly(int fd, char* bytes, std::size_t count, std::uint64_t offset)
{
    while (count > 0) {
        ssize_t got = ::pread(fd, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool writeExactly(int fd, const char* bytes, std::size_t count, std::uint64_t offset)
{
    while (count > 0) {
        ssize_t put = ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

// Copies the first `length` bytes of `from` into the empty file `to`. The
// kernel may still share extents (copy_file_range reflinks where it can);
// otherwise the bytes are copied without passing through user space.
bool copyPrefix(int from, int to, std::uint64_t length)
{
    loff_t inOffset = 0;
    loff_t outOffset = 0;
    while (static_cast<std::uint64_t>(inOffset) < length) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - inOffset, 1ull << 30));
        ssize_t copied = ::copy_file_range(from, &inOffset, to, &outOffset, want, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            break;
        if (copied <= 0)
            return false;
    }
    // Some file systems refuse copy_file_range; finish with plain reads.
    std::string buffer(1 << 20, '\0');
    while (static_cast<std::uint64_t>(inOffset) < length) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - inOffset, buffer.size()));
        if (!readExactly(from, buffer.data(), want, static_cast<std::uint64_t>(inOffset)))
            return false;
        if (!writeExactly(to, buffer.data(), want, static_cast<std::uint64_t>(outOffset)))
            return false;
        inOffset += static_cast<loff_t>(want);
        outOffset += static_cast<loff_t>(want);
    }
    return true;
}

double modificationTime(const struct stat& status)
{
    return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

double secondsSince1970()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::unique_ptr<SessionJournal> SessionJournal::cloneFork(const std::filesystem::path& destination,
    const std::string& sessionID, const std::filesystem::path& cwd, const std::optional<Cut>& upTo)
{
    if (poisoned_ || !headerCheck_)
        return nullptr;
    const Cut cut = upTo ? *upTo : Cut { bytes_, tail_.value_or("") };
    if (!upTo && !tail_)
        return nullptr;
    const Check header = *headerCheck_;
    const std::uint64_t headerEnd = header.offset + static_cast<std::uint64_t>(header.length);
    if (cut.length > bytes_ || !(headerEnd + 1 < cut.length))
        return nullptr;
    if (markerCheck_ && !(markerCheck_->offset + static_cast<std::uint64_t>(markerCheck_->length) < cut.length))
        return nullptr;

    // The source must still be the very file this writer wrote, at the size it knows.
    FileDescriptor source(::open(url_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        return nullptr;
    struct stat sourceStatus { };
    struct stat handleStatus { };
    if (::fstat(source.get(), &sourceStatus) != 0 || ::fstat(handle_.get(), &handleStatus) != 0)
        return nullptr;
    if (sourceStatus.st_dev != handleStatus.st_dev || sourceStatus.st_ino != handleStatus.st_ino
        || !S_ISREG(sourceStatus.st_mode) || static_cast<std::uint64_t>(sourceStatus.st_size) != bytes_)
        return nullptr;

    const std::filesystem::path lockPath = JournalFormat::lockPath(destination);
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, Files::fileMode));
    if (!lock)
        return nullptr;
    FileDescriptor clone;
    bool cloneMade = false;
    auto undo = [&]() noexcept {
        clone.reset();
        if (cloneMade)
            ::unlink(destination.c_str());
        releaseLock(lock);
        ::unlink(lockPath.c_str());
        return nullptr;
    };
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return undo();
    // A sidecar left at this name describes some other file.
    JournalCheckpoint::remove(destination);

    // Not following a symbolic link at the destination, and never replacing a file.
    clone.reset(::open(destination.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Files::fileMode));
    if (!clone)
        return undo();
    cloneMade = true;
    const bool shared = ::ioctl(clone.get(), FICLONE, source.get()) == 0;
    if (!shared && !copyPrefix(source.get(), clone.get(), cut.length))
        return undo();

    struct stat cloneStatus { };
    const std::uint64_t copied = shared ? bytes_ : cut.length;
    if (::fstat(clone.get(), &cloneStatus) != 0 || !S_ISREG(cloneStatus.st_mode)
        || static_cast<std::uint64_t>(cloneStatus.st_size) != copied)
        return undo();
    if (copied != cut.length && ::ftruncate(clone.get(), static_cast<off_t>(cut.length)) != 0)
        return undo();
    char last = 0;
    if (!readExactly(clone.get(), &last, 1, cut.length - 1) || last != '\n')
        return undo();

    std::string oldHeader(static_cast<std::size_t>(header.length) + 1, '\0');
    if (!readExactly(clone.get(), oldHeader.data(), oldHeader.size(), header.offset) || oldHeader.back() != '\n')
        return undo();
    oldHeader.pop_back();
    if (JournalCheckpoint::lineDigest(oldHeader) != header.sha256)
        return undo();

    std::string newHeader;
    try {
        newHeader = JSON::encodedData(JournalFormat::header(sessionID, cwd, ISOTime::now()));
    } catch (const JSON::EncodingError&) {
        return undo();
    }
    if (newHeader.size() > oldHeader.size())
        return undo();
    newHeader.resize(oldHeader.size(), ' ');
    if (!writeExactly(clone.get(), newHeader.data(), newHeader.size(), header.offset))
        return undo();
    if (::lseek(clone.get(), 0, SEEK_END) < 0)
        return undo();
    // Linux keeps no settable creation date; the clone was created just now.

    auto fork = std::make_unique<SessionJournal>(PrivateTag {});
    fork->url_ = destination;
    fork->handle_ = std::move(clone);
    fork->lockFD_ = std::move(lock);
    fork->tail_ = cut.tail;
    fork->bytes_ = cut.length;
    fork->syncWorker_->adopt(fork->bytes_);
    fork->headerCheck_ = Check { header.offset, header.length, JournalCheckpoint::lineDigest(newHeader) };
    fork->markerCheck_ = markerCheck_;
    fork->markerBinding_ = markerBinding_;
    fork->markerKind_ = markerKind_;
    for (const auto& rebind : rebinds_) {
        if (rebind.check.offset < cut.length)
            fork->rebinds_.push_back(rebind);
    }
    // The first synchronize makes the clone durable.
    fork->unsynced_ = true;
    return fork;
}

void SessionJournal::relocate(const std::filesystem::path& destination)
{
    synchronize();

    const std::filesystem::path newLockPath = JournalFormat::lockPath(destination);
    FileDescriptor newLock(::open(newLockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, Files::fileMode));
    if (!newLock)
        throw AgentError("session_lock", "Cannot acquire destination lock");
    if (::flock(newLock.get(), LOCK_EX | LOCK_NB) != 0)
        throw AgentError("session_locked", "Destination is owned by another writer");

    // A move that never replaces: an existing destination fails with EEXIST.
    if (::renameat2(AT_FDCWD, url_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        releaseLock(newLock);
        errno = error;
        throwSystemError("Cannot move " + url_.string() + " to " + destination.string());
    }

    const std::filesystem::path oldPath = url_;
    releaseLock(lockFD_);
    lockFD_ = std::move(newLock);
    url_ = destination;
    ::unlink(JournalFormat::lockPath(oldPath).c_str());
    // A sidecar at the destination described some other file, and the one at
    // the old name describes a file that is no longer there.
    JournalCheckpoint::remove(destination);
    JournalCheckpoint::remove(oldPath);

    // The journal's bytes were synchronized above; its new name becomes durable
    // with its folder. Until then a crash could bring back the temporary name,
    // which a later sweep would take for an abandoned fork, so a failure here
    // is reported (the writer already works on the destination).
    Files::synchronizeFolder(folderOf(destination));
    if (folderOf(oldPath) != folderOf(destination))
        Files::synchronizeFolder(folderOf(oldPath));
}

void SessionJournal::sweepAbandonedForks(const std::filesystem::path& folder, double olderThanSeconds) noexcept
{
    try {
        DIR* directory = ::opendir(folder.c_str());
        if (!directory)
            return;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(directory))
            names.emplace_back(entry->d_name);
        ::closedir(directory);
        std::sort(names.begin(), names.end());

        const double cutoff = secondsSince1970() - olderThanSeconds;
        constexpr std::string_view prefix = ".fork-";
        constexpr std::string_view journalSuffix = ".jsonl";
        constexpr std::string_view lockSuffix = ".jsonl.lock";
        std::vector<std::string> candidates;
        std::set<std::string> journals;
        for (const auto& name : names) {
            if (name.starts_with(prefix) && name.ends_with(journalSuffix)) {
                candidates.push_back(name);
                journals.insert(name);
            }
        }
        for (const auto& name : names) {
            if (!name.starts_with(prefix) || !name.ends_with(lockSuffix))
                continue;
            std::string journal = name.substr(0, name.size() - 5);
            if (!journals.contains(journal))
                candidates.push_back(journal);
        }
        for (const auto& candidate : candidates)
            removeIfAbandoned(folder / candidate, cutoff);
    } catch (...) {
        // Allocation failures while listing: the sweep is housekeeping and
        // the next fork runs it again.
    }
}

void SessionJournal::removeIfAbandoned(const std::filesystem::path& journal, double cutoff) noexcept
{
    try {
        struct stat before { };
        const bool existed = ::lstat(journal.c_str(), &before) == 0;
        if (existed && modificationTime(before) >= cutoff)
            return;

        const std::filesystem::path lockPath = JournalFormat::lockPath(journal);
        bool lockExisted = true;
        FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!lock) {
            // A journal whose lock file is gone gets a fresh lock, so that it
            // is still deleted only under a lock.
            if (errno != ENOENT || !existed)
                return;
            lockExisted = false;
            lock.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, Files::fileMode));
            if (!lock)
                return;
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            return;
        struct stat held { };
        struct stat named { };
        if (::fstat(lock.get(), &held) != 0 || !S_ISREG(held.st_mode) || ::lstat(lockPath.c_str(), &named) != 0
            || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            releaseLock(lock);
            return;
        }

        bool removed = false;
        if (existed) {
            struct stat now { };
            if (::lstat(journal.c_str(), &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino
                && modificationTime(now) < cutoff) {
                ::unlink(journal.c_str());
                ::unlink(withSuffix(journal, ".meta").c_str());
                ::unlink(lockPath.c_str());
                removed = true;
            }
        } else if (lockExisted) {
            struct stat now { };
            if (modificationTime(held) < cutoff && ::lstat(journal.c_str(), &now) != 0 && errno == ENOENT) {
                ::unlink(lockPath.c_str());
                removed = true;
            }
        }
        releaseLock(lock);
        if (removed)
            Files::synchronizeFolder(folderOf(journal));
    } catch (...) {
        // A candidate that cannot be handled is skipped; the sweep never fails.
    }
}

} // namespace quix
