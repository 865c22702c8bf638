#include "Text/Text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>

// Most text the host handles is ASCII (protocol keys, identifiers, code), and
// the JSON parser checks every string it reads. So the byte-level questions
// (is it ASCII, is it well-formed, where are the character boundaries) are
// answered here by hand, eight bytes at a time across ASCII runs, and ICU is
// reached only for what needs Unicode's tables: normalization and grapheme
// clusters. When both texts of a comparison are ASCII, ICU is never touched.

namespace quix::Text {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

const unsigned char* bytesOf(std::string_view text) noexcept
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::uint64_t load64(const unsigned char* p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

bool isContinuation(unsigned char byte) noexcept
{
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence a lead byte starts, read leniently: measuring
// functions assume valid input and only must not run past the end.
std::size_t sequenceLength(unsigned char lead) noexcept
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

// The byte offset of a UTF-16 offset, clamped to the end. An offset between the
// two halves of a surrogate pair rounds down to the start of its character, or
// up to its end.
enum class Round { Down, Up };

std::size_t byteOffsetRounded(std::string_view text, std::size_t utf16Offset, Round round) noexcept
{
    const auto* bytes = bytesOf(text);
    std::size_t index = 0;
    std::size_t units = 0;
    while (units < utf16Offset && index < text.size()) {
        const std::size_t length = sequenceLength(bytes[index]);
        const std::size_t next = std::min(index + length, text.size());
        units += length == 4 ? 2 : 1;
        if (units > utf16Offset)
            return round == Round::Down ? index : next;
        index = next;
    }
    return index;
}

// Normalization ----------------------------------------------------------------

// The NFC normalizer is a process-wide singleton owned by ICU. It fails only
// when ICU's data is missing from the installation; comparisons then fall back
// to bytes, which never equates two different texts.
const icu::Normalizer2* nfcNormalizer() noexcept
{
    static const icu::Normalizer2* const normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return normalizer;
}

// The NFC form of a valid, non-ASCII text, or nothing when the text is already
// in NFC (or cannot be normalized), so the caller keeps using the original bytes.
std::optional<std::string> normalizedIfChanged(std::string_view text)
{
    const icu::Normalizer2* normalizer = nfcNormalizer();
    if (!normalizer || text.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer->isNormalizedUTF8(piece, status) || U_FAILURE(status))
        return std::nullopt;
    std::string result;
    result.reserve(text.size() + text.size() / 4);
    icu::StringByteSink<std::string> sink(&result);
    normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return result;
}

// Grapheme clusters ------------------------------------------------------------

// In ASCII the only cluster longer than one byte is CR LF.
std::size_t asciiGraphemeCount(std::string_view text) noexcept
{
    std::size_t count = text.size();
    for (std::size_t index = 1; index < text.size(); ++index) {
        if (text[index] == '\n' && text[index - 1] == '\r')
            --count;
    }
    return count;
}

std::size_t asciiGraphemePrefixLength(std::string_view text, std::size_t count) noexcept
{
    std::size_t index = 0;
    for (; count > 0 && index < text.size(); --count)
        index += (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') ? 2 : 1;
    return index;
}

// Used only when ICU cannot provide a break iterator: code points are the
// nearest honest answer.
std::size_t codePointPrefixLength(std::string_view text, std::size_t count) noexcept
{
    std::size_t index = 0;
    for (; count > 0 && index < text.size(); --count)
        index = std::min(index + sequenceLength(bytesOf(text)[index]), text.size());
    return index;
}

std::size_t codePointCount(std::string_view text) noexcept
{
    std::size_t count = 0;
    for (unsigned char byte : text)
        count += isContinuation(byte) ? 0 : 1;
    return count;
}

// Creating a break iterator loads and compiles rule data, which costs far more
// than iterating a short text, so each thread keeps one and reuses it.
icu::BreakIterator* characterBreakIterator()
{
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            created.reset();
        return created;
    }();
    return iterator.get();
}

// A UText over UTF-8 bytes in place: the break iterator reads the caller's
// storage directly and reports boundaries as byte offsets.
class UTF8Text {
public:
    explicit UTF8Text(std::string_view text) noexcept
    {
        utext_openUTF8(&text_, text.data(), static_cast<std::int64_t>(text.size()), &status_);
    }
    ~UTF8Text() { utext_close(&text_); }
    UTF8Text(const UTF8Text&) = delete;
    UTF8Text& operator=(const UTF8Text&) = delete;

    [[nodiscard]] UText* get() noexcept { return U_SUCCESS(status_) ? &text_ : nullptr; }

private:
    UText text_ = UTEXT_INITIALIZER;
    UErrorCode status_ { U_ZERO_ERROR };
};

// A character break iterator set on the text, or null when ICU cannot provide
// one (or the text is beyond the iterator's 32-bit offsets).
icu::BreakIterator* breaksOver(UTF8Text& utext, std::size_t size)
{
    if (size > static_cast<std::size_t>(INT32_MAX) || !utext.get())
        return nullptr;
    icu::BreakIterator* iterator = characterBreakIterator();
    if (!iterator)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    iterator->setText(utext.get(), status);
    return U_SUCCESS(status) ? iterator : nullptr;
}

bool isDecimalCharacter(char c) noexcept
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

} // namespace

// Byte-level checks ------------------------------------------------------------

bool isASCII(std::string_view text) noexcept
{
    const auto* bytes = bytesOf(text);
    const std::size_t size = text.size();
    std::size_t index = 0;
    for (; index + 16 <= size; index += 16) {
        if ((load64(bytes + index) | load64(bytes + index + 8)) & kHighBits)
            return false;
    }
    if (index + 8 <= size) {
        if (load64(bytes + index) & kHighBits)
            return false;
        index += 8;
    }
    for (; index < size; ++index) {
        if (bytes[index] & 0x80)
            return false;
    }
    return true;
}

bool isValidUTF8(std::string_view text) noexcept
{
    const auto* p = bytesOf(text);
    const auto* const end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            while (end - p >= 8 && (load64(p) & kHighBits) == 0)
                p += 8;
            while (p < end && *p < 0x80)
                ++p;
            continue;
        }
        // The ranges of well-formed sequences: the second byte's range is
        // narrowed after E0 (overlongs), ED (surrogates), F0 (overlongs) and
        // F4 (above U+10FFFF); C0, C1 and F5 to FF never start one.
        const unsigned char lead = *p;
        const std::ptrdiff_t left = end - p;
        if (lead < 0xC2)
            return false;
        if (lead < 0xE0) {
            if (left < 2 || !isContinuation(p[1]))
                return false;
            p += 2;
            continue;
        }
        if (lead < 0xF0) {
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            if (left < 3 || p[1] < low || p[1] > high || !isContinuation(p[2]))
                return false;
            p += 3;
            continue;
        }
        if (lead < 0xF5) {
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || p[1] < low || p[1] > high || !isContinuation(p[2]) || !isContinuation(p[3]))
                return false;
            p += 4;
            continue;
        }
        return false;
    }
    return true;
}

// Canonical equivalence --------------------------------------------------------

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const bool aIsASCII = isASCII(a);
    const bool bIsASCII = isASCII(b);
    if (aIsASCII && bIsASCII)
        return false;
    if ((!aIsASCII && !isValidUTF8(a)) || (!bIsASCII && !isValidUTF8(b)))
        return false;
    // ASCII is always in NFC, but a non-ASCII text may still normalize to ASCII
    // (KELVIN SIGN is "K"), so only the ASCII side skips normalization. Two texts
    // already in NFC are equivalent only when their bytes are equal, and those
    // were just found to differ.
    const std::optional<std::string> aNFC = aIsASCII ? std::nullopt : normalizedIfChanged(a);
    const std::optional<std::string> bNFC = bIsASCII ? std::nullopt : normalizedIfChanged(b);
    if (!aNFC && !bNFC)
        return false;
    return (aNFC ? std::string_view(*aNFC) : a) == (bNFC ? std::string_view(*bNFC) : b);
}

std::string nfc(std::string_view text)
{
    if (isASCII(text) || !isValidUTF8(text))
        return std::string(text);
    std::optional<std::string> normalized = normalizedIfChanged(text);
    return normalized ? std::move(*normalized) : std::string(text);
}

// UTF-16 offsets ---------------------------------------------------------------

std::size_t utf16Length(std::string_view text) noexcept
{
    // Every character is one unit except those of four bytes, which are a
    // surrogate pair: count lead bytes, and four-byte leads twice.
    std::size_t units = 0;
    for (unsigned char byte : text)
        units += static_cast<std::size_t>(!isContinuation(byte)) + static_cast<std::size_t>(byte >= 0xF0);
    return units;
}

std::optional<std::size_t> utf8Offset(std::string_view text, std::size_t utf16Offset) noexcept
{
    const auto* bytes = bytesOf(text);
    std::size_t index = 0;
    std::size_t units = 0;
    while (units < utf16Offset) {
        if (index >= text.size())
            return std::nullopt;
        const std::size_t length = sequenceLength(bytes[index]);
        units += length == 4 ? 2 : 1;
        if (units > utf16Offset)
            return std::nullopt;
        index = std::min(index + length, text.size());
    }
    return index;
}

std::optional<std::size_t> utf16Offset(std::string_view text, std::size_t utf8Offset) noexcept
{
    if (utf8Offset > text.size())
        return std::nullopt;
    if (utf8Offset < text.size() && isContinuation(bytesOf(text)[utf8Offset]))
        return std::nullopt;
    return utf16Length(text.substr(0, utf8Offset));
}

std::string_view sliceUTF16(std::string_view text, std::size_t begin, std::size_t end) noexcept
{
    const std::size_t first = byteOffsetRounded(text, begin, Round::Down);
    if (end <= begin)
        return text.substr(first, 0);
    const std::size_t last = byteOffsetRounded(text, end, Round::Up);
    return text.substr(first, last - first);
}

std::string_view prefixOfBytes(std::string_view text, std::size_t maxBytes) noexcept
{
    if (maxBytes >= text.size())
        return text;
    std::size_t length = maxBytes;
    while (length > 0 && isContinuation(bytesOf(text)[length]))
        --length;
    return text.substr(0, length);
}

// Grapheme clusters ------------------------------------------------------------

std::size_t graphemeCount(std::string_view text)
{
    if (isASCII(text))
        return asciiGraphemeCount(text);
    UTF8Text utext(text);
    icu::BreakIterator* iterator = breaksOver(utext, text.size());
    if (!iterator)
        return codePointCount(text);
    std::size_t count = 0;
    for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next())
        ++count;
    return count;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count)
{
    if (isASCII(text))
        return text.substr(0, asciiGraphemePrefixLength(text, count));
    UTF8Text utext(text);
    icu::BreakIterator* iterator = breaksOver(utext, text.size());
    if (!iterator)
        return text.substr(0, codePointPrefixLength(text, count));
    std::int32_t boundary = iterator->first();
    for (; count > 0; --count) {
        boundary = iterator->next();
        if (boundary == icu::BreakIterator::DONE)
            return text;
    }
    return text.substr(0, static_cast<std::size_t>(boundary));
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text)
{
    std::vector<std::size_t> boundaries { 0 };
    if (isASCII(text)) {
        for (std::size_t index = 0; index < text.size();) {
            index += (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') ? 2 : 1;
            boundaries.push_back(index);
        }
        return boundaries;
    }
    UTF8Text utext(text);
    icu::BreakIterator* iterator = breaksOver(utext, text.size());
    if (!iterator) {
        for (std::size_t index = 0; index < text.size();) {
            index = std::min(index + sequenceLength(bytesOf(text)[index]), text.size());
            boundaries.push_back(index);
        }
        return boundaries;
    }
    iterator->first();
    for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next())
        boundaries.push_back(static_cast<std::size_t>(boundary));
    return boundaries;
}

// Numbers ----------------------------------------------------------------------

std::string formatDouble(double value)
{
    // The longest shortest-form double is 24 characters
    // ("-2.2250738585072014e-308").
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<double> parseDouble(std::string_view text) noexcept
{
    // from_chars would also read "inf" and "nan"; they are not decimal texts.
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDecimalCharacter))
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc {} || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInt64(std::string_view text) noexcept
{
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (result.ec != std::errc {} || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Repair and case folding ----------------------------------------------------

std::string repairedUTF8(std::string_view bytes)
{
    if (isValidUTF8(bytes))
        return std::string(bytes);
    // The second byte of a sequence has a narrower range after some leads
    // (no overlong forms, no surrogates, nothing above U+10FFFF); every later
    // byte is a plain continuation. A sequence that breaks off is replaced as
    // a whole by one U+FFFD, and the byte that broke it starts afresh.
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string repaired;
    repaired.reserve(bytes.size() + 16);
    const auto* p = bytesOf(bytes);
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            repaired += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (length == 0) {
            repaired += replacement;
            ++i;
            continue;
        }
        std::size_t done = 1;
        while (done < length && i + done < size) {
            const unsigned char byte = p[i + done];
            const bool fits = done == 1 ? (byte >= low && byte <= high) : isContinuation(byte);
            if (!fits)
                break;
            ++done;
        }
        if (done == length)
            repaired.append(bytes.substr(i, length));
        else
            repaired += replacement;
        i += done;
    }
    return repaired;
}

std::string caseFolded(std::string_view text)
{
    if (isASCII(text)) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    const std::string valid = repairedUTF8(text);
    if (valid.size() > static_cast<std::size_t>(INT32_MAX))
        return valid;
    // Caseless matching under canonical equivalence folds the decomposed form
    // (a folded letter may have a composition the original had not) and
    // composes the result again.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* composer = nfcNormalizer();
    if (U_FAILURE(status) || !nfd || !composer)
        return valid;
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(valid), status);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    const icu::UnicodeString composed = composer->normalize(decomposed, status);
    if (U_FAILURE(status))
        return valid;
    std::string folded;
    composed.toUTF8String(folded);
    return folded;
}

namespace {

bool isWhitespaceOrNewline(UChar32 c) noexcept
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

} // namespace

std::string_view trimmedWhitespace(std::string_view text) noexcept
{
    const auto* bytes = bytesOf(text);
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string lowercased(std::string_view text)
{
    if (isASCII(text)) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    const std::string valid = repairedUTF8(text);
    if (valid.size() > static_cast<std::size_t>(INT32_MAX))
        return valid;
    icu::UnicodeString lower = icu::UnicodeString::fromUTF8(valid);
    lower.toLower(icu::Locale::getRoot());
    std::string result;
    lower.toUTF8String(result);
    return result;
}

} // namespace quix::Text
