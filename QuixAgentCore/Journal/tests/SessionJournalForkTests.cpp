#include "Journal/SessionJournal.h"

#include "Files/SystemError.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/tests/FaultHooks.h"
#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {
namespace {

using test::binding;
using test::ThrowsAgentError;
using Sync = SessionJournal::Sync;

JSON message(const std::string& text)
{
    return JSON::makeObject({
        { "type", "message" },
        { "message", JSON::makeObject({ { "role", "user" }, { "content", JSON::Array { JSON(text) } } }) },
    });
}

std::filesystem::path withSuffix(std::filesystem::path path, const char* suffix)
{
    path += suffix;
    return path;
}

// Sets a file's modification time to `secondsAgo` before now, without following links.
void age(const std::filesystem::path& path, double secondsAgo)
{
    using namespace std::chrono;
    auto when = system_clock::now() - duration_cast<system_clock::duration>(duration<double>(secondsAgo));
    auto since = when.time_since_epoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(duration_cast<seconds>(since).count());
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(duration_cast<nanoseconds>(since).count() % 1'000'000'000);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A second holder of a lock file, as another writer would be.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot hold " + path.string());
    }
    ~HeldLock() { ::close(fd_); }

private:
    int fd_;
};

class ForkTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return dir.path(); }
    std::filesystem::path source() const { return folder() / "source-session-id.jsonl"; }
    std::filesystem::path fork() const { return folder() / ".fork-1.jsonl"; }

    std::unique_ptr<SessionJournal> create()
    {
        auto journal = SessionJournal::create(source(), "source-session-id", folder(), binding("A"));
        journal->append(message("one"), "m1", Sync::No);
        journal->append(message("two"), "m2", Sync::Yes);
        return journal;
    }

    test::TempDir dir;
};

TEST_F(ForkTest, ClonesTheWholeJournalUnderANewHeader)
{
    auto journal = create();
    const std::string before = test::readFile(source());
    test::writeFile(withSuffix(fork(), ".meta"), "{}");

    auto clone = journal->cloneFork(fork(), "f1", folder());
    ASSERT_TRUE(clone);
    EXPECT_FALSE(std::filesystem::exists(withSuffix(fork(), ".meta"))) << "a stale sidecar stayed beside the clone";
    EXPECT_EQ(test::readFile(source()), before);

    const std::string bytes = test::readFile(fork());
    ASSERT_EQ(bytes.size(), before.size());
    const auto header = *journal->headerCheck();
    const std::string newHeader = bytes.substr(0, static_cast<std::size_t>(header.length));
    EXPECT_EQ(bytes.substr(newHeader.size()), before.substr(newHeader.size()));
    // The new header is shorter and padded with spaces to the old length.
    JSON parsed = JSON::parse(newHeader);
    EXPECT_EQ(JSON::member(parsed, "id"), JSON("f1"));
    EXPECT_EQ(JSON::member(parsed, "cwd"), JSON(folder().string()));
    EXPECT_EQ(newHeader.back(), ' ');
    EXPECT_EQ(newHeader.find_last_not_of(' ') + 1, JSON::encodedData(parsed).size());

    EXPECT_EQ(clone->url(), fork());
    EXPECT_EQ(clone->tail(), "m2");
    EXPECT_EQ(clone->bytes(), bytes.size());
    EXPECT_EQ(*clone->headerCheck(),
        (JournalCheckpoint::Check { header.offset, header.length, JournalCheckpoint::lineDigest(newHeader) }));
    EXPECT_EQ(clone->markerCheck(), journal->markerCheck());
    EXPECT_EQ(clone->markerBinding(), journal->markerBinding());
    EXPECT_EQ(clone->markerKind(), "quix-app.native.v1");
    EXPECT_TRUE(clone->isUnsynced());
    EXPECT_FALSE(clone->lastAppend());
    EXPECT_EQ(std::filesystem::status(fork()).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(withSuffix(fork(), ".lock")).permissions(), std::filesystem::perms(0600));

    // The clone is a writer of its own: locked, appendable, and valid on reopening.
    EXPECT_THAT([&] { (void)SessionJournal::open(fork(), "f1", std::nullopt); },
        ThrowsAgentError("session_locked", "Another process owns this session"));
    clone->synchronize();
    EXPECT_EQ(clone->synchronizations(), 1);
    clone->append(message("three"), "m3", Sync::Yes);
    clone.reset();
    auto reopened = SessionJournal::open(fork(), "f1", binding("A"));
    EXPECT_EQ(reopened->tail(), "m3");
    EXPECT_EQ(test::readFile(source()), before);
}

TEST_F(ForkTest, CutsAtAChosenLineEnd)
{
    auto journal = create();
    const auto marker = *journal->markerCheck();
    const std::uint64_t markerEnd = marker.offset + static_cast<std::uint64_t>(marker.length) + 1;
    const std::string markerID = *JSON::member(JSON::parse(test::splitLines(test::readFile(source()))[1]), "id").stringIfAny();
    const auto header = *journal->headerCheck();

    struct Case {
        const char* name;
        std::uint64_t length;
        bool cloned;
    };
    const Case cases[] = {
        { "just after the marker", markerEnd, true },
        { "inside the marker's newline", markerEnd - 1, false },
        { "inside the header", static_cast<std::uint64_t>(header.length) - 3, false },
        { "right after the header", static_cast<std::uint64_t>(header.length) + 1, false },
        { "past the end", journal->bytes() + 1, false },
        { "inside a record", markerEnd + 5, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clone = journal->cloneFork(fork(), "f1", folder(), SessionJournal::Cut { c.length, markerID });
        EXPECT_EQ(static_cast<bool>(clone), c.cloned);
        if (!clone) {
            EXPECT_FALSE(std::filesystem::exists(fork()));
            EXPECT_FALSE(std::filesystem::exists(withSuffix(fork(), ".lock")));
            continue;
        }
        EXPECT_EQ(test::splitLines(test::readFile(fork())).size(), 2u);
        EXPECT_EQ(clone->bytes(), c.length);
        clone.reset();
        EXPECT_EQ(SessionJournal::open(fork(), "f1", binding("A"))->tail(), markerID);
        std::filesystem::remove(fork());
        std::filesystem::remove(withSuffix(fork(), ".lock"));
    }
}

TEST_F(ForkTest, ANewHeaderMustFitTheOldOne)
{
    auto journal = create();
    EXPECT_FALSE(journal->cloneFork(fork(), "source-session-id-2", folder()));
    EXPECT_FALSE(std::filesystem::exists(fork()));
    EXPECT_FALSE(std::filesystem::exists(withSuffix(fork(), ".lock")));
    // A longer id fits when the working folder is shorter by as much.
    const std::filesystem::path shorter = folder().parent_path();
    EXPECT_TRUE(journal->cloneFork(fork(), "source-session-id-2", shorter));
}

TEST_F(ForkTest, DropsRebindsAfterTheCut)
{
    auto journal = create();
    journal->rebind(binding("B"), Sync::Yes);
    const std::uint64_t cut = journal->bytes();
    const std::string cutTail = *journal->tail();
    journal->rebind(binding("C"), Sync::Yes);

    auto clone = journal->cloneFork(fork(), "f1", folder(), SessionJournal::Cut { cut, cutTail });
    ASSERT_TRUE(clone);
    ASSERT_EQ(clone->rebinds().size(), 1u);
    EXPECT_EQ(clone->currentBinding(), binding("B"));
    clone.reset();
    EXPECT_EQ(SessionJournal::open(fork(), "f1", binding("B"))->tail(), cutTail);
}

TEST_F(ForkTest, GivesNoneWhenTheDestinationIsTaken)
{
    auto journal = create();
    test::writeFile(withSuffix(fork(), ".lock"), "");
    EXPECT_FALSE(journal->cloneFork(fork(), "f1", folder()));
    EXPECT_TRUE(std::filesystem::exists(withSuffix(fork(), ".lock")));
    EXPECT_FALSE(std::filesystem::exists(fork()));
    std::filesystem::remove(withSuffix(fork(), ".lock"));

    test::writeFile(fork(), "somebody's file");
    EXPECT_FALSE(journal->cloneFork(fork(), "f1", folder()));
    EXPECT_EQ(test::readFile(fork()), "somebody's file");
    EXPECT_FALSE(std::filesystem::exists(withSuffix(fork(), ".lock")));
}

TEST_F(ForkTest, GivesNoneForAChangedSource)
{
    auto journal = create();
    test::appendFile(source(), test::messageLine("x", "\"m2\"") + "\n");
    EXPECT_FALSE(journal->cloneFork(fork(), "f1", folder()));
    EXPECT_FALSE(std::filesystem::exists(fork()));
    EXPECT_FALSE(std::filesystem::exists(withSuffix(fork(), ".lock")));
}

TEST_F(ForkTest, GivesNoneForAPoisonedWriter)
{
    bool failWrites = false;
    auto journal = SessionJournal::create(source(), "source-session-id", folder(), binding("A"),
        SessionJournal::Marker::V1, test::failingWrites(failWrites));
    failWrites = true;
    EXPECT_ANY_THROW(journal->append(message("x"), "m1", Sync::No));
    EXPECT_FALSE(journal->cloneFork(fork(), "f1", folder()));
}

// --- Reflink clones ---------------------------------------------------------

// A small XFS file system with reflinks on a loop device, where FICLONE works.
// Needs root and mkfs.xfs; the tests skip otherwise.
class ReflinkFolder {
public:
    ReflinkFolder()
    {
        if (::geteuid() != 0 || ::access("/usr/sbin/mkfs.xfs", X_OK) != 0)
            return;
        image_ = dir_.path() / "xfs.img";
        mount_ = dir_.path() / "mnt";
        std::filesystem::create_directory(mount_);
        const std::string make = "truncate -s 320M '" + image_.string() + "' && mkfs.xfs -q -m reflink=1 '"
            + image_.string() + "' >/dev/null 2>&1 && mount -o loop '" + image_.string() + "' '" + mount_.string()
            + "' >/dev/null 2>&1";
        mounted_ = std::system(make.c_str()) == 0;
    }
    ~ReflinkFolder()
    {
        if (mounted_)
            (void)std::system(("umount '" + mount_.string() + "'").c_str());
    }

    [[nodiscard]] bool isMounted() const { return mounted_; }
    [[nodiscard]] const std::filesystem::path& path() const { return mount_; }

private:
    test::TempDir dir_;
    std::filesystem::path image_;
    std::filesystem::path mount_;
    bool mounted_ { false };
};

// Bytes of the file that share their extents with another file.
std::uint64_t sharedBytes(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    constexpr unsigned extents = 64;
    std::vector<char> buffer(sizeof(fiemap) + extents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = extents;
    std::uint64_t shared = 0;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
                shared += map->fm_extents[i].fe_length;
        }
    }
    ::close(fd);
    return shared;
}

TEST(ForkReflink, SharesTheSourcesBlocks)
{
    ReflinkFolder volume;
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root, mkfs.xfs and a loop device for an XFS volume with reflinks";

    const auto source = volume.path() / "Sessions" / "s1.jsonl";
    auto journal = SessionJournal::create(source, "s1", volume.path(), binding("A"));
    const std::string text(4000, 'x');
    for (int i = 0; i < 500; ++i)
        journal->append(message(text), "m" + std::to_string(i), Sync::No);
    journal->synchronize();
    const std::string before = test::readFile(source);

    const auto destination = volume.path() / "Sessions" / ".fork-1.jsonl";
    const auto header = *journal->headerCheck();
    const std::string cutTail = "m399";
    std::uint64_t cutLength = 0;
    {
        const auto lines = test::splitLines(before);
        for (std::size_t i = 0; i < 2 + 400; ++i)
            cutLength += lines[i].size() + 1;
    }
    auto clone = journal->cloneFork(destination, "f1", volume.path(), SessionJournal::Cut { cutLength, cutTail });
    ASSERT_TRUE(clone);
    EXPECT_GT(sharedBytes(destination), 1'000'000u);

    const std::string bytes = test::readFile(destination);
    ASSERT_EQ(bytes.size(), cutLength);
    const auto headerLength = static_cast<std::size_t>(header.length);
    EXPECT_EQ(bytes.substr(headerLength), before.substr(headerLength, cutLength - headerLength));
    EXPECT_EQ(test::readFile(source), before);
    clone->append(message("after"), "n1", Sync::Yes);
    clone.reset();
    EXPECT_EQ(SessionJournal::open(destination, "f1", binding("A"))->tail(), "n1");
}

// --- Relocation ---------------------------------------------------------------

TEST_F(ForkTest, RelocationMovesTheJournalUnderTheNewLock)
{
    auto journal = create();
    auto clone = journal->cloneFork(fork(), "f1", folder());
    ASSERT_TRUE(clone);
    const auto identity = clone->fileIdentity();
    const auto destination = folder() / "f1.jsonl";
    test::writeFile(withSuffix(fork(), ".meta"), "{}");
    test::writeFile(withSuffix(destination, ".meta"), "{}");

    clone->relocate(destination);
    EXPECT_FALSE(std::filesystem::exists(withSuffix(fork(), ".meta")));
    EXPECT_FALSE(std::filesystem::exists(withSuffix(destination, ".meta")));
    EXPECT_EQ(clone->url(), destination);
    EXPECT_FALSE(std::filesystem::exists(fork()));
    EXPECT_FALSE(std::filesystem::exists(withSuffix(fork(), ".lock")));
    EXPECT_TRUE(std::filesystem::exists(withSuffix(destination, ".lock")));
    EXPECT_EQ(clone->fileIdentity()->inode, identity->inode);
    EXPECT_FALSE(clone->isUnsynced());
    EXPECT_THAT([&] { (void)SessionJournal::open(destination, "f1", std::nullopt); },
        ThrowsAgentError("session_locked", "Another process owns this session"));

    clone->append(message("three"), "m3", Sync::Yes);
    clone.reset();
    EXPECT_EQ(SessionJournal::open(destination, "f1", binding("A"))->tail(), "m3");
}

TEST_F(ForkTest, RelocationOntoAnExistingFileChangesNothing)
{
    auto journal = create();
    const auto destination = folder() / "taken.jsonl";
    test::writeFile(destination, "taken");
    test::writeFile(withSuffix(destination, ".meta"), "{}");
    const std::string before = test::readFile(source());

    try {
        journal->relocate(destination);
        ADD_FAILURE() << "relocate replaced an existing file";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber, EEXIST);
    }
    EXPECT_EQ(test::readFile(destination), "taken");
    EXPECT_TRUE(std::filesystem::exists(withSuffix(destination, ".meta")));
    EXPECT_EQ(test::readFile(source()), before);
    EXPECT_EQ(journal->url(), source());
    EXPECT_THAT([&] { (void)SessionJournal::open(source(), "source-session-id", std::nullopt); },
        ThrowsAgentError("session_locked", "Another process owns this session"));
    // The destination's lock was let go again.
    EXPECT_NO_THROW(HeldLock { withSuffix(destination, ".lock") });
    journal->append(message("three"), "m3", Sync::Yes);
}

TEST_F(ForkTest, RelocationNeedsTheDestinationLock)
{
    auto journal = create();
    const auto destination = folder() / "f1.jsonl";
    {
        HeldLock other(withSuffix(destination, ".lock"));
        EXPECT_THAT([&] { journal->relocate(destination); },
            ThrowsAgentError("session_locked", "Destination is owned by another writer"));
    }
    std::filesystem::remove(withSuffix(destination, ".lock"));
    std::filesystem::create_symlink(folder() / "elsewhere", withSuffix(destination, ".lock"));
    EXPECT_THAT([&] { journal->relocate(destination); },
        ThrowsAgentError("session_lock", "Cannot acquire destination lock"));
    EXPECT_EQ(journal->url(), source());
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(ForkTest, RelocationSynchronizesFirst)
{
    bool failSync = false;
    auto journal = SessionJournal::create(source(), "source-session-id", folder(), binding("A"),
        SessionJournal::Marker::V1, test::failingSynchronization(failSync));
    journal->append(message("one"), "m1", Sync::No);
    failSync = true;
    EXPECT_THROW(journal->relocate(folder() / "f1.jsonl"), std::runtime_error);
    EXPECT_EQ(journal->url(), source());
    EXPECT_FALSE(std::filesystem::exists(folder() / "f1.jsonl"));
}

// --- Sweeping -------------------------------------------------------------------

TEST_F(ForkTest, SweepDeletesOnlyAbandonedForks)
{
    const auto old = folder() / ".fork-old.jsonl";
    const auto held = folder() / ".fork-held.jsonl";
    const auto fresh = folder() / ".fork-fresh.jsonl";
    const auto lockless = folder() / ".fork-lockless.jsonl";
    const auto orphanLock = folder() / ".fork-orphan.jsonl.lock";
    const auto freshOrphanLock = folder() / ".fork-fresh-orphan.jsonl.lock";
    const auto chat = folder() / "chat.jsonl";
    for (const auto& journal : { old, held, fresh, lockless, chat }) {
        test::writeFile(journal, "x\n");
        if (journal != lockless)
            test::writeFile(withSuffix(journal, ".lock"), "");
    }
    test::writeFile(withSuffix(old, ".meta"), "{}");
    test::writeFile(orphanLock, "");
    test::writeFile(freshOrphanLock, "");
    for (const auto& path : { old, held, lockless, chat, orphanLock, withSuffix(old, ".lock") })
        age(path, 7200);
    age(fresh, 60);

    HeldLock live(withSuffix(held, ".lock"));
    SessionJournal::sweepAbandonedForks(folder(), 3600);

    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(withSuffix(old, ".meta")));
    EXPECT_FALSE(std::filesystem::exists(withSuffix(old, ".lock")));
    EXPECT_FALSE(std::filesystem::exists(lockless));
    EXPECT_FALSE(std::filesystem::exists(withSuffix(lockless, ".lock")));
    EXPECT_FALSE(std::filesystem::exists(orphanLock));
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_TRUE(std::filesystem::exists(withSuffix(held, ".lock")));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(freshOrphanLock));
    EXPECT_TRUE(std::filesystem::exists(chat));
    EXPECT_TRUE(std::filesystem::exists(withSuffix(chat, ".lock")));
}

TEST_F(ForkTest, SweepLeavesAForkOfALiveWriter)
{
    auto journal = create();
    auto clone = journal->cloneFork(fork(), "f1", folder());
    ASSERT_TRUE(clone);
    age(fork(), 7200);
    SessionJournal::sweepAbandonedForks(folder(), 3600);
    EXPECT_TRUE(std::filesystem::exists(fork()));
    clone.reset();
    SessionJournal::sweepAbandonedForks(folder(), 3600);
    EXPECT_FALSE(std::filesystem::exists(fork()));
    EXPECT_TRUE(std::filesystem::exists(source()));
}

TEST_F(ForkTest, SweepOfAMissingFolderDoesNothing)
{
    SessionJournal::sweepAbandonedForks(folder() / "missing", 3600);
    SessionJournal::removeIfAbandoned(folder() / ".fork-none.jsonl", 1e12);
    EXPECT_FALSE(std::filesystem::exists(folder() / ".fork-none.jsonl.lock"));
}

} // namespace
} // namespace quix
