#include "Values/FileReading.h"

#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {
namespace {

using test::ThrowsAgentError;
namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsUpToTheLimit)
{
    test::TempDir dir;
    struct Case { const char* name; std::string bytes; std::int64_t limit; bool accepted; };
    const Case cases[] = {
        { "exactly the limit", std::string(100, 'x'), 100, true },
        { "below the limit", "hello", 100, true },
        { "empty file, zero limit", "", 0, true },
        { "binary bytes with NUL", std::string("\0\x01\xFF\n\r", 5), 5, true },
        { "larger than one read chunk", std::string(200'000, 'y'), 200'000, true },
        { "one byte over the limit", std::string(101, 'x'), 100, false },
        { "one byte, zero limit", "x", 0, false },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = dir.write("file" + std::to_string(index++), c.bytes);
        if (c.accepted) {
            EXPECT_EQ(readRegularFile(file, c.limit), c.bytes);
            continue;
        }
        EXPECT_THAT([&] { (void)readRegularFile(file, c.limit); },
            ThrowsAgentError("file_too_large", "File exceeds the supported size limit"));
    }
}

TEST(ReadRegularFile, MissingFileNamesThePath)
{
    test::TempDir dir;
    fs::path missing = dir.path() / "no such file.txt";
    EXPECT_THAT([&] { (void)readRegularFile(missing, 100); },
        ThrowsAgentError("file_unavailable", "Cannot open " + missing.string()));
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFile)
{
    test::TempDir dir;
    fs::create_directory(dir.path() / "folder");
    fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The pipe has no writer: a blocking open or read would hang here.
    const fs::path paths[] = { dir.path() / "folder", fifo, "/dev/null" };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        EXPECT_THAT([&] { (void)readRegularFile(path, 100); },
            ThrowsAgentError("not_regular_file", "Only regular files can be read"));
    }
}

TEST(ReadRegularFile, FollowsASymbolicLinkToAFile)
{
    test::TempDir dir;
    auto target = dir.write("target.txt", "through the link");
    fs::create_symlink(target, dir.path() / "link.txt");
    EXPECT_EQ(readRegularFile(dir.path() / "link.txt", 100), "through the link");
}

TEST(ReadRegularFile, UnreadableFileCannotBeOpened)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    test::TempDir dir;
    auto file = dir.write("secret.txt", "x");
    fs::permissions(file, fs::perms::none);
    EXPECT_THAT([&] { (void)readRegularFile(file, 100); },
        ThrowsAgentError("file_unavailable", "Cannot open " + file.string()));
}

// Files under /proc report size 0 and then deliver bytes: the same case as a
// file that grew after its size was checked.
TEST(ReadRegularFile, MoreBytesThanTheSizeSaidAreStillBounded)
{
    EXPECT_THAT([] { (void)readRegularFile("/proc/self/status", 10); },
        ThrowsAgentError("file_too_large", "File exceeds the supported size limit"));
    EXPECT_NE(readRegularFile("/proc/self/status", 1'000'000).find("Name:"), std::string::npos);
}

// Reading this process's memory at offset 0 fails with EIO: a read error on a
// regular file.
TEST(ReadRegularFile, ReadErrorBecomesAnAgentError)
{
    EXPECT_THAT([] { (void)readRegularFile("/proc/self/mem", 100); },
        ThrowsAgentError("file_unavailable", "Cannot read /proc/self/mem"));
}

} // namespace
} // namespace quix
