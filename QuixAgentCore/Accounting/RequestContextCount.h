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
// The count itself is an estimate made on the host: the tokens the newest
// comparable reply measured plus the estimate of what came after it, or,
// without such a reply, about four characters per token for everything. A
// reply measured a comparable request only when its usage binding equals the
// new request's; otherwise its figure would count a different prompt.
//
// The count also fixes the output limit the request carries: where the
// profile does not cap the reply itself, the limit is lowered to the room
// the context window leaves, so that a long chat asks for a reply that still
// fits.

#include "Accounting/TokenEstimates.h"
#include "Values/JSON.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct Profile;

struct RequestContextCount {
    // Estimated tokens of the context; absent after a compaction until a
    // reply has measured the compacted context.
    std::optional<std::int64_t> tokens;
    // Estimated input tokens of the next request.
    std::int64_t requestTokens { 0 };
    // The context estimate the count was made from.
    ContextEstimate estimate;
    // "characters" or "last-reply-usage".
    std::string requestMethod { "characters" };
    // The id of the baseline reply.
    std::optional<std::string> lastUsageID;
    // The model the gateway reported for the baseline reply.
    std::optional<std::string> countedModel;
    std::string requestedModel;
    // The request fingerprint of the counted body ("requestFingerprint" in
    // the JSON form); absent when no request body was counted.
    std::optional<std::string> fingerprint;
    // Sentences about how the count was made.
    std::vector<std::string> warnings;
    std::int64_t contextWindow { 0 };
    std::int64_t outputBudget { 0 };
    std::optional<std::int64_t> modelOutputLimit;
    // The output limit the request will carry, fitted to the room left.
    std::optional<std::int64_t> outputCap;
    // The compaction reserve the caller gave.
    std::int64_t reserveTokens { 0 };

    // window / 100, at most 1024 and at least 1.
    [[nodiscard]] std::int64_t safetyMargin() const noexcept;
    // max(0, window − output budget − safety margin).
    [[nodiscard]] std::int64_t inputBudget() const noexcept;
    [[nodiscard]] bool fits() const noexcept { return requestTokens <= inputBudget(); }
    // The share of the window the context fills, in percent; absent when the
    // context is not counted or the window is not positive (a share of
    // nothing is no number).
    [[nodiscard]] std::optional<double> percent() const noexcept;
    // How the context tokens were found, as a sentence for the application.
    [[nodiscard]] std::string source() const;
    // The form sent to the application.
    [[nodiscard]] JSON json() const;
    // The profile the request is sent with: limited to `outputCap` when that
    // differs from what the profile sends. Throws what Profile::withOutputCap
    // throws.
    [[nodiscard]] Profile applyingOutputCap(const Profile& profile) const;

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

// Counts a chat's context and its next request. Nothing here asks the
// gateway or does input or output.
struct RequestContextCounter {
    // The count of `messages` (the chat's context) and of `body` (the provider
    // request when one is built). With `useBaseline` a comparable reply's
    // usage may stand for the messages up to it; without, every message is
    // estimated from its characters. Throws JSON::EncodingError only when a
    // fingerprint cannot be encoded.
    [[nodiscard]] static RequestContextCount count(const std::vector<ChatMessage>& messages, const Profile& profile,
        const std::optional<JSON>& body, bool useBaseline, std::int64_t reserveTokens);

    // The room a reply has beside `requestTokens` in the window, keeping 4096
    // tokens spare: unbounded (the largest integer) without a window, 1 when
    // nothing is left.
    [[nodiscard]] static std::int64_t outputRoom(std::int64_t contextWindow, std::int64_t requestTokens) noexcept;
};

} // namespace quix
