#include "Tools/ToolOutputDirectory.h"

#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <system_error>

using namespace quix;
using quix::test::TempDir;
namespace fs = std::filesystem;

namespace {

bool refuses(const fs::path& base, const std::string& name, CreateDirectory create = CreateDirectory::Yes)
{
    try {
        (void)safeChildDirectory(base, name, create);
        return false;
    } catch (const AgentError& error) {
        return error.code == "command_failed" && error.message == "Command failed: Invalid tool output folder name: Invalid argument";
    }
}

} // namespace

TEST(SafeChildDirectory, RefusesNamesThatAreNotOneFolder)
{
    TempDir root;
    std::string multiByte;
    for (int index = 0; index < 64; ++index)
        multiByte += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string folder;
        bool refused;
    };
    const Case cases[] = {
        { "empty", "", true },
        { "dot", ".", true },
        { "dot dot", "..", true },
        { "slash", "a/b", true },
        { "backslash", "a\\b", true },
        { "129 bytes", std::string(129, 'a'), true },
        { "128 bytes", std::string(128, 'a'), false },
        { "64 two-byte characters are 128 bytes", multiByte, false },
        { "65 two-byte characters are 130 bytes", multiByte + "\xC3\xA9", true },
        { "session id", "A1B2-C3", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refuses(root.path() / "tool-output", c.folder), c.refused);
    }
}

TEST(SafeChildDirectory, CreatesAPrivateFolderOnceAndAgain)
{
    TempDir root;
    const fs::path base = root.path() / "state" / "tool-output";
    const fs::path child = safeChildDirectory(base, "session", CreateDirectory::Yes);
    EXPECT_EQ(child, fs::weakly_canonical(root.path()) / "state" / "tool-output" / "session");
    struct stat info {};
    ASSERT_EQ(::stat(child.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(safeChildDirectory(base, "session", CreateDirectory::Yes), child);

    const fs::path planned = safeChildDirectory(base, "later", CreateDirectory::No);
    EXPECT_FALSE(fs::exists(planned));
}

TEST(SafeChildDirectory, RefusesSymbolicLinksAtTheBaseAndTheChild)
{
    TempDir root;
    fs::create_directories(root.path() / "real");
    fs::create_directory_symlink(root.path() / "real", root.path() / "linked");
    EXPECT_TRUE(refuses(root.path() / "linked", "session"));
    EXPECT_FALSE(fs::exists(root.path() / "real" / "session"));

    fs::create_directories(root.path() / "base");
    fs::create_directory_symlink(root.path() / "real", root.path() / "base" / "session");
    EXPECT_TRUE(refuses(root.path() / "base", "session", CreateDirectory::No));

    // Also a link whose target does not exist (yet): creating the folder
    // would make it at the target.
    fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "base" / "dangling");
    EXPECT_TRUE(refuses(root.path() / "base", "dangling", CreateDirectory::No));
    EXPECT_TRUE(refuses(root.path() / "base", "dangling", CreateDirectory::Yes));
    EXPECT_FALSE(fs::exists(root.path() / "elsewhere"));
    fs::create_directory_symlink(root.path() / "nowhere", root.path() / "dangling-base");
    EXPECT_TRUE(refuses(root.path() / "dangling-base", "session"));
    EXPECT_FALSE(fs::exists(root.path() / "nowhere"));

    // A link above the base is accepted.
    fs::create_directories(root.path() / "real" / "tool-output");
    const fs::path child = safeChildDirectory(root.path() / "linked" / "tool-output", "s", CreateDirectory::Yes);
    EXPECT_EQ(child, fs::weakly_canonical(root.path()) / "real" / "tool-output" / "s");
    EXPECT_TRUE(fs::is_directory(root.path() / "real" / "tool-output" / "s"));
}
