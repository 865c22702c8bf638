#include "Files/FileOperations.h"

#include "Files/SystemError.h"
#include "Files/tests/FileFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {
namespace {

unsigned permissions(const std::filesystem::path& path)
{
    struct stat status { };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(FileOperations, CreatesPrivateFoldersWhateverTheUmask)
{
    test::TempDir dir;
    const mode_t previous = ::umask(0);
    const auto folder = dir.path() / "a" / "b" / "c";
    Files::createFolders(folder);
    Files::createFolders(folder); // an existing folder is fine
    ::umask(previous);
    EXPECT_EQ(permissions(dir.path() / "a"), 0700u);
    EXPECT_EQ(permissions(folder), 0700u);
}

TEST(FileOperations, CreatingAFolderWhereAFileIsFailsWithTheRoutersText)
{
    test::TempDir dir;
    const auto file = dir.write("taken", "x");
    EXPECT_THAT([&] { Files::createFolders(file); },
        test::ThrowsAgentError("command_failed",
            "Command failed: Cannot create folder " + file.string() + ": Not a directory"));
    EXPECT_THAT([&] { Files::createFolders(file / "inner"); },
        test::ThrowsAgentError("command_failed",
            "Command failed: Cannot create folder " + (file / "inner").string() + ": Not a directory"));
}

TEST(FileOperations, SynchronizingAMissingFolderNamesIt)
{
    test::TempDir dir;
    const auto missing = dir.path() / "missing";
    try {
        Files::synchronizeFolder(missing);
        FAIL() << "nothing thrown";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber, ENOENT);
        EXPECT_EQ(error.message, "Command failed: Cannot open folder " + missing.string() + ": No such file or directory");
    }
    EXPECT_NO_THROW(Files::synchronizeFolder(dir.path()));
}

TEST(FileOperations, WritesEverythingAndAppendsAtTheEnd)
{
    test::TempDir dir;
    const auto file = dir.write("log", "first ");
    {
        FileDescriptor descriptor = Files::openForAppending(file);
        const std::string more(1 << 20, 'z');
        EXPECT_EQ(Files::writeAll(descriptor.get(), more.data(), more.size()), 0);
        descriptor.close();
        EXPECT_FALSE(descriptor.isValid());
    }
    const std::string contents = test::readFile(file);
    EXPECT_EQ(contents.size(), 6u + (1u << 20));
    EXPECT_TRUE(contents.starts_with("first zz"));

    const int readOnly = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    FileDescriptor owned(readOnly);
    EXPECT_EQ(Files::writeAll(owned.get(), "x", 1), EBADF) << "the failing call's errno comes back";
}

TEST(FileOperations, AppendingNeverFollowsALink)
{
    test::TempDir dir;
    const auto target = dir.write("target", "");
    const auto link = dir.path() / "link";
    std::filesystem::create_symlink(target, link);
    EXPECT_THAT([&] { (void)Files::openForAppending(link); },
        test::ThrowsAgentError("command_failed",
            "Command failed: Cannot open " + link.string() + " for writing: Too many levels of symbolic links"));
}

TEST(FileOperations, CloseAndRemoveClosesTheHandleAndRemovesOnlyThatName)
{
    test::TempDir dir;
    const auto file = dir.write("temporary", "bytes");
    const auto second = dir.path() / "published";
    ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
    FileDescriptor handle(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(handle);
    const int fd = handle.get();

    Files::closeAndRemove(std::move(handle), file);

    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the handle is closed";
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(test::readFile(second), "bytes") << "another name of the file keeps the data";
}

TEST(FileOperations, CloseAndRemoveTakesAHandleClosedAlready)
{
    test::TempDir dir;
    const auto file = dir.write("temporary", "");
    Files::closeAndRemove(FileDescriptor(), file);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(FileOperations, CloseAndRemoveClosesEvenWhenTheNameCannotBeRemoved)
{
    test::TempDir dir;
    const auto file = dir.write("temporary", "");
    FileDescriptor handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(handle);
    const int fd = handle.get();
    ASSERT_EQ(::unlink(file.c_str()), 0);

    try {
        Files::closeAndRemove(std::move(handle), file);
        ADD_FAILURE() << "a missing name is the system's error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber, ENOENT);
        EXPECT_EQ(error.code, "command_failed");
        EXPECT_EQ(error.message, "Command failed: Cannot remove " + file.string() + ": No such file or directory");
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the handle is closed before the removal is tried";
}

TEST(FileDescriptor, OwnsAndHandsOverItsDescriptor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FileDescriptor reader(fds[0]);
    FileDescriptor writer(fds[1]);
    FileDescriptor moved(std::move(writer));
    EXPECT_FALSE(writer.isValid());
    EXPECT_EQ(moved.get(), fds[1]);
    const int released = moved.release();
    EXPECT_FALSE(moved);
    EXPECT_EQ(::close(released), 0) << "release leaves the descriptor open";
    reader.reset();
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "reset closes it";
}

} // namespace
} // namespace quix
