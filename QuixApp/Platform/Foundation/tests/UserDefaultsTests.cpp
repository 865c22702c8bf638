#include "Platform/Foundation/UserDefaults.h"

#include "QuixTestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quix::app {
namespace {

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

unsigned mode(const std::filesystem::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(UserDefaults, ValuesSurviveANewInstance)
{
    test::TempDir dir;
    const auto file = dir.path() / "config" / "com.corvane.QuixApp" / "UserDefaults.json";
    {
        NotificationCenter center;
        UserDefaults defaults(file, center);
        defaults.set("sidebarWidth", JSON(260.5));
        defaults.set("main", JSON("{{0, 0}, {800, 600}}"));
        defaults.set("showHidden", JSON(true));
        defaults.set("gone", JSON(1));
        defaults.removeObject("gone");
        EXPECT_TRUE(defaults.synchronize());
    }
    NotificationCenter center;
    UserDefaults reread(file, center);
    EXPECT_EQ(reread.number("sidebarWidth"), 260.5);
    EXPECT_EQ(reread.string("main"), "{{0, 0}, {800, 600}}");
    EXPECT_TRUE(reread.boolValue("showHidden"));
    EXPECT_FALSE(reread.object("gone").has_value());
    EXPECT_EQ(contents(file), R"({"main":"{{0, 0}, {800, 600}}","showHidden":true,"sidebarWidth":260.5})");
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(file.parent_path()), 0700u);
}

TEST(UserDefaults, WritesReplaceTheFileWholeAndLeaveNoTemporaryFiles)
{
    test::TempDir dir;
    const auto file = dir.path() / "UserDefaults.json";
    NotificationCenter center;
    UserDefaults defaults(file, center);
    defaults.set("a", JSON(1));
    ASSERT_TRUE(defaults.synchronize());
    struct stat before {};
    ::stat(file.c_str(), &before);
    defaults.set("b", JSON(2));
    ASSERT_TRUE(defaults.synchronize());
    struct stat after {};
    ::stat(file.c_str(), &after);
    // A new file took the old one's name: a reader never sees a partial write.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(contents(file), R"({"a":1,"b":2})");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string> { "UserDefaults.json" }));
}

TEST(UserDefaults, ChangesPostANoticeNamingTheKey)
{
    test::TempDir dir;
    NotificationCenter center;
    UserDefaults defaults(dir.path() / "UserDefaults.json", center);
    std::vector<std::string> keys;
    auto token = center.addObserver(std::string(UserDefaults::didChangeNotification), &defaults,
        [&](const Notification& n) { keys.push_back(*JSON::stringValue(JSON::member(n.userInfo, "key"))); });
    defaults.set("tabHost", JSON::makeObject({ { "tabs", JSON::makeArray({}) } }));
    defaults.removeObject("tabHost");
    EXPECT_EQ(keys, (std::vector<std::string> { "tabHost", "tabHost" }));
}

TEST(UserDefaults, RegisteredDefaultsAnswerButAreNotWritten)
{
    test::TempDir dir;
    const auto file = dir.path() / "UserDefaults.json";
    NotificationCenter center;
    UserDefaults defaults(file, center);
    defaults.registerDefaults(JSON::Object { { "animations", JSON(true) }, { "width", JSON(300) } });
    defaults.set("width", JSON(320));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(defaults.boolValue("animations"));
    EXPECT_EQ(defaults.number("width"), 320);
    EXPECT_EQ(contents(file), R"({"width":320})");
}

TEST(UserDefaults, AMalformedOrForeignFileStartsEmptyAndIsReplaced)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "not JSON", "{\"a\":" },
        { "not an object", "[1,2]" },
        { "empty", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir.write("UserDefaults.json", c.bytes);
        NotificationCenter center;
        UserDefaults defaults(file, center);
        EXPECT_FALSE(defaults.object("a").has_value());
        defaults.set("a", JSON(1));
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(contents(file), R"({"a":1})");
    }
}

TEST(UserDefaults, AFailedWriteIsReportedBySynchronize)
{
    test::TempDir dir;
    // The folder that should hold the file is a file.
    const auto blocker = dir.write("blocker", "");
    NotificationCenter center;
    UserDefaults defaults(blocker / "UserDefaults.json", center);
    defaults.set("a", JSON(1));
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(defaults.number("a"), 1);
}

} // namespace
} // namespace quix::app
