#include "Tools/WriteTools.h"

#include "Tools/BlockingWorkExecutor.h"
#include "Tools/FileToolContext.h"
#include "Tools/tests/ToolTestSupport.h"
#include "Concurrency/Cancelled.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace quix;
using quix::test::resultText;
using quix::test::TempDir;
using quix::test::ThrowsAgentError;
namespace fs = std::filesystem;

namespace {

class WriteToolsTest : public ::testing::Test {
protected:
    [[nodiscard]] FileToolContext context() const { return { folder.path(), { folder.path() } }; }
    JSON write(const std::string& path, JSON content) const
    {
        return WriteTools::run(cancellation, context(), JSON::makeObject({ { "path", JSON(path) }, { "content", std::move(content) } }), "write");
    }
    JSON edit(const std::string& path, const std::string& oldText, JSON newText) const
    {
        return WriteTools::run(cancellation, context(),
            JSON::makeObject({ { "path", JSON(path) }, { "oldText", JSON(oldText) }, { "newText", std::move(newText) } }), "edit");
    }
    [[nodiscard]] std::string real(const std::string& name) const { return (fs::weakly_canonical(folder.path()) / name).string(); }
    [[nodiscard]] std::string contents(const std::string& name) const
    {
        std::ifstream in(folder.path() / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    TempDir folder;
    BlockingWorkCancellation cancellation;
};

} // namespace

TEST_F(WriteToolsTest, WritesANewFileAndCountsItsLines)
{
    const JSON result = write("new.txt", JSON("a\nb\n"));
    EXPECT_EQ(resultText(result), "Wrote " + real("new.txt") + " (+3 -0)");
    EXPECT_EQ(JSON::member(result, "stats"), JSON::makeObject({ { "path", JSON(real("new.txt")) }, { "added", JSON(3) }, { "removed", JSON(0) } }));
    EXPECT_EQ(contents("new.txt"), "a\nb\n");

    const JSON again = write("new.txt", JSON("a\nb\n"));
    EXPECT_EQ(resultText(again), "Wrote " + real("new.txt") + " (+0 -0)");
    EXPECT_EQ(JSON::member(again, "stats"), JSON::makeObject({ { "path", JSON(real("new.txt")) }, { "added", JSON(0) }, { "removed", JSON(0) } }));
}

TEST_F(WriteToolsTest, CreatesMissingFoldersAndReportsTheChangedLines)
{
    write("one/two/file.txt", JSON("keep\nold\nkeep\n"));
    const JSON result = write("one/two/file.txt", JSON("keep\nnew\nkeep\n"));
    EXPECT_EQ(JSON::member(result, "stats"),
        JSON::makeObject({ { "path", JSON(real("one/two/file.txt")) }, { "added", JSON(1) }, { "removed", JSON(1) }, { "line", JSON(2) }, { "lastLine", JSON(2) } }));
}

TEST_F(WriteToolsTest, OverwritingNonTextCountsAsWritingOverNothing)
{
    folder.write("blob.bin", "\xFF\xFE");
    const JSON result = write("blob.bin", JSON("x\ny"));
    EXPECT_EQ(JSON::member(result, "stats"),
        JSON::makeObject({ { "path", JSON(real("blob.bin")) }, { "added", JSON(2) }, { "removed", JSON(0) }, { "line", JSON(1) }, { "lastLine", JSON(2) } }));
}

TEST_F(WriteToolsTest, ContentLimitIsSixteenMiB)
{
    const std::string exact(16'777'216, 'a');
    EXPECT_NO_THROW((void)write("exact.txt", JSON(exact)));
    EXPECT_THAT([&] { (void)write("over.txt", JSON(exact + "a")); }, ThrowsAgentError("tool_arguments", "Content must be text below 16 MiB"));
    EXPECT_THAT([&] { (void)write("number.txt", JSON(5)); }, ThrowsAgentError("tool_arguments", "Content must be text below 16 MiB"));
    EXPECT_FALSE(fs::exists(folder.path() / "over.txt"));
}

TEST_F(WriteToolsTest, EditReplacesExactlyOneOccurrence)
{
    folder.write("code.txt", "one\ntwo\nthree\n");
    const JSON result = edit("code.txt", "two", JSON("2"));
    EXPECT_EQ(resultText(result), "Edited " + real("code.txt") + " (+1 -1)");
    EXPECT_EQ(contents("code.txt"), "one\n2\nthree\n");

    edit("code.txt", "2\n", JSON(""));
    EXPECT_EQ(contents("code.txt"), "one\nthree\n");
}

TEST_F(WriteToolsTest, EditRefusals)
{
    folder.write("twice.txt", "x x");
    folder.write("binary.txt", "a\xFF");
    struct Case {
        const char* name;
        JSON arguments;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        { "two matches", JSON::makeObject({ { "path", JSON("twice.txt") }, { "oldText", JSON("x") }, { "newText", JSON("y") } }),
            "edit_match", "oldText must match exactly once; found 2 matches" },
        { "no match", JSON::makeObject({ { "path", JSON("twice.txt") }, { "oldText", JSON("z") }, { "newText", JSON("y") } }),
            "edit_match", "oldText must match exactly once; found 0 matches" },
        { "binary file", JSON::makeObject({ { "path", JSON("binary.txt") }, { "oldText", JSON("a") }, { "newText", JSON("b") } }),
            "tool_arguments", "Invalid edit or non-text file" },
        { "empty oldText", JSON::makeObject({ { "path", JSON("twice.txt") }, { "oldText", JSON("") }, { "newText", JSON("y") } }),
            "invalid_params", "Invalid oldText" },
        { "missing newText", JSON::makeObject({ { "path", JSON("twice.txt") }, { "oldText", JSON("x") } }),
            "tool_arguments", "Invalid edit or non-text file" },
        { "missing file", JSON::makeObject({ { "path", JSON("gone.txt") }, { "oldText", JSON("x") }, { "newText", JSON("y") } }),
            "file_unavailable", "Cannot open " + real("gone.txt") },
        { "path not a string", JSON::makeObject({ { "path", JSON(3) }, { "oldText", JSON("x") }, { "newText", JSON("y") } }),
            "invalid_params", "Invalid path" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)WriteTools::run(cancellation, context(), c.arguments, "edit"); }, ThrowsAgentError(c.code, c.message));
    }
    EXPECT_EQ(contents("twice.txt"), "x x");
    EXPECT_EQ(contents("binary.txt"), "a\xFF");
}

TEST_F(WriteToolsTest, EditKeepsThePermissions)
{
    const fs::path script = folder.write("run.sh", "echo old\n");
    ::chmod(script.c_str(), 0755);
    edit("run.sh", "old", JSON("new"));
    struct stat info {};
    ASSERT_EQ(::stat(script.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(contents("run.sh"), "echo new\n");
}

TEST_F(WriteToolsTest, NothingIsWrittenOnceCancelled)
{
    folder.write("keep.txt", "old");
    BlockingWorkCancellation cancelled;
    cancelled.cancel();
    EXPECT_THROW((void)WriteTools::run(cancelled, context(), JSON::makeObject({ { "path", JSON("keep.txt") }, { "content", JSON("new") } }), "write"), Cancelled);
    EXPECT_EQ(contents("keep.txt"), "old");
}

TEST_F(WriteToolsTest, ConcurrentEditsOfOneFileAllLand)
{
    std::string original;
    for (int index = 0; index < 16; ++index)
        original += "line " + std::to_string(index) + "\n";
    folder.write("shared.txt", original);
    std::vector<std::thread> writers;
    for (int index = 0; index < 16; ++index) {
        writers.emplace_back([this, index] {
            edit("shared.txt", "line " + std::to_string(index) + "\n", JSON("edited " + std::to_string(index) + "\n"));
        });
    }
    for (auto& writer : writers)
        writer.join();
    std::string expected;
    for (int index = 0; index < 16; ++index)
        expected += "edited " + std::to_string(index) + "\n";
    EXPECT_EQ(contents("shared.txt"), expected);
}

TEST_F(WriteToolsTest, NamesAtTheFileSystemLimitAreWrittenAndEdited)
{
    // 255 bytes is the longest name a folder entry may have; the temporary
    // file beside it must not need a longer one.
    const std::string name = std::string(251, 'n') + ".txt";
    write(name, JSON("first\n"));
    EXPECT_EQ(contents(name), "first\n");
    edit(name, "first", JSON("second"));
    EXPECT_EQ(contents(name), "second\n");
}

TEST_F(WriteToolsTest, TheTemporaryFileHasTheTargetsModeBeforeItReplacesIt)
{
    const fs::path secret = folder.write("secret.txt", "old\n");
    ::chmod(secret.c_str(), 0600);
    std::vector<std::pair<fs::path, mode_t>> seen;
    WriteTools::setBeforeReplaceHook([&](const fs::path& temporary) {
        struct stat info {};
        ::stat(temporary.c_str(), &info);
        seen.emplace_back(temporary, info.st_mode & 07777);
    });
    write("secret.txt", JSON("new\n"));
    edit("secret.txt", "new", JSON("newer"));
    write(std::string(200, 'x'), JSON("other\n"));
    WriteTools::setBeforeReplaceHook({});

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, 0600u);
    EXPECT_EQ(seen[1].second, 0600u);
    for (const auto& [temporary, mode] : seen)
        EXPECT_EQ(temporary.parent_path(), fs::weakly_canonical(folder.path()));
    // One length for every target name.
    EXPECT_EQ(seen[0].first.filename().native().size(), seen[2].first.filename().native().size());
    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(contents("secret.txt"), "newer\n");
}

TEST_F(WriteToolsTest, WritingThroughADanglingLinkWritesItsTarget)
{
    fs::create_symlink("elsewhere/made.txt", folder.path() / "link.txt");
    const JSON result = write("link.txt", JSON("through\n"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.path() / "link.txt")));
    EXPECT_EQ(contents("elsewhere/made.txt"), "through\n");
    EXPECT_EQ(JSON::member(JSON::member(result, "stats"), "path"), JSON(real("elsewhere/made.txt")));

    // Once the target exists, an edit through the link changes the target.
    edit("link.txt", "through", JSON("again"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.path() / "link.txt")));
    EXPECT_EQ(contents("elsewhere/made.txt"), "again\n");
}

TEST_F(WriteToolsTest, AWriteThatWouldReplaceALinkIsRefused)
{
    // A loop cannot be followed to a file; writing must not turn the link
    // into one.
    fs::create_symlink("loop-b", folder.path() / "loop-a");
    fs::create_symlink("loop-a", folder.path() / "loop-b");
    EXPECT_THAT([&] { (void)write("loop-a", JSON("x")); },
        ThrowsAgentError("command_failed", "Command failed: Cannot write " + real("loop-a") + ": Too many levels of symbolic links"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.path() / "loop-a")));
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_TRUE(entry.path().filename().native().starts_with("loop-")) << entry.path();
}

TEST_F(WriteToolsTest, APathHoldingNULIsRefused)
{
    folder.write("a.txt", "keep");
    const std::string path("a.txt\0.bak", 10);
    EXPECT_THAT([&] { (void)write(path, JSON("x")); }, ThrowsAgentError("invalid_params", "Invalid path: contains a NUL byte"));
    EXPECT_THAT([&] { (void)edit(path, "keep", JSON("x")); }, ThrowsAgentError("invalid_params", "Invalid path: contains a NUL byte"));
    EXPECT_EQ(contents("a.txt"), "keep");
}

TEST_F(WriteToolsTest, FileSystemFailuresAreAgentErrors)
{
    folder.write("plain", "not a folder");
    EXPECT_THAT([&] { (void)write("plain/inner/x.txt", JSON("x")); },
        ThrowsAgentError("command_failed", "Command failed: Cannot create " + real("plain/inner") + ": Not a directory"));
}

TEST(WriteToolsLines, CountsAndRanges)
{
    struct Case {
        const char* name;
        std::string oldText;
        std::string newText;
        std::int64_t added;
        std::int64_t removed;
        std::optional<std::pair<std::int64_t, std::int64_t>> range;
    };
    const Case cases[] = {
        { "identical", "a\nb", "a\nb", 0, 0, std::nullopt },
        { "from nothing", "", "a\nb\n", 3, 0, std::pair<std::int64_t, std::int64_t> { 1, 2 } },
        { "to nothing", "a\nb", "", 0, 2, std::pair<std::int64_t, std::int64_t> { 1, 1 } },
        { "middle line", "a\nb\nc", "a\nB\nc", 1, 1, std::pair<std::int64_t, std::int64_t> { 2, 2 } },
        { "appended line", "a\n", "a\nb\n", 1, 0, std::pair<std::int64_t, std::int64_t> { 2, 2 } },
        { "carriage return pairs count once", "x\r\ny\r\nz", "x\r\ny\r\nZ", 1, 1, std::pair<std::int64_t, std::int64_t> { 3, 3 } },
        { "lone carriage return ends a line", "x\ry", "x\rY", 1, 1, std::pair<std::int64_t, std::int64_t> { 2, 2 } },
        { "cut at the end", "abc", "ab", 1, 1, std::pair<std::int64_t, std::int64_t> { 1, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto counts = WriteTools::lineCounts(c.oldText, c.newText);
        EXPECT_EQ(counts.added, c.added);
        EXPECT_EQ(counts.removed, c.removed);
        const auto range = WriteTools::changedLines(c.oldText, c.newText);
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->line, c.range->first);
            EXPECT_EQ(range->lastLine, c.range->second);
        }
    }
}
