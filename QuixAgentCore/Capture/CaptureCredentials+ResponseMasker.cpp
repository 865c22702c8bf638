// The streaming masker of response bodies.
//
// The bytes received and not yet released are the held-back `pending` bytes
// followed by the new chunk. Only the bytes before the last `suffixLength` are
// released, because an occurrence that starts there might still be cut off by
// the end of what has arrived; every form of a secret is at most
// suffixLength + 1 bytes long, so an occurrence that starts in the released
// part always lies wholly inside what was received when it is examined. The
// chunk is searched where it lies: only the occurrences that start in the
// held-back bytes are searched in a small joined copy of those bytes and the
// chunk's first suffixLength + 1. The masked copy is made only of the bytes
// released; an occurrence that reaches past them stays in `masks` until its
// last byte goes out.
//
// Two passes find occurrences that start in the releasable part. The plain
// pass searches the secret's bytes (overlapping occurrences count again). The
// escaped pass finds forms written with at least one JSON escape (\n, \/,
// \u0041, a surrogate pair, ...); forms without an escape are the plain
// pass's. Such a form is the secret's first k scalars written plainly, then a
// backslash: it can only start k scalars' bytes before a backslash whose
// preceding bytes are those scalars. So instead of trying every offset the
// pass visits the backslashes and tries only the starts their preceding byte
// allows; each start is tried once, from the first backslash at or after it.

#include "Capture/CaptureCredentials.h"

#include "Text/Text.h"

#include <algorithm>
#include <cstring>


namespace quix {

namespace {

// How often a byte turns up in a streamed reply (English text in JSON
// events), roughly: lower-case letters by their frequency in English, then
// the JSON punctuation and digits; everything else is rare.
int byteFrequency(unsigned char byte)
{
    static constexpr std::string_view lettersByFrequency = "etaoinshrdlcumwfgypbvkjxqz";
    if (byte == ' ')
        return 400;
    if (const std::size_t rank = lettersByFrequency.find(static_cast<char>(byte)); rank != std::string_view::npos)
        return 300 - static_cast<int>(rank) * 10;
    if (byte == '"' || byte == ',' || byte == ':' || byte == '.' || byte == '_' || byte == '{' || byte == '}')
        return 120;
    if (byte >= '0' && byte <= '9')
        return 80;
    if (byte >= 'A' && byte <= 'Z')
        return 30;
    return 10;
}

// The offset of the secret's rarest byte, the first of equals.
std::size_t rarestByte(std::string_view secret)
{
    std::size_t rarest = 0;
    for (std::size_t at = 1; at < secret.size(); ++at) {
        if (byteFrequency(static_cast<unsigned char>(secret[at])) < byteFrequency(static_cast<unsigned char>(secret[rarest])))
            rarest = at;
    }
    return rarest;
}

// The byte after the backslash of the two-byte escape of `value`, or 0.
char shortEscape(char32_t value)
{
    switch (value) {
    case 10:
        return 'n';
    case 13:
        return 'r';
    case 9:
        return 't';
    case 8:
        return 'b';
    case 12:
        return 'f';
    case 34:
        return '"';
    case 47:
        return '/';
    case 92:
        return '\\';
    default:
        return 0;
    }
}

// The scalar at the front of `text` and its length; an ill-formed byte reads
// as U+FFFD of length one, which no escape can equal.
std::pair<char32_t, std::size_t> decodeScalar(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80)
        return { lead, 1 };
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return { 0xFFFD, 1 };
    }
    if (text.size() < length)
        return { 0xFFFD, 1 };
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return { 0xFFFD, 1 };
        value = (value << 6) | (next & 0x3F);
    }
    return { value, length };
}

std::optional<unsigned> hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The code unit of the four hexadecimal digits at `at`, when all four are there.
std::optional<char32_t> hexUnit(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto digit = hexDigit(text[at + i]);
        if (!digit)
            return std::nullopt;
        unit = (unit << 4) | *digit;
    }
    return unit;
}

// The value and length of the escape at `at` (which holds a backslash).
std::optional<std::pair<char32_t, std::size_t>> decodeEscape(std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size())
        return std::nullopt;
    switch (text[at + 1]) {
    case 'n':
        return std::pair<char32_t, std::size_t> { 10, 2 };
    case 'r':
        return std::pair<char32_t, std::size_t> { 13, 2 };
    case 't':
        return std::pair<char32_t, std::size_t> { 9, 2 };
    case 'b':
        return std::pair<char32_t, std::size_t> { 8, 2 };
    case 'f':
        return std::pair<char32_t, std::size_t> { 12, 2 };
    case '"':
        return std::pair<char32_t, std::size_t> { 34, 2 };
    case '/':
        return std::pair<char32_t, std::size_t> { 47, 2 };
    case '\\':
        return std::pair<char32_t, std::size_t> { 92, 2 };
    case 'u':
        break;
    default:
        return std::nullopt;
    }
    const auto unit = hexUnit(text, at + 2);
    if (!unit)
        return std::nullopt;
    if (*unit >= 0xDC00 && *unit <= 0xDFFF)
        return std::nullopt;
    if (*unit < 0xD800 || *unit > 0xDBFF)
        return std::pair<char32_t, std::size_t> { *unit, 6 };
    if (at + 7 >= text.size() || text[at + 6] != '\\' || text[at + 7] != 'u')
        return std::nullopt;
    const auto low = hexUnit(text, at + 8);
    if (!low || *low < 0xDC00 || *low > 0xDFFF)
        return std::nullopt;
    return std::pair<char32_t, std::size_t> { 0x10000 + (*unit - 0xD800) * 1024 + (*low - 0xDC00), 12 };
}

} // namespace

CaptureCredentials::ResponseMasker::ResponseMasker(const CaptureCredentials& credentials)
{
    std::size_t longest = 0;
    for (const std::string& value : credentials.values()) {
        if (value.empty())
            continue;
        Pattern pattern;
        pattern.literal = value;
        for (std::size_t at = 0; at < value.size();) {
            const auto [scalar, length] = decodeScalar(std::string_view(value).substr(at));
            pattern.scalars.push_back({ scalar, value.substr(at, length) });
            at += length;
        }
        for (std::size_t end = 0; const Scalar& scalar : pattern.scalars) {
            end += scalar.bytes.size();
            if (end < value.size())
                pattern.prefixEnds[static_cast<unsigned char>(value[end - 1])].push_back(static_cast<std::uint32_t>(end));
        }
        pattern.anchor = rarestByte(value);
        pattern.firstEscape = shortEscape(pattern.scalars.front().value);
        const char32_t first = pattern.scalars.front().value;
        pattern.firstUnit = first >= 0x10000 ? 0xD800 + ((first - 0x10000) >> 10) : first;
        firstUnits_.push_back(pattern.firstUnit);
        if (pattern.firstEscape != 0)
            firstEscapes_[static_cast<unsigned char>(pattern.firstEscape)] = true;
        for (std::size_t byte = 0; byte < 256; ++byte)
            prefixEndBytes_[byte] = prefixEndBytes_[byte] || !pattern.prefixEnds[byte].empty();
        pattern.maximumBytes = 6 * static_cast<std::int64_t>(Text::utf16Length(value));
        longest = std::max(longest, static_cast<std::size_t>(pattern.maximumBytes));
        patterns_.push_back(std::move(pattern));
    }
    suffixLength_ = longest > 0 ? longest - 1 : 0;
}

std::string CaptureCredentials::ResponseMasker::feed(std::string_view chunk, bool final)
{
    if (patterns_.empty())
        return std::string(chunk);
    const std::size_t held = pending_.size();
    const std::size_t received = held + chunk.size();
    const std::size_t releasable = final ? received : (received > suffixLength_ ? received - suffixLength_ : 0);
    if (releasable < 1) {
        pending_.append(chunk);
        return {};
    }

    if (held > 0) {
        std::string joined = pending_;
        joined.append(chunk.substr(0, std::min(chunk.size(), suffixLength_ + 1)));
        scan(joined, std::min(releasable, held), offset_);
    }
    if (releasable > held)
        scan(chunk, releasable - held, offset_ + held);

    std::string released;
    released.reserve(releasable);
    released.append(pending_, 0, std::min(releasable, held));
    if (releasable > held)
        released.append(chunk.substr(0, releasable - held));
    const std::uint64_t releasedEnd = offset_ + releasable;
    std::vector<Range> carried;
    for (const Range& range : masks_) {
        const std::uint64_t end = std::min(range.end, releasedEnd);
        if (range.start < end)
            std::memset(released.data() + (range.start - offset_), '*', static_cast<std::size_t>(end - range.start));
        if (range.end > releasedEnd)
            carried.push_back({ std::max(range.start, releasedEnd), range.end });
    }
    masks_ = std::move(carried);

    if (releasable >= held) {
        pending_.assign(chunk.substr(releasable - held));
    } else {
        pending_.erase(0, releasable);
        pending_.append(chunk);
    }
    offset_ = releasedEnd;
    return released;
}

void CaptureCredentials::ResponseMasker::scan(std::string_view text, std::size_t limit, std::uint64_t base)
{
    for (const Pattern& pattern : patterns_)
        plainPass(pattern, text, limit, base);
    escapedPass(text, limit, base);
}

void CaptureCredentials::ResponseMasker::plainPass(const Pattern& pattern, std::string_view text, std::size_t limit,
    std::uint64_t base)
{
    const std::string& literal = pattern.literal;
    if (text.size() < literal.size())
        return;
    // Starts past this one leave too few bytes for the secret.
    const std::size_t starts = std::min(limit, text.size() - literal.size() + 1);
    // Every occurrence has the anchor byte at the same place: memchr finds
    // the (rare) anchors, and only those places are compared.
    const char* const data = text.data();
    const std::size_t anchor = pattern.anchor;
    const char anchorByte = literal[anchor];
    for (std::size_t from = 0; from < starts;) {
        const void* found = std::memchr(data + from + anchor, anchorByte, starts - from);
        if (!found)
            return;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data) - anchor;
        if (std::memcmp(data + at, literal.data(), literal.size()) == 0) {
            mask(base + at, base + at + literal.size());
            replacements_ += 1;
        }
        from = at + 1;
    }
}

namespace {

// The offsets of every backslash of `text`, in order. glibc's memchr reads
// the widest vectors the processor has.
void findBackslashes(std::string_view text, std::vector<std::size_t>& found)
{
    found.clear();
    const char* const data = text.data();
    for (std::size_t at = 0; at < text.size();) {
        const void* next = std::memchr(data + at, '\\', text.size() - at);
        if (!next)
            return;
        at = static_cast<std::size_t>(static_cast<const char*>(next) - data);
        found.push_back(at);
        at += 1;
    }
}

} // namespace

void CaptureCredentials::ResponseMasker::escapedPass(std::string_view text, std::size_t limit, std::uint64_t base)
{
    // Offsets of candidate starts are tried once each: from the first
    // backslash at or after them, so never from before the previous one.
    std::vector<std::size_t>& backslashes = candidates_;
    findBackslashes(text.substr(0, std::min(text.size(), limit + suffixLength_)), backslashes);
    std::size_t floor = 0;
    std::vector<std::size_t> starts;
    for (const std::size_t backslash : backslashes) {
        const std::size_t lowest = floor;
        floor = backslash + 1;
        // What follows the backslash: an escape that may open a secret.
        const char next = backslash + 1 < text.size() ? text[backslash + 1] : 0;
        // A "\\u" escape opens a secret only with the code unit its first
        // scalar starts with.
        const std::optional<char32_t> unit = next == 'u' ? hexUnit(text, backslash + 2) : std::nullopt;
        const bool opens = backslash < limit
            && ((unit && std::find(firstUnits_.begin(), firstUnits_.end(), *unit) != firstUnits_.end())
                || (next != 0 && firstEscapes_[static_cast<unsigned char>(next)]));
        const bool follows = backslash > 0 && prefixEndBytes_[static_cast<unsigned char>(text[backslash - 1])];
        // Most backslashes neither open a secret nor follow a piece of one.
        if (!opens && !follows)
            continue;
        for (const Pattern& pattern : patterns_) {
            starts.clear();
            if (opens && ((unit && *unit == pattern.firstUnit) || (next != 0 && next == pattern.firstEscape)))
                starts.push_back(backslash);
            if (backslash > 0) {
                for (const std::uint32_t length : pattern.prefixEnds[static_cast<unsigned char>(text[backslash - 1])]) {
                    if (length > backslash || backslash - length < lowest || backslash - length >= limit)
                        continue;
                    if (text[backslash - length] == pattern.literal.front()
                        && std::memcmp(text.data() + backslash - length, pattern.literal.data(), length) == 0)
                        starts.push_back(backslash - length);
                }
            }
            for (const std::size_t start : starts) {
                if (const auto end = escapedMatch(pattern, text, start)) {
                    mask(base + start, base + *end);
                    replacements_ += 1;
                }
            }
        }
    }
}

std::optional<std::size_t> CaptureCredentials::ResponseMasker::escapedMatch(const Pattern& pattern,
    std::string_view text, std::size_t start)
{
    if (text[start] != '\\' && text[start] != pattern.literal[0])
        return std::nullopt;
    std::size_t position = start;
    bool escaped = false;
    for (const Scalar& scalar : pattern.scalars) {
        if (position >= text.size())
            return std::nullopt;
        if (text[position] != '\\') {
            if (text.substr(position, scalar.bytes.size()) != scalar.bytes)
                return std::nullopt;
            position += scalar.bytes.size();
            continue;
        }
        const auto escape = decodeEscape(text, position);
        if (!escape || escape->first != scalar.value)
            return std::nullopt;
        position += escape->second;
        escaped = true;
    }
    if (!escaped)
        return std::nullopt;
    return position;
}

void CaptureCredentials::ResponseMasker::mask(std::uint64_t start, std::uint64_t end)
{
    // Occurrences arrive roughly in order: one that touches the last range
    // widens it instead of adding another.
    if (!masks_.empty() && start <= masks_.back().end && end >= masks_.back().start) {
        masks_.back().start = std::min(masks_.back().start, start);
        masks_.back().end = std::max(masks_.back().end, end);
        return;
    }
    masks_.push_back({ start, end });
}

} // namespace quix
