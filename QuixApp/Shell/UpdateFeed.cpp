#include "Shell/UpdateFeed.h"

#include "Values/Base64.h"
#include "Values/JSON.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>

namespace quix::app::shell {

namespace {

constexpr const char* untrusted = "The update feed is not signed by this release's key; nothing was downloaded.";
constexpr const char* unreadable = "The update feed could not be read.";

bool signatureHolds(std::string_view message, std::string_view signature, std::string_view publicKey)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
            reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
        EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
               reinterpret_cast<const unsigned char*>(message.data()), message.size())
        == 1;
}

std::string requiredString(const JSON& object, std::string_view key)
{
    const std::string* value = JSON::member(object, key).stringIfAny();
    if (!value || value->empty())
        throw UpdateFeedError(unreadable);
    return *value;
}

bool isLowercaseHex(std::string_view text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

UpdateItem verifiedUpdateItem(std::string_view document, std::string_view publicKeyBase64)
{
    JSON envelope;
    try {
        envelope = JSON::parse(document);
    } catch (const std::exception&) {
        throw UpdateFeedError(unreadable);
    }
    const std::string* feedText = JSON::member(envelope, "feed").stringIfAny();
    const std::string* signatureText = JSON::member(envelope, "signature").stringIfAny();
    if (!feedText || !signatureText)
        throw UpdateFeedError(unreadable);
    const auto feed = base64Decoded(*feedText);
    const auto signature = base64Decoded(*signatureText);
    const auto key = base64Decoded(publicKeyBase64);
    if (!feed || !signature || !key || !signatureHolds(*feed, *signature, *key))
        throw UpdateFeedError(untrusted);

    JSON description;
    try {
        description = JSON::parse(*feed);
    } catch (const std::exception&) {
        throw UpdateFeedError(unreadable);
    }
    UpdateItem item;
    item.version = requiredString(description, "version");
    item.build = requiredString(description, "build");
    item.url = requiredString(description, "url");
    item.sha256 = requiredString(description, "sha256");
    const auto length = JSON::nonNegativeInteger(JSON::member(description, "length"));
    if (!length || *length == 0 || item.sha256.size() != 64 || !isLowercaseHex(item.sha256)
        || !item.url.starts_with("https://"))
        throw UpdateFeedError(unreadable);
    item.length = *length;
    if (const std::string* notes = JSON::member(description, "notes").stringIfAny())
        item.notes = *notes;
    return item;
}

bool isNewerBuild(const UpdateItem& item, std::string_view currentBuild)
{
    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return std::nullopt;
        return value;
    };
    const auto offered = number(item.build);
    const auto current = number(currentBuild);
    return offered && current && *offered > *current;
}

} // namespace quix::app::shell
