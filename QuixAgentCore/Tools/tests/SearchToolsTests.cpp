#include "Tools/SearchTools.h"

#include "Tools/BlockingWorkExecutor.h"
#include "Tools/FileToolContext.h"
#include "Tools/tests/ToolTestSupport.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Concurrency/Cancelled.h"

#include <filesystem>
#include <sys/resource.h>
#include <system_error>

using namespace quix;
using quix::test::resultText;
using quix::test::TempDir;
using quix::test::ThrowsAgentError;
namespace fs = std::filesystem;

namespace {

const std::string limitedNote = "\n[Search limited; narrow the path/pattern. Large/binary files and .git/node_modules/.build are skipped.]";
const std::string skippedNote = "\n[Binary and >2 MiB files, .git/node_modules/.build are skipped by grep.]";

class SearchToolsTest : public ::testing::Test {
protected:
    [[nodiscard]] FileToolContext context() const { return { folder.path(), { folder.path() } }; }
    JSON run(const std::string& tool, JSON arguments) const { return FileToolJob::run(cancellation, context(), tool, arguments); }
    std::string text(const std::string& tool, JSON arguments) const { return resultText(run(tool, std::move(arguments))); }

    TempDir folder;
    BlockingWorkCancellation cancellation;
};

JSON args(std::initializer_list<std::pair<std::string, JSON>> members)
{
    return JSON::makeObject(members);
}

// Lowers the process's descriptor limit to the descriptors open now plus
// `spare`, for as long as it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlim_t open = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++open;
        }
        rlimit lowered = saved_;
        // The listing's own descriptor was counted and is closed again.
        lowered.rlim_cur = open - 1 + spare;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_ {};
};

} // namespace

TEST_F(SearchToolsTest, ListsHiddenEntriesSortedWithFolderSlashes)
{
    folder.write("b.txt", "");
    folder.write(".hidden", "");
    folder.write("a/inner.txt", "");
    fs::create_directory_symlink(folder.path() / "a", folder.path() / "link");
    EXPECT_EQ(text("ls", JSON::Object {}), ".hidden\na/\nb.txt\nlink");
    EXPECT_EQ(text("ls", args({ { "path", JSON("a") } })), "inner.txt");
}

TEST_F(SearchToolsTest, ListingIsBoundedByItsLimit)
{
    for (int index = 0; index < 250; ++index)
        folder.write("many/f" + std::string(index < 10 ? "00" : index < 100 ? "0" : "") + std::to_string(index), "");
    const std::string listed = text("ls", args({ { "path", JSON("many") } }));
    EXPECT_TRUE(listed.starts_with("f000\nf001\n"));
    EXPECT_TRUE(listed.ends_with("f199\n[Truncated; 250 entries]"));
    EXPECT_EQ(text("ls", args({ { "path", JSON("many") }, { "limit", JSON(250) } })).find("Truncated"), std::string::npos);
    EXPECT_EQ(text("ls", args({ { "path", JSON("many") }, { "limit", JSON(0) } })), "\n[Truncated; 250 entries]");
    EXPECT_THAT([&] { (void)run("ls", args({ { "limit", JSON(2001) } })); }, ThrowsAgentError("invalid_range", "Invalid numeric range"));
}

TEST_F(SearchToolsTest, ListingSomethingElseIsAFileSystemError)
{
    folder.write("file.txt", "");
    const std::string base = fs::weakly_canonical(folder.path()).string();
    EXPECT_THAT([&] { (void)run("ls", args({ { "path", JSON("file.txt") } })); },
        ThrowsAgentError("command_failed", "Command failed: Cannot list " + base + "/file.txt: Not a directory"));
    EXPECT_THAT([&] { (void)run("ls", args({ { "path", JSON("missing") } })); },
        ThrowsAgentError("command_failed", "Command failed: Cannot list " + base + "/missing: No such file or directory"));
}

TEST_F(SearchToolsTest, ListingStopsOnceCancelledEvenWhenNothingIsShown)
{
    for (int index = 0; index < 10; ++index)
        folder.write("many/f" + std::to_string(index), "");
    BlockingWorkCancellation cancelled;
    cancelled.cancel();
    EXPECT_THROW((void)FileToolJob::run(cancelled, context(), "ls", args({ { "path", JSON("many") }, { "limit", JSON(0) } })), Cancelled);
}

TEST_F(SearchToolsTest, AWalkStoppedByAnEnumerationErrorIsLimited)
{
    // The walk holds one descriptor per open folder: with only a few left,
    // it cannot open the deeper folders of a long chain and stops there.
    folder.write("a.txt", "x");
    fs::create_directories(folder.path() / "c/d/e/f/g/h/i/j/k/l/m/n");
    std::string found;
    {
        const DescriptorLimit limit(4);
        found = text("find", args({ { "pattern", JSON("*.txt") } }));
    }
    EXPECT_TRUE(found.ends_with(limitedNote)) << found;
    EXPECT_TRUE(text("find", args({ { "pattern", JSON("*.txt") } })).ends_with(skippedNote));
}

TEST_F(SearchToolsTest, AFindPatternHoldingNULIsRefused)
{
    folder.write("a.txt", "");
    EXPECT_THAT([&] { (void)run("find", args({ { "pattern", JSON(std::string("a\0*", 3)) } })); },
        ThrowsAgentError("invalid_params", "Invalid pattern: contains a NUL byte"));
}

TEST_F(SearchToolsTest, FindMatchesGlobsAcrossFolders)
{
    folder.write("top.swift", "");
    folder.write("src/deep/inner.swift", "");
    folder.write("src/readme.md", "");
    folder.write(".git/config.swift", "");
    folder.write("node_modules/x.swift", "");
    fs::create_directory_symlink(folder.path() / "src", folder.path() / "linked");
    EXPECT_EQ(text("find", args({ { "pattern", JSON("*.swift") } })), "src/deep/inner.swift\ntop.swift" + skippedNote);
    EXPECT_EQ(text("find", args({ { "pattern", JSON("src/*") } })), "src/deep\nsrc/deep/inner.swift\nsrc/readme.md" + skippedNote);
    EXPECT_EQ(text("find", args({ { "pattern", JSON("*.md") }, { "path", JSON("src/readme.md") } })), "readme.md" + skippedNote);
    EXPECT_EQ(text("find", args({ { "pattern", JSON("*") }, { "limit", JSON(2) } })), "src\nsrc/deep" + limitedNote);
}

TEST_F(SearchToolsTest, FindAndGrepRefuseBadArguments)
{
    struct Case {
        const char* name;
        const char* tool;
        JSON arguments;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "no pattern", "find", JSON::Object {}, "invalid_params", "Invalid pattern" },
        { "empty pattern", "grep", args({ { "pattern", JSON("") } }), "invalid_params", "Invalid pattern" },
        { "long pattern", "grep", args({ { "pattern", JSON(std::string(4097, 'a')) } }), "invalid_params", "Invalid pattern" },
        { "missing path", "find", args({ { "pattern", JSON("*") }, { "path", JSON("nowhere") } }), "missing_path", "Search path does not exist" },
        { "limit too large", "grep", args({ { "pattern", JSON("a") }, { "limit", JSON(2001) } }), "invalid_range", "Invalid numeric range" },
        { "other tool", "write", JSON::Object {}, "tool_unavailable", "Unsupported file tool" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)run(c.tool, c.arguments); }, ThrowsAgentError(c.code, c.message));
    }
    EXPECT_THAT([&] { (void)run("grep", args({ { "pattern", JSON("(") } })); },
        ThrowsAgentError("invalid_pattern", "Invalid regular expression: missing closing parenthesis at offset 1"));
}

TEST_F(SearchToolsTest, GrepShowsPathLineAndText)
{
    folder.write("a.txt", "alpha\nbeta\r\ngamma beta\n");
    folder.write("sub/b.txt", "no\nBETA\n");
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("beta") } })), "a.txt:2: beta\r\na.txt:3: gamma beta" + skippedNote);
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("beta") }, { "ignoreCase", JSON(true) } })),
        "a.txt:2: beta\r\na.txt:3: gamma beta\nsub/b.txt:2: BETA" + skippedNote);
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("^beta$") } })), "a.txt:2: beta\r" + skippedNote);
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("BETA") }, { "path", JSON("sub/b.txt") } })), "b.txt:2: BETA" + skippedNote);
}

TEST_F(SearchToolsTest, GrepLiteralMatchesOnlyTheText)
{
    folder.write("dots.txt", "a.c\nabc\n");
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("a.c") } })), "dots.txt:1: a.c\ndots.txt:2: abc" + skippedNote);
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("a.c") }, { "literal", JSON(true) } })), "dots.txt:1: a.c" + skippedNote);
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("(") }, { "literal", JSON(true) } })), skippedNote);

    folder.write("sub/lines.txt", "x\ny a.c a.c\nz\n\na.c");
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("a.c") }, { "literal", JSON(true) }, { "path", JSON("sub") } })),
        "lines.txt:2: y a.c a.c\nlines.txt:5: a.c" + skippedNote);
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("A.C") }, { "literal", JSON(true) }, { "ignoreCase", JSON(true) }, { "path", JSON("sub") } })),
        "lines.txt:2: y a.c a.c\nlines.txt:5: a.c" + skippedNote);
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("z\n") }, { "literal", JSON(true) }, { "path", JSON("sub") } })), skippedNote);

    folder.write("accents/words.txt", "\xC3\x89T\xC3\x89\n");
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("\xC3\xA9t\xC3\xA9") }, { "literal", JSON(true) }, { "ignoreCase", JSON(true) }, { "path", JSON("accents") } })),
        "words.txt:1: \xC3\x89T\xC3\x89" + skippedNote);
}

TEST_F(SearchToolsTest, GrepSkipsLargeBinaryAndPrunedFilesQuietly)
{
    folder.write("big.log", std::string(3 * 1024 * 1024, 'x') + "\nneedle\n");
    folder.write("image.png", std::string("\x89PNG\r\n\x1A\n\xFF needle", 16));
    folder.write(".git/HEAD", "needle\n");
    folder.write(".build/out", "needle\n");
    folder.write("real/file.txt", "needle\n");
    fs::create_directory_symlink(folder.path() / "real", folder.path() / "link");
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("needle") } })), "real/file.txt:1: needle" + skippedNote);
}

TEST_F(SearchToolsTest, GrepEndsLimitedAtItsLimitAndCutsLongLines)
{
    std::string many;
    for (int index = 0; index < 100; ++index)
        many += "hit\n";
    folder.write("many.txt", many);
    const std::string hundred = text("grep", args({ { "pattern", JSON("hit") } }));
    EXPECT_TRUE(hundred.ends_with("many.txt:100: hit" + limitedNote));

    folder.write("wide/line.txt", "\xE2\x82\xAC" + std::string(1'000, 'w'));
    const std::string wide = text("grep", args({ { "pattern", JSON("w") }, { "path", JSON("wide") } }));
    EXPECT_EQ(wide, "line.txt:1: \xE2\x82\xAC" + std::string(997, 'w') + skippedNote);
}

TEST_F(SearchToolsTest, AnswersAreCutAt32KiBAndThenLimited)
{
    std::string lines;
    for (int index = 0; index < 60; ++index)
        lines += std::string(999, 'z') + "\n";
    folder.write("wide.txt", lines);
    const std::string answer = text("grep", args({ { "pattern", JSON("z") } }));
    ASSERT_TRUE(answer.ends_with(limitedNote));
    EXPECT_EQ(answer.size(), 32'768 + limitedNote.size());
}

TEST_F(SearchToolsTest, AHostilePatternCostsBoundedWorkPerLine)
{
    // The first line reaches the engine's limits: it is neither shown nor
    // silently taken for a miss, the answer says it is limited.
    folder.write("evil.txt", std::string(40, 'a') + "!\n" + "aaa\n");
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("^(a+)+$") } })), "evil.txt:2: aaa" + limitedNote);
}

TEST_F(SearchToolsTest, AHostilePatternCostsBoundedWorkPerCall)
{
    // Each line stays below the limits of one match (about two million
    // steps), but together they would cost far more than one call may
    // spend; the lines after the budget are not searched, and the answer
    // says so.
    std::string costly;
    for (int index = 0; index < 200; ++index)
        costly += std::string(18, 'a') + "\n";
    folder.write("a-costly.txt", costly);
    folder.write("b-late.txt", "b\n");
    EXPECT_EQ(text("grep", args({ { "pattern", JSON("^(a|a)*[^a]") } })), limitedNote);
}

