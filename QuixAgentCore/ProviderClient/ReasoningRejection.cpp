#include "ProviderClient/ReasoningRejection.h"

#include "Text/Text.h"
#include "Values/AgentError.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cassert>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quix {

namespace {

using Rule = ReasoningRejection::Rule;

constexpr std::array<std::string_view, 7> ruleNames {
    "encryptedContent",
    "organization",
    "undecryptable",
    "thinkingSignature",
    "thoughtSignature",
    "affinity",
    "signedCallID",
};

constexpr std::string_view invalidEncryptedContent = "invalid_encrypted_content";
constexpr std::size_t sentenceLimit = 300;

// The phrases that place the sentence of each rule, tried in this order.
std::vector<std::string_view> anchorPhrases(Rule rule)
{
    switch (rule) {
    case Rule::encryptedContent:
    case Rule::organization:
    case Rule::undecryptable:
        return { "the encrypted content for item", "could not be verified", invalidEncryptedContent };
    case Rule::thinkingSignature:
        return { "signature" };
    case Rule::thoughtSignature:
        return { "corrupted thought signature", "invalid thought signature" };
    case Rule::affinity:
        return { "this error occurs when load balancing", "encrypted_content_affinity" };
    case Rule::signedCallID:
        return { "string too long" };
    }
    return {};
}

bool contains(std::string_view text, std::string_view phrase)
{
    return text.find(phrase) != std::string_view::npos;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, position)) {
        result.append(text.substr(position, found - position));
        result.append(to);
        position = found + from.size();
    }
    result.append(text.substr(position));
    return result;
}

// The thinking-signature pattern, compiled once for the process. "." stops
// at every line terminator (CR, LF, VT, FF, NEL, LS, PS), and case is ignored
// by Unicode's rules.
class ThinkingSignaturePattern {
public:
    ThinkingSignaturePattern()
    {
        constexpr std::string_view source = "invalid .?signature.? in .?thinking.? block";
        std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
            pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
            PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP, &errorCode, &errorOffset, context.get());
        match_ = pcre2_match_context_create(nullptr);
        // The pattern has no nesting and bounded repetition; the limits only
        // guard against a pathological library default.
        pcre2_set_match_limit(match_, 10'000'000);
        pcre2_set_depth_limit(match_, 10'000);
    }
    ~ThinkingSignaturePattern()
    {
        pcre2_match_context_free(match_);
        pcre2_code_free(code_);
    }
    ThinkingSignaturePattern(const ThinkingSignaturePattern&) = delete;
    ThinkingSignaturePattern& operator=(const ThinkingSignaturePattern&) = delete;

    // The byte range of the first match in well-formed UTF-8 text, or none.
    [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> firstMatch(std::string_view text) const
    {
        assert(code_);
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
        if (!data)
            return std::nullopt;
        const int result = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
            data.get(), match_);
        // A limit hit counts as no match: classification never fails.
        if (result < 1)
            return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        return std::make_pair(static_cast<std::size_t>(ovector[0]), static_cast<std::size_t>(ovector[1]));
    }

private:
    pcre2_code* code_ { nullptr };
    pcre2_match_context* match_ { nullptr };
};

const ThinkingSignaturePattern& thinkingSignaturePattern()
{
    static const ThinkingSignaturePattern pattern;
    return pattern;
}

bool isSentenceTerminator(std::string_view cluster)
{
    return cluster == "\"" || cluster == "\n";
}

} // namespace

std::string_view rawValue(ReasoningRejection::Rule rule) noexcept
{
    return ruleNames[static_cast<std::size_t>(rule)];
}

std::optional<ReasoningRejection::Rule> ReasoningRejection::ruleFromRaw(std::string_view raw) noexcept
{
    for (std::size_t i = 0; i < ruleNames.size(); ++i) {
        if (ruleNames[i] == raw)
            return static_cast<Rule>(i);
    }
    return std::nullopt;
}

std::optional<ReasoningRejection> ReasoningRejection::classifyBody(std::string_view body)
{
    std::optional<JSON> parsed;
    try {
        parsed = JSON::parse(body);
    } catch (const AgentError&) {
        // Not JSON: the body is read as plain text below.
    }
    if (parsed)
        return classifyErrorBody(*parsed);
    return classifyMessage(Text::repairedUTF8(body), std::nullopt);
}

std::optional<ReasoningRejection> ReasoningRejection::classifyErrorBody(const JSON& errorBody)
{
    const JSON& nested = JSON::member(JSON::member(errorBody, "response"), "error");
    const JSON& error = JSON::isObject(JSON::member(errorBody, "response")) && !JSON::isNull(nested)
        ? nested
        : JSON::member(errorBody, "error");

    std::optional<std::string> message;
    const std::string* candidates[] = {
        JSON::member(error, "message").stringIfAny(),
        error.stringIfAny(),
        JSON::member(errorBody, "message").stringIfAny(),
    };
    for (const std::string* candidate : candidates) {
        if (candidate && !candidate->empty()) {
            message = *candidate;
            break;
        }
    }

    // Only the one code that names a refusal is passed on; any other code
    // says nothing about replayed reasoning.
    std::optional<std::string> code;
    for (const std::string* candidate : { JSON::member(error, "code").stringIfAny(), JSON::member(errorBody, "code").stringIfAny() }) {
        if (candidate && Text::lowercased(*candidate) == invalidEncryptedContent) {
            code = *candidate;
            break;
        }
    }

    if (!message && !code)
        return std::nullopt;
    return classifyMessage(message.value_or(""), code);
}

std::optional<ReasoningRejection> ReasoningRejection::classifyMessage(std::string_view message,
    const std::optional<std::string>& code)
{
    const std::string unescaped = unescape(Text::repairedUTF8(message));
    const std::string lower = Text::lowercased(unescaped);

    const bool affinity = contains(lower, "encrypted_content_affinity")
        || contains(lower, "this error occurs when load balancing responses api across deployments with different api keys");
    const bool routeChanged = contains(lower, "organization_id did not match the target organization");

    std::optional<Rule> rule;
    if (routeChanged)
        rule = Rule::organization;
    else if (contains(lower, "could not be decrypted or parsed"))
        rule = Rule::undecryptable;
    else if (contains(lower, invalidEncryptedContent) || (contains(lower, "could not be verified") && contains(lower, "encrypted content")))
        rule = Rule::encryptedContent;
    else if (code && Text::lowercased(*code) == invalidEncryptedContent)
        rule = Rule::encryptedContent;
    else if (thinkingSignaturePattern().firstMatch(unescaped))
        rule = Rule::thinkingSignature;
    else if (contains(lower, "corrupted thought signature") || contains(lower, "invalid thought signature"))
        rule = Rule::thoughtSignature;
    else if (affinity)
        rule = Rule::affinity;
    else if (contains(lower, "string too long") && contains(lower, "call_id") && contains(lower, "maximum length 64"))
        rule = Rule::signedCallID;
    if (!rule)
        return std::nullopt;

    ReasoningRejection rejection;
    rejection.rule = *rule;
    rejection.sentence = sentenceIn(unescaped, *rule);
    rejection.routeChanged = routeChanged;
    rejection.affinity = affinity;
    return rejection;
}

std::string ReasoningRejection::unescape(std::string_view text)
{
    // A backslash pair is parked as NUL so that the backslash it leaves is not
    // taken for the start of the next escape.
    std::string current(text);
    for (int pass = 0; pass < 4; ++pass) {
        std::string next = replaceAll(current, "\\\\", std::string_view("\0", 1));
        next = replaceAll(next, "\\n", "\n");
        next = replaceAll(next, "\\\"", "\"");
        next = replaceAll(next, std::string_view("\0", 1), "\\");
        if (next == current)
            return next;
        current = std::move(next);
    }
    return current;
}

std::string ReasoningRejection::sentenceIn(std::string_view message, Rule rule)
{
    // Positions are counted in grapheme clusters: the anchor is found in the
    // lower-cased copy and its character offset applied to the message,
    // whose clusters lowering may have changed in bytes but not in number.
    const std::vector<std::size_t> boundaries = Text::graphemeBoundaries(message);
    const std::size_t clusterCount = boundaries.size() - 1;

    std::optional<std::pair<std::size_t, std::size_t>> anchor;
    if (rule == Rule::thinkingSignature) {
        if (const auto match = thinkingSignaturePattern().firstMatch(message)) {
            // Widened outward to whole clusters.
            const auto first = std::upper_bound(boundaries.begin(), boundaries.end(), match->first) - boundaries.begin() - 1;
            const auto last = std::lower_bound(boundaries.begin(), boundaries.end(), match->second) - boundaries.begin();
            anchor = { static_cast<std::size_t>(first), static_cast<std::size_t>(last) };
        }
    }
    if (!anchor) {
        const std::string lower = Text::lowercased(message);
        for (std::string_view phrase : anchorPhrases(rule)) {
            const std::size_t found = lower.find(phrase);
            if (found == std::string::npos)
                continue;
            const std::size_t offset = Text::graphemeCount(std::string_view(lower).substr(0, found));
            const std::size_t length = Text::graphemeCount(std::string_view(lower).substr(found, phrase.size()));
            if (offset + length > clusterCount)
                return clip(message);
            anchor = { offset, offset + length };
            break;
        }
    }
    if (!anchor)
        return clip(message);

    auto cluster = [&](std::size_t index) {
        return message.substr(boundaries[index], boundaries[index + 1] - boundaries[index]);
    };
    std::size_t first = anchor->first;
    while (first > 0 && !isSentenceTerminator(cluster(first - 1)))
        --first;
    std::size_t last = anchor->second;
    while (last < clusterCount && !isSentenceTerminator(cluster(last)))
        ++last;
    return clip(message.substr(boundaries[first], boundaries[last] - boundaries[first]));
}

std::string ReasoningRejection::clip(std::string_view text)
{
    const std::string_view trimmed = Text::trimmedWhitespace(text);
    if (Text::graphemeCount(trimmed) <= sentenceLimit)
        return std::string(trimmed);
    return std::string(Text::graphemePrefix(trimmed, sentenceLimit - 1)) + "\u2026";
}

} // namespace quix
