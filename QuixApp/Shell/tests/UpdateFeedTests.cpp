#include "Shell/UpdateFeed.h"

#include "Values/Base64.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

namespace quix::app::shell {
namespace {

// A release key made for the test, and feeds signed with it.
struct ReleaseKey {
    ReleaseKey()
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* made = nullptr;
        EXPECT_EQ(EVP_PKEY_keygen_init(context), 1);
        EXPECT_EQ(EVP_PKEY_keygen(context, &made), 1);
        EVP_PKEY_CTX_free(context);
        key.reset(made);
    }

    std::string publicKeyBase64() const
    {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), raw, &length), 1);
        return base64Encoded(std::string_view(reinterpret_cast<const char*>(raw), length));
    }

    std::string sign(std::string_view message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EXPECT_EQ(EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                      message.size()),
            1);
        return std::string(reinterpret_cast<const char*>(signature), length);
    }

    std::string feed(std::string_view description) const
    {
        return "{\"feed\":\"" + base64Encoded(description) + "\",\"signature\":\"" + base64Encoded(sign(description)) + "\"}";
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key { nullptr, EVP_PKEY_free };
};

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
