// The streaming masker of response bodies.
//
// Each call appends the chunk to two buffers: `pending` as received and
// `masked`, the same bytes with the occurrences found so far overwritten.
// Only the bytes before the last `suffixLength` are released, because an
// occurrence that starts there might still be cut off by the end of what has
// arrived; every form of a secret is at most suffixLength + 1 bytes long, so
// an occurrence that starts in the released part always lies wholly inside
// the buffers when it is examined.
//
// Two passes find occurrences that start in the releasable part. The plain
// pass searches the secret's bytes (overlapping occurrences count again). The
// escaped pass, run only when a backslash was received at all, tries every
// start offset for a form of the secret written with at least one JSON escape
// (\n, \/, \u0041, a surrogate pair, ...); forms without an escape are the
// plain pass's.

#include "Capture/CaptureCredentials.h"

#include "Text/Text.h"

#include <algorithm>

namespace quix {

namespace {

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
    pending_.append(chunk);
    masked_.append(chunk);
    const std::size_t releasable
        = final ? pending_.size() : (pending_.size() > suffixLength_ ? pending_.size() - suffixLength_ : 0);
    if (releasable < 1)
        return {};

    for (const Pattern& pattern : patterns_)
        plainPass(pattern, releasable);
    if (pending_.find('\\') != std::string::npos) {
        for (const Pattern& pattern : patterns_) {
            for (std::size_t start = 0; start < releasable; ++start) {
                if (const auto end = escapedMatch(pattern, start)) {
                    mask(start, *end);
                    replacements_ += 1;
                }
            }
        }
    }

    std::string released = masked_.substr(0, releasable);
    pending_.erase(0, releasable);
    masked_.erase(0, releasable);
    return released;
}

void CaptureCredentials::ResponseMasker::plainPass(const Pattern& pattern, std::size_t releasable)
{
    for (std::size_t at = pending_.find(pattern.literal); at != std::string::npos && at < releasable;
         at = pending_.find(pattern.literal, at + 1)) {
        mask(at, at + pattern.literal.size());
        replacements_ += 1;
    }
}

std::optional<std::size_t> CaptureCredentials::ResponseMasker::escapedMatch(const Pattern& pattern,
    std::size_t start) const
{
    const std::string_view text = pending_;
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

void CaptureCredentials::ResponseMasker::mask(std::size_t start, std::size_t end)
{
    std::fill(masked_.begin() + static_cast<std::ptrdiff_t>(start), masked_.begin() + static_cast<std::ptrdiff_t>(end),
        '*');
}

} // namespace quix
