#include "Tools/FileToolContext.h"

#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace quix;
using quix::test::TempDir;
using quix::test::ThrowsAgentError;
namespace fs = std::filesystem;

TEST(FileToolContext, ResolvesAgainstTheWorkingFolderAndOtherRoots)
{
    TempDir temp;
    const fs::path base = fs::weakly_canonical(temp.path());
    const FileToolContext context { base / "work", { base / "work", base / "second", base / "third" } };
    temp.write("work/here.txt", "");
    temp.write("second/only-second.txt", "");
    temp.write("second/both.txt", "");
    temp.write("third/both.txt", "");

    struct Case {
        const char* name;
        JSON path;
        SearchRoots search;
        fs::path expected;
    };
    const Case cases[] = {
        { "relative and present", JSON("here.txt"), SearchRoots::Yes, base / "work" / "here.txt" },
        { "only under the second root", JSON("only-second.txt"), SearchRoots::Yes, base / "second" / "only-second.txt" },
        { "not searched", JSON("only-second.txt"), SearchRoots::No, base / "work" / "only-second.txt" },
        { "under two other roots", JSON("both.txt"), SearchRoots::Yes, base / "work" / "both.txt" },
        { "nowhere", JSON("none.txt"), SearchRoots::Yes, base / "work" / "none.txt" },
        { "absolute", JSON((base / "third" / "both.txt").string()), SearchRoots::Yes, base / "third" / "both.txt" },
        { "dot dot", JSON("../second/both.txt"), SearchRoots::Yes, base / "second" / "both.txt" },
        { "missing allowed", JSON(nullptr), SearchRoots::Yes, base / "work" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(context.resolve(c.path, AllowMissingPath::Yes, c.search), c.expected);
    }
}

TEST(FileToolContext, ExpandsHomeAndRefusesBadPaths)
{
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const FileToolContext context { "/", { "/" } };
    EXPECT_EQ(context.resolve(JSON("~"), AllowMissingPath::No, SearchRoots::No), fs::weakly_canonical(home));

    for (const JSON& bad : { JSON(nullptr), JSON(""), JSON(7), JSON(std::string(4097, 'a')) }) {
        SCOPED_TRACE(JSON::encodedText(bad).substr(0, 20));
        EXPECT_THAT([&] { (void)context.resolve(bad, AllowMissingPath::No, SearchRoots::No); }, ThrowsAgentError("invalid_params", "Invalid path"));
    }
}

TEST(FileToolContext, RefusesAPathHoldingNUL)
{
    const FileToolContext context { "/", { "/" } };
    for (const std::string& path : { std::string("a.txt\0.bak", 10), std::string("/etc\0", 5), std::string("~\0x", 3) }) {
        EXPECT_THAT([&] { (void)context.resolve(JSON(path), AllowMissingPath::Yes, SearchRoots::Yes); },
            ThrowsAgentError("invalid_params", "Invalid path: contains a NUL byte"));
    }
}

TEST(FileToolContext, AFinalLinkNamesItsTarget)
{
    TempDir temp;
    const fs::path base = fs::weakly_canonical(temp.path());
    fs::create_directories(base / "work");
    fs::create_symlink("../out/new.txt", base / "work/link.txt");
    const FileToolContext context { base / "work", { base / "work" } };
    EXPECT_EQ(context.resolve(JSON("link.txt"), AllowMissingPath::No, SearchRoots::No), base / "out/new.txt");
}
