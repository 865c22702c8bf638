#pragma once

// The update feed: what the newest release is and where its package lies,
// signed by the release key so that nothing unsigned is ever downloaded.
//
// The feed document is a JSON object of two members: "feed", the base64 of
// the release description's exact bytes, and "signature", the base64 of the
// Ed25519 signature of those bytes by the release key. The signature is
// checked over the bytes as they came, before they are read as JSON, so no
// parser sees text the release key did not sign. The release description:
//   {"version": "1.4.0", "build": "57", "url": "https://…", "sha256": "…",
//    "length": 12345678, "notes": "…"}
// with "notes" optional.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quix::app::shell {

struct UpdateItem {
    std::string version;
    std::string build;
    std::string url;
    std::string sha256; // lowercase hex of the package's digest
    std::int64_t length { 0 };
    std::optional<std::string> notes;
    bool operator==(const UpdateItem&) const = default;
};

// A feed that cannot be trusted or read; what() is the sentence for the user.
class UpdateFeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The release described by `document`, after checking its signature with
// `publicKeyBase64` (32 bytes of Ed25519 key, base64). Throws UpdateFeedError.
[[nodiscard]] UpdateItem verifiedUpdateItem(std::string_view document, std::string_view publicKeyBase64);

// True when `item` is newer than the running build (build numbers compare as
// integers; a build that is no number is never newer).
[[nodiscard]] bool isNewerBuild(const UpdateItem& item, std::string_view currentBuild);

} // namespace quix::app::shell
