#pragma once

// The two fingerprints that tie a reply's usage and a request to their
// inputs.
//
// A reply's usage may serve as the context baseline of a later request only
// when both were made with the same context-relevant settings: the usage
// binding covers the profile without its size limits, the leading
// instructions, the tools and the reasoning and text options of the body, so
// changing a limit keeps the baseline while changing what the model reads
// does not. The request fingerprint covers the whole body and the profile's
// configuration and endpoint: equal fingerprints mean the same request.
//
// FIXME: the context count itself (its token estimates, budget figures and
// warnings) is still to come; these are the parts the request path needs.

#include "Values/JSON.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix {

struct Profile;

struct RequestContextCount {
    // The SHA-256 (lower-case hex) of the canonical encoding of {"profile":
    // the profile's raw object without "maxOutputTokens", "outputCap",
    // "modelOutputLimit" and "contextWindow", "instructions": the body's
    // leading instructions (else ""), "tools", "reasoning", "include", "text":
    // those members of the body (null when missing)}. Throws
    // JSON::EncodingError when that object cannot be encoded.
    [[nodiscard]] static std::string usageBinding(const JSON& body, const Profile& profile);

    // The SHA-256 (lower-case hex) of the canonical encoding of {"request":
    // the body, "configuration": {"profile": the profile's raw object,
    // "endpoint": its endpoint, "version": 1}}. Throws JSON::EncodingError when
    // that object cannot be encoded.
    [[nodiscard]] static std::string requestFingerprint(const JSON& body, const Profile& profile);
    // The same of a body given by its canonical bytes, which are written into
    // the fingerprinted object as they are.
    [[nodiscard]] static std::string encodedRequestFingerprint(std::string_view encodedBody, const Profile& profile);

    // The content of the body's first input item when that item is a
    // "developer" or "system" message whose content is a string.
    [[nodiscard]] static std::optional<std::string> leadingInstructions(const JSON& body);
};

} // namespace quix
