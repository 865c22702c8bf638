// The strict JSON reader.
//
// One recursive-descent pass over the input bytes. UTF-8 input, which is all
// of the host's own traffic, is read in place: outside strings every byte must
// be one of the grammar's ASCII characters, so nothing there needs a UTF-8
// check, and a string without escapes is copied into its text in one step.
// UTF-16 and UTF-32 input is converted to UTF-8 first and then read the same
// way.
//
// Every failure throws AgentError "invalid_json" with a short fixed reason and
// nothing of the input, so a bad frame can never leak its content into a reply.
//
// Speed matters here: every frame, journal line and provider event passes
// through this file. Three things keep it fast:
//  - string content is scanned sixteen (or eight) bytes at a time for the
//    bytes that end the fast path (quotation mark, backslash, control byte)
//    and for non-ASCII ones; only the non-ASCII sequences themselves are
//    checked for well-formed UTF-8, in the same pass, so ASCII costs nothing;
//  - integers of up to 15 digits are converted by hand (exact, since they are
//    below 2^53), and so are short decimals whose significand and power of
//    ten are both exact doubles (one correctly rounded operation); everything
//    else goes to std::from_chars, which rounds correctly and reports
//    overflow and underflow to zero as out of range while returning subnormal
//    results;
//  - elements and members of all open containers share one scratch stack each,
//    kept per thread, so a container is allocated once at its final size
//    instead of growing, and small documents allocate nothing but their
//    values.

#include "Values/JSON.h"

#include "Values/AgentError.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quix {

namespace {

// 512 levels of containers nested in one another are accepted, the 513th is
// refused; a bound on recursion keeps hostile input from exhausting the stack.
constexpr int maximumDepth = 512;

[[noreturn]] void fail(const char* reason)
{
    throw AgentError("invalid_json", std::string("Invalid JSON: ") + reason);
}

// --- Text encoding ------------------------------------------------------------

enum class TextEncoding { UTF8, UTF16BigEndian, UTF16LittleEndian, UTF32BigEndian, UTF32LittleEndian };

struct DetectedEncoding {
    TextEncoding encoding;
    std::size_t markLength;
};

// Looks only at the first bytes: a byte-order mark, or the pattern of zero
// bytes that ASCII text leaves in wider encodings.
DetectedEncoding detectTextEncoding(std::string_view bytes) noexcept
{
    const auto size = bytes.size();
    if (size < 2)
        return { TextEncoding::UTF8, 0 };
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (size >= 4 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        return { TextEncoding::UTF8, 3 };
    if (size >= 4 && b(0) == 0x00 && b(1) == 0x00 && b(2) == 0xFE && b(3) == 0xFF)
        return { TextEncoding::UTF32BigEndian, 4 };
    if (b(0) == 0xFE && b(1) == 0xFF)
        return { TextEncoding::UTF16BigEndian, 2 };
    if (b(0) == 0xFF && b(1) == 0xFE)
        return { TextEncoding::UTF16LittleEndian, 2 };
    if (size < 4) {
        if (b(0) == 0x00)
            return { TextEncoding::UTF16BigEndian, 0 };
        if (b(1) != 0x00)
            return { TextEncoding::UTF8, 0 };
        return { TextEncoding::UTF16LittleEndian, 0 };
    }
    if (b(0) == 0x00 && b(1) == 0x00 && b(2) == 0x00)
        return { TextEncoding::UTF32BigEndian, 0 };
    if (b(1) == 0x00 && b(2) == 0x00 && b(3) == 0x00)
        return { TextEncoding::UTF32LittleEndian, 0 };
    if (b(0) == 0x00 && b(2) == 0x00)
        return { TextEncoding::UTF16BigEndian, 0 };
    if (b(1) != 0x00 || b(3) != 0x00)
        return { TextEncoding::UTF8, 0 };
    return { TextEncoding::UTF16LittleEndian, 0 };
}

void appendUTF8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        const char bytes[] { static_cast<char>(0xC0 | (codePoint >> 6)), static_cast<char>(0x80 | (codePoint & 0x3F)) };
        out.append(bytes, 2);
    } else if (codePoint < 0x10000) {
        const char bytes[] { static_cast<char>(0xE0 | (codePoint >> 12)),
            static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)), static_cast<char>(0x80 | (codePoint & 0x3F)) };
        out.append(bytes, 3);
    } else {
        const char bytes[] { static_cast<char>(0xF0 | (codePoint >> 18)),
            static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)), static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
            static_cast<char>(0x80 | (codePoint & 0x3F)) };
        out.append(bytes, 4);
    }
}

// The UTF-8 form of UTF-16 or UTF-32 bytes; none when they are not valid text
// (a truncated final unit, an unpaired surrogate, a value above U+10FFFF).
std::optional<std::string> convertToUTF8(std::string_view bytes, TextEncoding encoding)
{
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    std::string out;
    out.reserve(bytes.size());
    if (encoding == TextEncoding::UTF32BigEndian || encoding == TextEncoding::UTF32LittleEndian) {
        if (bytes.size() % 4 != 0)
            return std::nullopt;
        const bool big = encoding == TextEncoding::UTF32BigEndian;
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const char32_t value = big ? (byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3))
                                       : (byte(i + 3) << 24 | byte(i + 2) << 16 | byte(i + 1) << 8 | byte(i));
            if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return std::nullopt;
            appendUTF8(out, value);
        }
        return out;
    }
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    const bool big = encoding == TextEncoding::UTF16BigEndian;
    const auto unitAt = [&](std::size_t i) { return big ? (byte(i) << 8 | byte(i + 1)) : (byte(i + 1) << 8 | byte(i)); };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t unit = unitAt(i);
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 4 > bytes.size())
                return std::nullopt;
            const char32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            appendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
            continue;
        }
        appendUTF8(out, unit);
    }
    return out;
}

// --- Byte scanning ----------------------------------------------------------

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

inline std::uint64_t loadWord(const char* p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Marks the high bit of every byte of the word that is below n (n <= 0x80).
// Bytes above the first marked one may be marked falsely (the borrow runs
// on), so only the lowest mark is to be trusted.
constexpr std::uint64_t bytesBelow(std::uint64_t word, std::uint8_t n) noexcept
{
    return (word - ones * n) & ~word & highBits;
}

constexpr std::uint64_t bytesEqual(std::uint64_t word, std::uint8_t c) noexcept
{
    return bytesBelow(word ^ (ones * c), 1);
}

constexpr bool isSpecialStringByte(unsigned char c) noexcept { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The first byte at or after p that a string scan must look at: a quotation
// mark, a backslash, a control byte or a byte of 0x80 or above; end when
// there is none. Sixteen bytes at a time where SSE2 is there (every x86-64),
// else eight at a time on little-endian machines, where the first marked
// byte of a word is its lowest.
inline const char* findSpecialStringByte(const char* p, const char* end) noexcept
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i controlMaximum = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i isControl = _mm_cmpeq_epi8(_mm_max_epu8(chunk, controlMaximum), controlMaximum);
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), isControl);
        // The sign bits of the chunk itself mark the non-ASCII bytes.
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops) | _mm_movemask_epi8(chunk));
        if (mask != 0)
            return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            const auto word = loadWord(p);
            const auto marks = bytesEqual(word, '"') | bytesEqual(word, '\\') | bytesBelow(word, 0x20) | (word & highBits);
            if (marks != 0)
                return p + std::countr_zero(marks) / 8;
            p += 8;
        }
    }
    while (p != end && !isSpecialStringByte(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The length of the well-formed UTF-8 sequence that starts at p with a byte of
// 0x80 or above, or 0 when it is not one: an overlong form, an encoded
// surrogate, a value above U+10FFFF or a truncated sequence.
inline std::ptrdiff_t utf8SequenceLength(const char* p, const char* end) noexcept
{
    const auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
    const auto left = end - p;
    const auto lead = at(0);
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        return left >= 2 && (at(1) & 0xC0) == 0x80 ? 2 : 0;
    if (lead < 0xF0) {
        if (left < 3 || (at(2) & 0xC0) != 0x80)
            return 0;
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return at(1) >= low && at(1) <= high ? 3 : 0;
    }
    if (lead < 0xF5) {
        if (left < 4 || (at(2) & 0xC0) != 0x80 || (at(3) & 0xC0) != 0x80)
            return 0;
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return at(1) >= low && at(1) <= high ? 4 : 0;
    }
    return 0;
}

// Advances over plain string content and stops at the first quotation mark,
// backslash or control byte, or at the end. The UTF-8 of the passed bytes is
// checked on the way; a malformed sequence is only noted, because a control
// byte or the end of input later in the same run is the error to report.
const char* scanPlainBytes(const char* p, const char* end, bool& isMalformed) noexcept
{
    for (;;) {
        p = findSpecialStringByte(p, end);
        if (p == end || static_cast<unsigned char>(*p) < 0x80)
            return p;
        const auto length = utf8SequenceLength(p, end);
        if (length == 0) {
            isMalformed = true;
            ++p;
            continue;
        }
        p += length;
    }
}

// The double nearest to significand * 10^exponent, when a single correctly
// rounded operation gives it: the significand is exact in a double (below
// 2^53) and so is the power of ten (up to 10^22). Such numbers can neither
// overflow nor underflow. None when the number needs the full conversion.
inline std::optional<double> exactSmallDecimal(std::uint64_t significand, std::ptrdiff_t digits, int exponent) noexcept
{
#if FLT_EVAL_METHOD == 0
    static constexpr double powersOfTen[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
        1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
    if (digits > 19 || significand > (std::uint64_t { 1 } << 53) || exponent < -22 || exponent > 22)
        return std::nullopt;
    const auto exact = static_cast<double>(significand);
    return exponent < 0 ? exact / powersOfTen[-exponent] : exact * powersOfTen[exponent];
#else
    // Without strict double evaluation the single operation may round twice.
    (void)significand;
    (void)digits;
    (void)exponent;
    return std::nullopt;
#endif
}

constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// --- The parser ------------------------------------------------------------

// The read position over the input; every step reads and advances it.
struct JsonCursor {
    const char* position;
    const char* end;
};

// A string as the parser read it: well-formed already, so the value is built
// without a second check, in place where it is stored.
struct ParsedText {
    std::string text;
    JSONParserKey key;

    operator JSON() && noexcept { return JSON(std::move(text), key); }
};

class Parser {
public:
    Parser(std::string_view bytes, JSONParserKey key) noexcept
        : cursor_ { bytes.data(), bytes.data() + bytes.size() }
        , key_(key)
        , members_(scratch().members)
        , elements_(scratch().elements)
        , escapedText_(scratch().escapedText)
    {
    }

    // The scratch buffers stay with the thread for the next parse, unless
    // this one made them large: a thread keeps at most some 100 KiB.
    ~Parser()
    {
        members_.clear();
        elements_.clear();
        constexpr std::size_t keptEntries = 1024;
        constexpr std::size_t keptTextBytes = 16 * 1024;
        if (members_.capacity() > keptEntries)
            std::vector<JSONMember>().swap(members_);
        if (elements_.capacity() > keptEntries)
            std::vector<JSON>().swap(elements_);
        if (escapedText_.capacity() > keptTextBytes)
            std::string().swap(escapedText_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads exactly one value with only whitespace around it.
    JSON parseDocument()
    {
        skipWhitespace();
        JSON value = parseValue(0);
        skipWhitespace();
        if (cursor_.position != cursor_.end)
            fail("unexpected text after the value");
        return value;
    }

private:
    [[nodiscard]] bool atEnd() const noexcept { return cursor_.position == cursor_.end; }
    [[nodiscard]] bool at(char c) const noexcept { return cursor_.position != cursor_.end && *cursor_.position == c; }

    void skipWhitespace() noexcept
    {
        auto p = cursor_.position;
        const auto end = cursor_.end;
        while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
        cursor_.position = p;
    }

    JSON parseValue(int depth)
    {
        if (atEnd())
            fail("unexpected end");
        switch (*cursor_.position) {
        case '"':
            return JSON(parseString(), key_);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return JSON(parseNumber());
        case '[':
            return parseArray(depth + 1);
        case '{':
            return parseObject(depth + 1);
        case 't':
            parseLiteral("true");
            return JSON(true);
        case 'f':
            parseLiteral("false");
            return JSON(false);
        case 'n':
            parseLiteral("null");
            return JSON(nullptr);
        default:
            fail("unexpected character");
        }
    }

    // Reads a value and hands it to `place`; strings and numbers are handed
    // over as their payload, so that the value is built right where it is
    // stored instead of being built and then moved there.
    template <typename Place>
    void parseValueInto(int depth, Place&& place)
    {
        if (!atEnd()) {
            switch (*cursor_.position) {
            case '"':
                place(ParsedText { parseString(), key_ });
                return;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                place(parseNumber());
                return;
            default:
                break;
            }
        }
        place(parseValue(depth));
    }

    JSON parseObject(int depth)
    {
        if (depth > maximumDepth)
            fail("nested too deeply");
        ++cursor_.position;
        skipWhitespace();
        if (at('}')) {
            ++cursor_.position;
            return JSON(JSONObject());
        }
        const auto base = members_.size();
        for (;;) {
            skipWhitespace();
            if (!at('"'))
                fail("expected a key");
            std::string key = parseString();
            skipWhitespace();
            if (!at(':'))
                fail("expected ':'");
            ++cursor_.position;
            skipWhitespace();
            parseValueInto(depth, [&](auto&& value) {
                members_.push_back(JSONMember { std::move(key), std::forward<decltype(value)>(value) });
            });
            skipWhitespace();
            if (at(',')) {
                ++cursor_.position;
                skipWhitespace();
                if (at('}')) {
                    ++cursor_.position;
                    break;
                }
                continue;
            }
            if (at('}')) {
                ++cursor_.position;
                break;
            }
            fail("expected ',' or '}'");
        }
        JSONObject::Storage members(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
            std::make_move_iterator(members_.end()));
        members_.resize(base);
        return JSON(JSONObject::fromMembers(std::move(members), JSONObject::OnRepeat::KeepFirst, key_));
    }

    JSON parseArray(int depth)
    {
        if (depth > maximumDepth)
            fail("nested too deeply");
        ++cursor_.position;
        skipWhitespace();
        if (at(']')) {
            ++cursor_.position;
            return JSON(JSON::Array());
        }
        const auto base = elements_.size();
        for (;;) {
            skipWhitespace();
            parseValueInto(depth, [&](auto&& value) { elements_.emplace_back(std::forward<decltype(value)>(value)); });
            skipWhitespace();
            if (at(',')) {
                ++cursor_.position;
                skipWhitespace();
                if (at(']')) {
                    ++cursor_.position;
                    break;
                }
                continue;
            }
            if (at(']')) {
                ++cursor_.position;
                break;
            }
            fail("expected ',' or ']'");
        }
        JSON::Array elements(std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(base)),
            std::make_move_iterator(elements_.end()));
        elements_.resize(base);
        return JSON(std::move(elements));
    }

    // The byte after the literal is left to the enclosing step.
    void parseLiteral(std::string_view literal)
    {
        if (static_cast<std::size_t>(cursor_.end - cursor_.position) < literal.size())
            fail("unexpected end");
        if (std::memcmp(cursor_.position, literal.data(), literal.size()) != 0)
            fail("unexpected literal");
        cursor_.position += literal.size();
    }

    // The cursor stands on the opening quotation mark.
    std::string parseString()
    {
        const char* const start = ++cursor_.position;
        const char* p = start;
        const char* const end = cursor_.end;
        bool isMalformed = false;
        p = scanPlainBytes(p, end, isMalformed);
        if (p == end)
            fail("unterminated string");
        if (*p == '"') {
            if (isMalformed)
                fail("invalid UTF-8");
            cursor_.position = p + 1;
            return std::string(start, p);
        }
        if (*p == '\\')
            return parseEscapedString(start, p, isMalformed);
        fail("control character in a string");
    }

    // Continues a string at its first backslash. Each run of plain bytes
    // between escapes is checked when the escape or the closing quotation
    // mark ends it.
    std::string parseEscapedString(const char* runStart, const char* p, bool runIsMalformed)
    {
        const char* const end = cursor_.end;
        // Decoded into a buffer that lives as long as the parser, so a long
        // string with many escapes does not grow its text step by step; the
        // text is then allocated once at its final size.
        std::string& text = escapedText_;
        text.clear();
        const auto flushRun = [&] {
            if (runIsMalformed)
                fail("invalid UTF-8");
            text.append(runStart, p);
        };
        for (;;) {
            if (p == end)
                fail("unterminated string");
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                flushRun();
                cursor_.position = p + 1;
                return std::string(text);
            }
            if (c == '\\') {
                flushRun();
                ++p;
                if (p == end)
                    fail("unterminated escape");
                switch (*p) {
                case '"':
                    text.push_back('"');
                    ++p;
                    break;
                case '\\':
                    text.push_back('\\');
                    ++p;
                    break;
                case '/':
                    text.push_back('/');
                    ++p;
                    break;
                case 'b':
                    text.push_back('\b');
                    ++p;
                    break;
                case 'f':
                    text.push_back('\f');
                    ++p;
                    break;
                case 'n':
                    text.push_back('\n');
                    ++p;
                    break;
                case 'r':
                    text.push_back('\r');
                    ++p;
                    break;
                case 't':
                    text.push_back('\t');
                    ++p;
                    break;
                case 'u':
                    p = parseUnicodeEscape(p + 1, text);
                    break;
                default:
                    fail("unknown escape");
                }
                runStart = p;
                runIsMalformed = false;
                continue;
            }
            if (c < 0x20)
                fail("control character in a string");
            p = scanPlainBytes(p, end, runIsMalformed);
        }
    }

    // Four hex digits after "\u"; returns the position after them.
    const char* readUnit(const char* p, char32_t& unit) const
    {
        if (cursor_.end - p < 4)
            fail("short unicode escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(p[i]);
            if (digit < 0)
                fail("bad unicode escape");
            unit = unit << 4 | static_cast<char32_t>(digit);
        }
        return p + 4;
    }

    // p stands after "\u"; appends the character and returns the position
    // after the escape (or the pair of escapes for a surrogate pair).
    const char* parseUnicodeEscape(const char* p, std::string& text) const
    {
        char32_t unit;
        p = readUnit(p, unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            fail("unpaired surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (cursor_.end - p < 2 || p[0] != '\\' || p[1] != 'u')
                fail("unpaired surrogate");
            char32_t low;
            p = readUnit(p + 2, low);
            if (low < 0xDC00 || low > 0xDFFF)
                fail("unpaired surrogate");
            appendUTF8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            return p;
        }
        appendUTF8(text, unit);
        return p;
    }

    double parseNumber()
    {
        const char* const start = cursor_.position;
        const char* p = start;
        const char* const end = cursor_.end;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        if (p == end || !isDigit(*p))
            fail("bad number");
        const char* const integerStart = p;
        // All digits of the significand, while they fit; past 19 digits the
        // accumulator wraps, and then only the digit count is used.
        std::uint64_t significand = 0;
        if (*p == '0') {
            ++p;
            if (p != end && isDigit(*p))
                fail("leading zero");
        } else {
            while (p != end && isDigit(*p)) {
                significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
                ++p;
            }
        }
        const auto integerDigits = p - integerStart;
        std::ptrdiff_t fractionDigits = 0;
        if (p != end && *p == '.') {
            ++p;
            if (p == end || !isDigit(*p))
                fail("bad fraction");
            const char* const fractionStart = p;
            while (p != end && isDigit(*p)) {
                significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
                ++p;
            }
            fractionDigits = p - fractionStart;
        }
        const char* const significandEnd = p;
        bool hasExponent = false;
        int exponent = 0;
        if (p != end && (*p == 'e' || *p == 'E')) {
            hasExponent = true;
            ++p;
            bool negativeExponent = false;
            if (p != end && (*p == '+' || *p == '-')) {
                negativeExponent = *p == '-';
                ++p;
            }
            if (p == end || !isDigit(*p))
                fail("bad exponent");
            while (p != end && isDigit(*p)) {
                // Saturates far beyond any exponent the fast path takes.
                if (exponent < 100000)
                    exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            if (negativeExponent)
                exponent = -exponent;
        }
        cursor_.position = p;

        // Up to 15 digits an integer is below 2^53 and so exactly a double.
        if (fractionDigits == 0 && !hasExponent && integerDigits <= 15) {
            const auto magnitude = static_cast<double>(significand);
            return negative ? -magnitude : magnitude;
        }
        if (const auto value = exactSmallDecimal(significand, integerDigits + fractionDigits, exponent - fractionDigits))
            return negative ? -*value : *value;
        double value = 0;
        const auto [last, error] = std::from_chars(start, p, value);
        if (error != std::errc() || last != p || value - value != 0)
            fail("number out of range");
        if (value == 0) {
            // Zero from a significand with a non-zero digit is underflow, not zero.
            for (const char* q = integerStart; q != significandEnd; ++q) {
                if (*q >= '1' && *q <= '9')
                    fail("number out of range");
            }
        }
        return value;
    }

    JsonCursor cursor_;
    JSONParserKey key_;
    // Members and elements of the containers being read, innermost last, and
    // the text of the escaped string being decoded. Per thread, so that
    // small documents, the common case, allocate them once per thread
    // instead of once per parse; a parse runs start to end on one thread.
    struct Scratch {
        std::vector<JSONMember> members;
        std::vector<JSON> elements;
        std::string escapedText;
    };
    static Scratch& scratch()
    {
        thread_local Scratch perThread;
        return perThread;
    }

    std::vector<JSONMember>& members_;
    std::vector<JSON>& elements_;
    std::string& escapedText_;
};

JSON parseUTF8(std::string_view bytes, JSONParserKey key)
{
    return Parser(bytes, key).parseDocument();
}

} // namespace

JSON JSON::parse(std::string_view bytes)
{
    if (bytes.data() == nullptr)
        bytes = std::string_view();
    const auto [encoding, markLength] = detectTextEncoding(bytes);
    bytes.remove_prefix(markLength);
    if (encoding == TextEncoding::UTF8)
        return parseUTF8(bytes, JSONParserKey {});
    const auto text = convertToUTF8(bytes, encoding);
    if (!text)
        fail("invalid text encoding");
    return parseUTF8(*text, JSONParserKey {});
}

JSON JSON::parseData(std::span<const std::byte> bytes)
{
    if (bytes.empty())
        return parse(std::string_view());
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace quix
