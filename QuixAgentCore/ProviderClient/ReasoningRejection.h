#pragma once

// Whether a provider refused a request because of hidden reasoning the host
// replayed from earlier replies: encrypted reasoning made under another key,
// organization or deployment, thinking blocks whose signatures no longer
// verify, corrupted thought signatures, or signed call identifiers the
// provider no longer accepts. Retrying does not help such a failure; the chat
// can only go on when the refused reasoning is left out of later requests, so
// the classification also cuts the provider's sentence to show the user.
//
// Providers word these refusals in free text, often JSON-escaped once or twice
// inside another error, so the message is unescaped first and the rules are
// plain substring tests on one lower-cased copy, tried in a fixed order; only
// the thinking-signature rule is a pattern. Classification is pure and never
// fails: anything unrecognised gives none.

#include "Values/JSON.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix {

struct ReasoningRejection {
    // The first rule that matched, in this order of precedence.
    enum class Rule {
        // Replayed encrypted reasoning is invalid or could not be verified.
        encryptedContent,
        // The encrypted content belongs to another organization.
        organization,
        // The encrypted content could not be decrypted or parsed.
        undecryptable,
        // A thinking block's signature is invalid.
        thinkingSignature,
        // A thought signature is corrupted or invalid.
        thoughtSignature,
        // Encrypted content reached a deployment with another key.
        affinity,
        // A signed call identifier is over the provider's 64-character limit.
        signedCallID,
    };

    Rule rule { Rule::encryptedContent };
    // The provider's sentence to show, at most 300 grapheme clusters.
    std::string sentence;
    // True exactly when the organization rule matched.
    bool routeChanged { false };
    // True when the load-balancing affinity phrases occur anywhere in the
    // message, whatever rule matched.
    bool affinity { false };

    // The three entry points differ by what the caller holds; each gives none
    // when the failure is not a refusal of replayed reasoning.

    // The raw bytes of an error body. A body that parses as JSON is classified
    // as such and only as such; any other body (an empty one included) is read
    // as UTF-8 text, invalid sequences replaced, and classified as a message.
    [[nodiscard]] static std::optional<ReasoningRejection> classifyBody(std::string_view body);

    // A parsed error body: its error's message and an "invalid_encrypted_content"
    // code, looked up the way providers nest them.
    [[nodiscard]] static std::optional<ReasoningRejection> classifyErrorBody(const JSON& errorBody);

    // A message and an optional error code.
    [[nodiscard]] static std::optional<ReasoningRejection> classifyMessage(std::string_view message,
        const std::optional<std::string>& code);

    // Steps of the classification, public so that their rules can be pinned.

    // Undoes up to four levels of JSON escaping of backslashes, line feeds and
    // quotes; stops early once a pass changes nothing.
    [[nodiscard]] static std::string unescape(std::string_view text);

    // The sentence around the rule's anchor in an unescaped message: the text
    // between the nearest quote or line feed on either side of the anchor,
    // clipped; the whole message clipped when no anchor is found.
    [[nodiscard]] static std::string sentenceIn(std::string_view message, Rule rule);

    // Trimmed of white space and line breaks; over 300 grapheme clusters, the
    // first 299 followed by "…".
    [[nodiscard]] static std::string clip(std::string_view text);

    // The rule named by its raw value (the case name), or none.
    [[nodiscard]] static std::optional<Rule> ruleFromRaw(std::string_view raw) noexcept;

    friend bool operator==(const ReasoningRejection&, const ReasoningRejection&) = default;
};

// The raw value of a rule: its case name ("encryptedContent", ...).
[[nodiscard]] std::string_view rawValue(ReasoningRejection::Rule rule) noexcept;

} // namespace quix
