#include "Files/Trash.h"

#include "Files/SystemError.h"
#include "Files/tests/FileFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/ScopedVariable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quix {
namespace {

// Points the home trash into the test's folder for the test's duration.
struct DataHomeGuard : test::ScopedVariable {
    explicit DataHomeGuard(const std::filesystem::path& dataHome)
        : ScopedVariable("XDG_DATA_HOME", dataHome.c_str())
    {
    }
};

TEST(Trash, TheHomeTrashFollowsTheEnvironment)
{
    test::TempDir dir;
    {
        DataHomeGuard guard(dir.path());
        EXPECT_EQ(Trash::homeTrash(), dir.path() / "Trash");
    }
    DataHomeGuard relative("relative/data");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(Trash::homeTrash(), std::filesystem::path(home) / ".local" / "share" / "Trash");
}

TEST(Trash, MovesTheItemAndDescribesIt)
{
    test::TempDir dir;
    DataHomeGuard guard(dir.path() / "data");
    const auto item = dir.write("chats/old journal%.jsonl", "former bytes");

    const std::filesystem::path trashed = Trash::moveToTrash(item);
    EXPECT_EQ(trashed, dir.path() / "data" / "Trash" / "files" / "old journal%.jsonl");
    EXPECT_FALSE(std::filesystem::exists(item));
    EXPECT_EQ(test::readFile(trashed), "former bytes");

    const std::string info = test::readFile(dir.path() / "data" / "Trash" / "info" / "old journal%.jsonl.trashinfo");
    const std::string expectedPath = "Path=" + (dir.path() / "chats").string() + "/old%20journal%25.jsonl\n";
    EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
    EXPECT_NE(info.find(expectedPath), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
    EXPECT_EQ(info.size(), info.find("DeletionDate=") + 13 + 19 + 1) << info;
}

TEST(Trash, PicksAFreeNameBesideEarlierItems)
{
    test::TempDir dir;
    DataHomeGuard guard(dir.path() / "data");
    const auto first = dir.write("a/x.jsonl", "1");
    const auto second = dir.write("b/x.jsonl", "2");
    const auto third = dir.write("c/x.jsonl", "3");
    EXPECT_EQ(Trash::moveToTrash(first).filename(), "x.jsonl");
    EXPECT_EQ(Trash::moveToTrash(second).filename(), "x.jsonl.2");
    EXPECT_EQ(Trash::moveToTrash(third).filename(), "x.jsonl.3");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "Trash" / "info" / "x.jsonl.3.trashinfo"));
}

TEST(Trash, AnItemThatCannotBeMovedStaysAndLeavesNoInfo)
{
    test::TempDir dir;
    DataHomeGuard guard(dir.path() / "data");
    const auto missing = dir.path() / "missing.jsonl";
    EXPECT_THAT([&] { (void)Trash::moveToTrash(missing); },
        test::ThrowsAgentError("command_failed",
            "Command failed: Cannot move " + missing.string() + " to the Trash: No such file or directory"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "data" / "Trash" / "info"));

    // A Trash that is a file, not a folder, cannot take anything.
    test::writeFile(dir.path() / "data2", "");
    DataHomeGuard broken(dir.path() / "data2");
    const auto item = dir.write("kept.jsonl", "kept");
    EXPECT_THROW((void)Trash::moveToTrash(item), SystemError);
    EXPECT_EQ(test::readFile(item), "kept");
}

} // namespace
} // namespace quix
