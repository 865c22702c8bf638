#include "Shell/UpdateFeed.h"
#include "Shell/tests/ReleaseKey.h"

#include "Values/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quix::app::shell {
namespace {

using test::ReleaseKey;

const std::string description = R"({"version":"1.4.0","build":"57","url":"https://updates.example/QuixApp-1.4.0.tar.gz",)"
                                R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","length":1234,)"
                                R"("notes":"Faster."})";

TEST(UpdateFeed, ASignedFeedIsRead)
{
    const ReleaseKey release;
    const UpdateItem item = verifiedUpdateItem(release.feed(description), release.publicKeyBase64());
    EXPECT_EQ(item.version, "1.4.0");
    EXPECT_EQ(item.build, "57");
    EXPECT_EQ(item.url, "https://updates.example/QuixApp-1.4.0.tar.gz");
    EXPECT_EQ(item.length, 1234);
    EXPECT_EQ(item.notes, "Faster.");
    EXPECT_TRUE(isNewerBuild(item, "56"));
    EXPECT_FALSE(isNewerBuild(item, "57"));
    EXPECT_FALSE(isNewerBuild(item, "1.0"));
}

TEST(UpdateFeed, UntrustedOrUnreadableFeedsAreRefused)
{
    const ReleaseKey release;
    const ReleaseKey stranger;
    std::string tampered = release.feed(description);
    // The same signature over other bytes.
    const std::string otherDescription = std::string(description).replace(description.find("57"), 2, "99");
    const std::string swapped = "{\"feed\":\"" + base64Encoded(otherDescription) + "\",\"signature\":\""
        + base64Encoded(release.sign(description)) + "\"}";
    struct Case {
        const char* name;
        std::string document;
        std::string key;
        const char* message;
    };
    const char* untrusted = "The update feed is not signed by this release's key; nothing was downloaded.";
    const char* unreadable = "The update feed could not be read.";
    const Case cases[] = {
        { "signed by another key", stranger.feed(description), release.publicKeyBase64(), untrusted },
        { "signature of other bytes", swapped, release.publicKeyBase64(), untrusted },
        { "the placeholder key of development builds", release.feed(description),
            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", untrusted },
        { "a key that is no key", release.feed(description), "not base64!", untrusted },
        { "no signature", "{\"feed\":\"" + base64Encoded(description) + "\"}", release.publicKeyBase64(), unreadable },
        { "not JSON", "<rss/>", release.publicKeyBase64(), unreadable },
        { "signed but not a release", release.feed("{\"version\":\"1\"}"), release.publicKeyBase64(), unreadable },
        { "signed but over plain http",
            release.feed(std::string(description).replace(description.find("https"), 5, "http")),
            release.publicKeyBase64(), unreadable },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            static_cast<void>(verifiedUpdateItem(c.document, c.key));
            ADD_FAILURE() << "accepted";
        } catch (const UpdateFeedError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace quix::app::shell
