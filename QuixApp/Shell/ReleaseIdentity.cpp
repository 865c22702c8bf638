#include "Shell/ReleaseIdentity.h"

#include "Platform/Foundation/Places.h"

#include "Values/AgentError.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace quix::app {

namespace {

const std::string feedMessage = "The packaged update feed is invalid. Reinstall a signed release.";
const std::string keyMessage = "The packaged update signing key is invalid. Reinstall a signed release.";
const std::string buildMessage = "The packaged build number is invalid. Reinstall a signed release.";

std::optional<std::string> stringAt(const JSON& info, std::string_view key)
{
    if (!JSON::isObject(info))
        return std::nullopt;
    return JSON::stringValue(JSON::member(info, key));
}

// A base-10 integer over the whole text: an optional sign, then digits,
// without overflow; true when it is above 0.
bool isPositiveBuildNumber(std::string_view text)
{
    if (text.empty())
        return false;
    bool isNegative = false;
    if (text.front() == '+' || text.front() == '-') {
        isNegative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    return !isNegative && value > 0;
}

} // namespace

std::string_view ReleaseIdentity::releaseFeedAddress()
{
    return QUIX_APP_UPDATE_FEED_URL;
}

std::string_view ReleaseIdentity::releasePublicKey()
{
    return QUIX_APP_UPDATE_PUBLIC_KEY;
}

ReleaseIdentity ReleaseIdentity::load(const JSON& info)
{
    return load(info, QUIX_APP_UPDATE_FEED_URL, QUIX_APP_UPDATE_PUBLIC_KEY);
}

ReleaseIdentity ReleaseIdentity::load(const JSON& info, std::string_view feedAddress, std::string_view publicKey)
{
    ReleaseIdentity identity;
    identity.version = stringAt(info, versionKey).value_or("Unknown");
    identity.build = stringAt(info, buildKey).value_or("Unknown");
    if (stringAt(info, feedKey) != std::optional<std::string>(std::string(feedAddress))) {
        identity.configurationError = feedMessage;
        return identity;
    }
    if (stringAt(info, publicKeyKey) != std::optional<std::string>(std::string(publicKey))) {
        identity.configurationError = keyMessage;
        return identity;
    }
    if (!isPositiveBuildNumber(identity.build))
        identity.configurationError = buildMessage;
    return identity;
}

ReleaseIdentity ReleaseIdentity::loadBundle(const Places& places)
{
    std::ifstream in(places.bundleInfo(), std::ios::binary);
    std::ostringstream bytes;
    if (in)
        bytes << in.rdbuf();
    JSON info;
    try {
        info = JSON::parse(bytes.str());
    } catch (const AgentError&) {
        // An unreadable bundle dictionary is an empty one: "Unknown" labels,
        // and the feed check reports the broken configuration.
    }
    return load(info);
}

} // namespace quix::app
