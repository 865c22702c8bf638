#pragma once

// The application's version and build, read from its bundle information
// (share/QuixApp/Info.json, written by the build), with the verdict on the
// bundle's update configuration: the feed address and the signing key the
// updater would use must be the ones this release was built with, and the
// build number a positive integer. A mismatch is carried as a sentence next
// to a usable version and build, so that labels still work; the updater is
// then not created.

#include "Values/JSON.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

class Places;

struct ReleaseIdentity {
    std::string version;
    std::string build;
    std::optional<std::string> configurationError;

    // The information keys read.
    static constexpr std::string_view versionKey = "CFBundleShortVersionString";
    static constexpr std::string_view buildKey = "CFBundleVersion";
    static constexpr std::string_view feedKey = "QuixUpdateFeedURL";
    static constexpr std::string_view publicKeyKey = "QuixUpdatePublicKey";

    // The identity for the information dictionary `info` (an object; any
    // other value counts as an empty one), checked against the built-in feed
    // address and key. Never fails.
    [[nodiscard]] static ReleaseIdentity load(const JSON& info);
    // The same against explicit release settings, for tests.
    [[nodiscard]] static ReleaseIdentity load(const JSON& info, std::string_view feedAddress, std::string_view publicKey);

    // The feed address and signing key this release was built with: what
    // the updater uses once the identity has no configuration error.
    [[nodiscard]] static std::string_view releaseFeedAddress();
    [[nodiscard]] static std::string_view releasePublicKey();

    // The identity of the running application: its bundle information read
    // now. A missing or unreadable file counts as an empty dictionary.
    [[nodiscard]] static ReleaseIdentity loadBundle(const Places& places);
};

} // namespace quix::app
