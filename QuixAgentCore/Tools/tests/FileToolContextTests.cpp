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
