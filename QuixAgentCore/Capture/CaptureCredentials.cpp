#include "Capture/CaptureCredentials.h"

#include "Text/Text.h"
#include "Values/Digest.h"

#include <algorithm>
#include <array>

namespace quix {

namespace {

constexpr std::string_view maskText = "********";
constexpr std::string_view omittedHeaderText = "[omitted: header exceeds capture safety limits]";

bool isSchemeCharacter(char c, bool first)
{
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (first)
        return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

// A letter followed by at most 31 letters, digits, "+", "." or "-".
bool isScheme(std::string_view text)
{
    if (text.empty() || text.size() > 32)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isSchemeCharacter(text[i], i == 0))
            return false;
    }
    return true;
}

bool hasControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The JSON string form of a text without its quotes, or none when it needs
// no escaping (the plain bytes already cover it) or cannot be encoded.
std::optional<std::string> escapedForm(const std::string& value)
{
    std::string encoded = JSON::encodedText(JSON(value));
    if (encoded.size() < 2)
        return std::nullopt;
    encoded = encoded.substr(1, encoded.size() - 2);
    if (encoded == value)
        return std::nullopt;
    return encoded;
}

// A query component's text with its %XX escapes decoded (and "+" read as a
// space when asked); a broken escape stays as written.
std::string percentDecodedQueryText(std::string_view text, bool plusIsSpace)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (text[i] == '+' && plusIsSpace) {
            decoded += ' ';
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

} // namespace

CaptureCredentials::CaptureCredentials(const HeaderFields& requestHeaders, const std::set<std::string>& configuredNames)
{
    for (const std::string& name : configuredNames)
        configuredNames_.insert(comparableName(name));
    std::set<std::string> distinct;
    collect(requestHeaders, distinct);
    assign(distinct);
}

CaptureCredentials::CaptureCredentials(const HeaderFields& requestHeaders, const std::set<std::string>& configuredNames,
    std::string_view endpoint, std::string_view apiKey)
{
    for (const std::string& name : configuredNames)
        configuredNames_.insert(comparableName(name));
    std::set<std::string> distinct;
    collect(requestHeaders, distinct);
    // The key and the URL's own secrets count even where no header carries
    // them: a key sent in a query parameter, or a header the profile removed.
    for (std::string& value : sensitiveQueryValues(endpoint))
        distinct.insert(std::move(value));
    if (!apiKey.empty())
        distinct.insert(std::string(apiKey));
    assign(distinct);
}

void CaptureCredentials::collect(const HeaderFields& requestHeaders, std::set<std::string>& distinct) const
{
    for (const auto& [name, value] : requestHeaders) {
        const std::string compared = comparableName(name);
        if (value.empty())
            continue;
        if (!configuredNames_.contains(compared) && isSafeName(compared))
            continue;
        std::string secret = splitAuthorization(name, value).second;
        if (!secret.empty())
            distinct.insert(std::move(secret));
    }
}

void CaptureCredentials::assign(const std::set<std::string>& distinct)
{
    values_.assign(distinct.begin(), distinct.end());
    // Longest first, so that where one secret contains another the longer
    // one is replaced whole.
    std::stable_sort(values_.begin(), values_.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

bool CaptureCredentials::holdsSecret(std::string_view text) const
{
    for (const std::string& value : values_) {
        if (text.find(value) != std::string_view::npos)
            return true;
    }
    if (values_.empty() || Text::isASCII(text))
        return false;
    // A differently normalised copy of a secret counts as the secret.
    const std::string normalized = Text::nfc(text);
    return std::any_of(values_.begin(), values_.end(), [&](const std::string& value) {
        return normalized.find(Text::nfc(value)) != std::string::npos;
    });
}

std::string CaptureCredentials::redactText(std::string_view text) const
{
    return holdsSecret(text) ? fingerprint(text) : std::string(text);
}

JSON CaptureCredentials::redactJSON(const JSON& value, bool maskKeys) const
{
    if (values_.empty())
        return value;
    if (const std::string* text = value.stringIfAny())
        return holdsSecret(*text) ? JSON(fingerprint(*text)) : value;
    if (const JSON::Array* elements = value.arrayIfAny()) {
        JSON::Array result;
        result.reserve(elements->size());
        for (const JSON& element : *elements)
            result.push_back(redactJSON(element, maskKeys));
        return result;
    }
    if (const JSON::Object* members = value.objectIfAny()) {
        JSON::Object result;
        for (const auto& member : *members) {
            std::string key = maskKeys ? redactText(member.key) : member.key;
            result.set(std::move(key), redactJSON(member.value, maskKeys));
        }
        return result;
    }
    return value;
}

std::pair<std::string, JSON> CaptureCredentials::maskRequestHeader(std::string_view name, std::string_view value) const
{
    const std::string lower = Text::lowercased(name);
    const std::string compared = comparableName(name);
    auto [prefix, secret] = splitAuthorization(name, value);
    std::string recorded;
    if (isSafeName(compared) && !configuredNames_.contains(compared) && !isSensitiveHeaderName(compared)
        && !holdsSecret(value)) {
        recorded = std::string(value);
    } else {
        const bool showEnd = compared != "cookie" && compared != "set-cookie";
        recorded = prefix + maskedValue(secret, showEnd);
    }
    return { holdsSecret(lower) ? fingerprint(lower) : lower, JSON(std::move(recorded)) };
}

std::pair<std::string, JSON> CaptureCredentials::maskResponseHeader(std::string_view name, std::string_view value) const
{
    const std::string lower = Text::lowercased(name);
    std::string recorded;
    if (isSensitiveHeaderName(lower) || configuredNames_.contains(comparableName(name)) || holdsSecret(value))
        recorded = maskText;
    else if (value.size() > responseHeaderLimit || hasControlByte(value))
        recorded = omittedHeaderText;
    else
        recorded = std::string(value);
    return { holdsSecret(lower) ? fingerprint(lower) : lower, JSON(std::move(recorded)) };
}

CaptureCredentials::RedactedBody CaptureCredentials::redactRequestBody(std::string_view body) const
{
    struct Match {
        std::size_t start;
        std::size_t end;
        const std::string* replacement;
    };
    struct Needle {
        std::string bytes;
        std::string replacement;
    };
    std::vector<Needle> needles;
    for (const std::string& value : values_) {
        std::string replacement = fingerprint(value);
        if (auto escaped = escapedForm(value))
            needles.push_back({ std::move(*escaped), replacement });
        needles.push_back({ value, std::move(replacement) });
    }

    std::vector<Match> matches;
    for (const Needle& needle : needles) {
        for (std::size_t at = body.find(needle.bytes); at != std::string_view::npos;
             at = body.find(needle.bytes, at + needle.bytes.size())) {
            if (static_cast<std::int64_t>(matches.size()) >= matchLimit)
                return { {}, 0, true };
            matches.push_back({ at, at + needle.bytes.size(), &needle.replacement });
        }
    }
    if (matches.empty())
        return { std::string(body), 0, false };

    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.end - a.start > b.end - b.start;
    });
    RedactedBody result;
    std::size_t cursor = 0;
    for (const Match& match : matches) {
        if (match.start < cursor)
            continue;
        const std::size_t grown = result.bytes.size() + (match.start - cursor) + match.replacement->size();
        if (static_cast<std::int64_t>(grown) > outputLimit)
            return { {}, 0, true };
        result.bytes.append(body.substr(cursor, match.start - cursor));
        result.bytes += *match.replacement;
        cursor = match.end;
        result.replacements += 1;
    }
    if (static_cast<std::int64_t>(result.bytes.size() + (body.size() - cursor)) > outputLimit)
        return { {}, 0, true };
    result.bytes.append(body.substr(cursor));
    return result;
}

std::optional<std::string> CaptureCredentials::maskedForDisplay(std::string_view bytes) const
{
    // The masks keep the length, so only the input itself can be too long.
    if (static_cast<std::int64_t>(bytes.size()) > outputLimit)
        return std::nullopt;
    ResponseMasker masker(*this);
    return masker.feed(bytes, true);
}

std::string CaptureCredentials::fingerprint(std::string_view text)
{
    return "[sha256:" + sha256Hex(text) + "]";
}

const std::set<std::string>& CaptureCredentials::safeHeaderNames()
{
    static const std::set<std::string> names {
        "content-type",
        "content-length",
        "content-encoding",
        "accept",
        "accept-encoding",
        "user-agent",
        "host",
        "connection",
        "anthropic-version",
        "anthropic-beta",
        "openai-version",
        "x-request-id",
        "request-id",
        "retry-after",
        "openai-processing-ms",
        "x-session-id",
        "x-turn-id",
        "session_id",
        "x-client-request-id",
    };
    return names;
}

bool CaptureCredentials::isSensitiveHeaderName(std::string_view name)
{
    const std::string compared = comparableName(name);
    if (compared == "x-litellm-cache-key" || compared == "x-litellm-key-spend")
        return false;
    if (compared == "authorization" || compared == "proxy-authorization" || compared == "cookie"
        || compared == "set-cookie")
        return true;
    // "apikey" is the key's usual spelling without a separator.
    static constexpr std::array<std::string_view, 8> words { "auth", "authorization", "key", "token", "secret",
        "credential", "password", "apikey" };
    const std::string_view pieces = compared;
    std::size_t start = 0;
    while (start <= pieces.size()) {
        const std::size_t dash = std::min(pieces.find('-', start), pieces.size());
        const std::string_view piece = pieces.substr(start, dash - start);
        if (!piece.empty() && std::find(words.begin(), words.end(), piece) != words.end())
            return true;
        start = dash + 1;
    }
    return false;
}

std::vector<std::string> CaptureCredentials::sensitiveQueryValues(std::string_view url)
{
    std::vector<std::string> found;
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos)
        return found;
    std::string_view query = url.substr(question + 1);
    query = query.substr(0, std::min(query.find('#'), query.size()));
    while (!query.empty()) {
        const std::size_t amp = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(std::min(amp + 1, query.size()));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string name = percentDecodedQueryText(pair.substr(0, equals), true);
        const std::string_view raw = pair.substr(equals + 1);
        if (raw.empty() || !isSensitiveHeaderName(name))
            continue;
        found.emplace_back(raw);
        // A gateway reads "+" as a space or as itself; both decoded forms count.
        for (const bool plusIsSpace : { false, true }) {
            std::string decoded = percentDecodedQueryText(raw, plusIsSpace);
            if (!decoded.empty() && std::find(found.begin(), found.end(), decoded) == found.end())
                found.push_back(std::move(decoded));
        }
    }
    return found;
}

std::string CaptureCredentials::comparableName(std::string_view name)
{
    std::string compared = Text::lowercased(name);
    std::replace(compared.begin(), compared.end(), '_', '-');
    return compared;
}

bool CaptureCredentials::isSafeName(const std::string& comparable)
{
    static const std::set<std::string> names = [] {
        std::set<std::string> compared;
        for (const std::string& name : safeHeaderNames())
            compared.insert(comparableName(name));
        return compared;
    }();
    return names.contains(comparable);
}

std::pair<std::string, std::string> CaptureCredentials::splitAuthorization(std::string_view name, std::string_view value)
{
    const std::string compared = comparableName(name);
    if (compared == "authorization" || compared == "proxy-authorization") {
        const std::size_t space = value.find(' ');
        if (space != std::string_view::npos && isScheme(value.substr(0, space)))
            return { std::string(value.substr(0, space + 1)), std::string(value.substr(space + 1)) };
    }
    return { std::string(), std::string(value) };
}

std::string CaptureCredentials::maskedValue(std::string_view secret, bool showEnd)
{
    std::string result(maskText);
    if (!showEnd)
        return result;
    const std::vector<std::size_t> boundaries = Text::graphemeBoundaries(secret);
    // Boundaries hold one more entry than there are characters.
    if (boundaries.size() < 13)
        return result;
    result += secret.substr(boundaries[boundaries.size() - 5]);
    return result;
}

} // namespace quix
