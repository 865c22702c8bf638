#include "Shell/ReleaseIdentity.h"

#include "Platform/Foundation/Places.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quix::app {
namespace {

const char* const feed = "https://updates.example.com/quix/appcast.xml";
const char* const key = "MCowBQYDK2VwAyEAbcdefghijklmnopqrstuvwxyz01";

JSON info(std::optional<JSON> version, std::optional<JSON> build, std::optional<JSON> feedValue, std::optional<JSON> keyValue)
{
    JSON::Object object;
    if (version)
        object.set("CFBundleShortVersionString", *version);
    if (build)
        object.set("CFBundleVersion", *build);
    if (feedValue)
        object.set("QuixUpdateFeedURL", *feedValue);
    if (keyValue)
        object.set("QuixUpdatePublicKey", *keyValue);
    return JSON(std::move(object));
}

TEST(ReleaseIdentity, ChecksFeedThenKeyThenBuild)
{
    const std::string feedError = "The packaged update feed is invalid. Reinstall a signed release.";
    const std::string keyError = "The packaged update signing key is invalid. Reinstall a signed release.";
    const std::string buildError = "The packaged build number is invalid. Reinstall a signed release.";
    struct Case {
        const char* name;
        JSON info;
        const char* version;
        const char* build;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        { "valid", info(JSON("1.4.0"), JSON("1203"), JSON(feed), JSON(key)), "1.4.0", "1203", std::nullopt },
        { "plus sign", info(JSON("1.4.0"), JSON("+7"), JSON(feed), JSON(key)), "1.4.0", "+7", std::nullopt },
        { "no version keys", info(std::nullopt, std::nullopt, JSON(feed), JSON(key)), "Unknown", "Unknown", buildError },
        { "version keys not strings", info(JSON(1.4), JSON(1203), JSON(feed), JSON(key)), "Unknown", "Unknown",
            buildError },
        { "build 0", info(JSON("1"), JSON("0"), JSON(feed), JSON(key)), "1", "0", buildError },
        { "build -3", info(JSON("1"), JSON("-3"), JSON(feed), JSON(key)), "1", "-3", buildError },
        { "build 12a", info(JSON("1"), JSON("12a"), JSON(feed), JSON(key)), "1", "12a", buildError },
        { "empty build", info(JSON("1"), JSON(""), JSON(feed), JSON(key)), "1", "", buildError },
        { "build beyond 64 bits", info(JSON("1"), JSON("99999999999999999999"), JSON(feed), JSON(key)), "1",
            "99999999999999999999", buildError },
        { "feed with a trailing slash", info(JSON("1"), JSON("2"), JSON(std::string(feed) + "/"), JSON(key)), "1", "2",
            feedError },
        { "feed missing", info(JSON("1"), JSON("2"), std::nullopt, JSON(key)), "1", "2", feedError },
        { "key differs", info(JSON("1"), JSON("2"), JSON(feed), JSON("AAAA")), "1", "2", keyError },
        { "feed and key wrong: only the feed", info(JSON("1"), JSON("2"), JSON("https://x"), JSON("y")), "1", "2",
            feedError },
        { "not an object", JSON::makeArray({}), "Unknown", "Unknown", feedError },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = ReleaseIdentity::load(c.info, feed, key);
        EXPECT_EQ(identity.version, c.version);
        EXPECT_EQ(identity.build, c.build);
        EXPECT_EQ(identity.configurationError, c.error);
    }
}

// The bundle information the build writes passes the checks of the release
// settings the same build compiled in.
TEST(ReleaseIdentity, TheBuildsOwnBundleIsValid)
{
    const auto identity = ReleaseIdentity::loadBundle(Places::current());
    EXPECT_EQ(identity.version, "1.0.0");
    EXPECT_EQ(identity.configurationError, std::nullopt);
}

} // namespace
} // namespace quix::app
