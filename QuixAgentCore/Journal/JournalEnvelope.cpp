#include "Journal/JournalEnvelope.h"

#include "Text/Text.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The scans below run over every line of a journal when it is opened, and
// most of a line's bytes sit inside long strings (message texts, state data).
// The byte searches therefore look at sixteen bytes at a time where SSE2 is
// there (every x86-64) and fall back to a plain loop for the rest. Nothing is
// decoded or allocated for a value that is only skipped.

namespace quix {

namespace {

using Position = std::size_t;
constexpr Position npos = std::string_view::npos;

bool isWhitespace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

Position skipWhitespace(std::string_view line, Position pos) noexcept
{
    while (pos < line.size() && isWhitespace(line[pos]))
        ++pos;
    return pos;
}

bool onlyWhitespaceFrom(std::string_view line, Position pos) noexcept
{
    return skipWhitespace(line, pos) == line.size();
}

// The first position at or after `pos` whose byte the predicate accepts, or
// npos. `Vector` tests sixteen bytes at once and returns a 16-bit mask.
template<typename Scalar, typename Vector>
Position findFirst(std::string_view line, Position pos, Scalar scalar, [[maybe_unused]] Vector vector) noexcept
{
    const char* data = line.data();
    const Position size = line.size();
#if defined(__SSE2__)
    while (pos + 16 <= size) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(vector(block)));
        if (mask != 0)
            return pos + static_cast<Position>(__builtin_ctz(mask));
        pos += 16;
    }
#endif
    for (; pos < size; ++pos) {
        if (scalar(static_cast<unsigned char>(data[pos])))
            return pos;
    }
    return npos;
}

#if defined(__SSE2__)
__m128i bytesEqual(__m128i block, char c) noexcept
{
    return _mm_cmpeq_epi8(block, _mm_set1_epi8(c));
}

// Bytes 0x00 to 0x1F.
__m128i controlBytes(__m128i block) noexcept
{
    return _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
}
#else
struct NoVector {
    int operator()(int) const noexcept { return 0; }
};
#endif

// A quotation mark, a backslash or a control byte: where a plain string ends
// or stops being plain.
Position findPlainStringStop(std::string_view line, Position pos) noexcept
{
    return findFirst(
        line, pos, [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20; },
#if defined(__SSE2__)
        [](__m128i b) { return _mm_or_si128(_mm_or_si128(bytesEqual(b, '"'), bytesEqual(b, '\\')), controlBytes(b)); }
#else
        NoVector {}
#endif
    );
}

// A quotation mark or one of the four brackets. Setting bit 0x20 maps "[" to
// "{" and "]" to "}" and no other byte onto either, so two tests find all four.
Position findQuoteOrBracket(std::string_view line, Position pos) noexcept
{
    return findFirst(
        line, pos,
        [](unsigned char c) { return c == '"' || (c | 0x20) == '{' || (c | 0x20) == '}'; },
#if defined(__SSE2__)
        [](__m128i b) {
            __m128i folded = _mm_or_si128(b, _mm_set1_epi8(0x20));
            return _mm_or_si128(bytesEqual(b, '"'), _mm_or_si128(bytesEqual(folded, '{'), bytesEqual(folded, '}')));
        }
#else
        NoVector {}
#endif
    );
}

// The end (one past the closing quote) of the plain string starting at `pos`,
// or npos when there is none or it is not plain.
Position plainStringEnd(std::string_view line, Position pos) noexcept
{
    if (pos >= line.size() || line[pos] != '"')
        return npos;
    Position stop = findPlainStringStop(line, pos + 1);
    if (stop == npos || line[stop] != '"')
        return npos;
    return stop + 1;
}

// One bit per byte of a 64-byte block, set where the byte is `c`.
std::uint64_t byteMask64(const char* block, char c) noexcept
{
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)))) << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        if (block[i] == c)
            mask |= std::uint64_t { 1 } << i;
    }
    return mask;
#endif
}

// Whether a 64-byte block holds a quotation mark: the common answer inside a
// long text is no, and it is the cheapest question to ask.
bool hasQuote64(const char* block) noexcept
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i)
        any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), quote));
    return _mm_movemask_epi8(any) != 0;
#else
    return std::memchr(block, '"', 64) != nullptr;
#endif
}

// The bytes of a 64-byte block that a backslash escapes, without a branch per
// backslash: a run of backslashes escapes every second byte after its start,
// and a run of odd length escapes the byte that follows it. `carry` says that
// the block's first byte is escaped, and is set for the next block.
std::uint64_t escapedBytes(std::uint64_t backslashes, std::uint64_t& carry) noexcept
{
    if (backslashes == 0 && carry == 0)
        return 0;
    constexpr std::uint64_t evenBits = 0x5555555555555555ULL;
    backslashes &= ~carry;
    const std::uint64_t followsEscape = (backslashes << 1) | carry;
    const std::uint64_t oddStarts = backslashes & ~evenBits & ~followsEscape;
    std::uint64_t evenStartRuns;
    carry = __builtin_add_overflow(oddStarts, backslashes, &evenStartRuns) ? 1 : 0;
    const std::uint64_t invert = evenStartRuns << 1;
    return (evenBits ^ invert) & followsEscape;
}

// The end of the string starting at `pos` (a quotation mark), honouring
// backslash escapes; npos when it runs off the line. Long texts with many
// escapes are the bulk of a journal, so this works on 64-byte blocks.
Position escapedStringEnd(std::string_view line, Position pos) noexcept
{
    const char* data = line.data();
    const Position size = line.size();
    Position cursor = pos + 1;
    std::uint64_t carry = 0;
    while (size - cursor >= 64) {
        const char* block = data + cursor;
        if (!hasQuote64(block)) {
            // No string end here. Only a backslash in the last byte can
            // escape the next block's first byte, and only then does the run
            // of backslashes have to be counted.
            if (block[63] == '\\')
                (void)escapedBytes(byteMask64(block, '\\'), carry);
            else
                carry = 0;
            cursor += 64;
            continue;
        }
        const std::uint64_t closing = byteMask64(block, '"') & ~escapedBytes(byteMask64(block, '\\'), carry);
        if (closing != 0)
            return cursor + static_cast<Position>(__builtin_ctzll(closing)) + 1;
        cursor += 64;
    }
    // The last bytes of the line, fewer than a block: one at a time.
    for (Position i = cursor + carry; i < size; ++i) {
        if (data[i] == '"')
            return i + 1;
        if (data[i] == '\\')
            ++i;
    }
    return npos;
}

// The same for the strict skip: no byte below 0x20 inside.
Position strictStringEnd(std::string_view line, Position pos) noexcept
{
    Position cursor = pos + 1;
    for (;;) {
        Position stop = findPlainStringStop(line, cursor);
        if (stop == npos)
            return npos;
        char c = line[stop];
        if (c == '"')
            return stop + 1;
        if (c != '\\')
            return npos;
        if (stop + 1 >= line.size() || static_cast<unsigned char>(line[stop + 1]) < 0x20)
            return npos;
        cursor = stop + 2;
    }
}

bool endsScalar(char c) noexcept
{
    return isWhitespace(c) || c == ',' || c == '}' || c == ']';
}

// A value that is not a string, object or array: up to the next whitespace,
// comma or closing bracket. npos when it is empty or runs off the line.
Position scalarEnd(std::string_view line, Position pos) noexcept
{
    if (pos >= line.size() || endsScalar(line[pos]))
        return npos;
    while (pos < line.size() && !endsScalar(line[pos]))
        ++pos;
    return pos < line.size() ? pos : npos;
}

// Skips a value by counting brackets; strings inside are skipped with their
// escapes so that brackets in them do not count.
Position skipValue(std::string_view line, Position pos) noexcept
{
    if (pos >= line.size())
        return npos;
    char first = line[pos];
    if (first == '"')
        return escapedStringEnd(line, pos);
    if (first != '{' && first != '[')
        return scalarEnd(line, pos);
    std::size_t depth = 0;
    Position cursor = pos;
    for (;;) {
        cursor = findQuoteOrBracket(line, cursor);
        if (cursor == npos)
            return npos;
        char c = line[cursor];
        if (c == '"') {
            cursor = escapedStringEnd(line, cursor);
            if (cursor == npos)
                return npos;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (--depth == 0) {
            return cursor + 1;
        }
        ++cursor;
    }
}

// Skips a value keeping a stack of the expected closing brackets; a closing
// bracket that does not match the innermost opening one fails.
Position skipValueStrictly(std::string_view line, Position pos)
{
    if (pos >= line.size())
        return npos;
    char first = line[pos];
    if (first == '"')
        return strictStringEnd(line, pos);
    if (first != '{' && first != '[')
        return scalarEnd(line, pos);
    std::string expected;
    Position cursor = pos;
    for (;;) {
        cursor = findQuoteOrBracket(line, cursor);
        if (cursor == npos)
            return npos;
        char c = line[cursor];
        if (c == '"') {
            cursor = strictStringEnd(line, cursor);
            if (cursor == npos)
                return npos;
            continue;
        }
        if (c == '{' || c == '[') {
            expected.push_back(c == '{' ? '}' : ']');
        } else {
            if (expected.empty() || expected.back() != c)
                return npos;
            expected.pop_back();
            if (expected.empty())
                return cursor + 1;
        }
        ++cursor;
    }
}

bool isLiteralNull(std::string_view line, Position pos) noexcept
{
    return line.compare(pos, 4, "null") == 0;
}

// The length of the well-formed UTF-8 sequence at `i`, or the negated length
// of its maximal ill-formed subpart (at least one byte).
int sequenceLength(std::string_view bytes, std::size_t i) noexcept
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    int length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (i + static_cast<std::size_t>(k) >= bytes.size())
            return -k;
        unsigned char b = byte(i + static_cast<std::size_t>(k));
        unsigned char lo = k == 1 ? low : 0x80;
        unsigned char hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return -k;
    }
    return length;
}

// The bytes as UTF-8 text, each maximal ill-formed subpart replaced by U+FFFD.
std::string decodeLossy(std::string_view bytes)
{
    if (Text::isValidUTF8(bytes))
        return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        int length = sequenceLength(bytes, i);
        if (length > 0) {
            text.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            text.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

enum class EnvelopeKey { None, ID, ParentID, CustomType, Type };

EnvelopeKey envelopeKey(std::string_view key) noexcept
{
    if (key == "id")
        return EnvelopeKey::ID;
    if (key == "parentId")
        return EnvelopeKey::ParentID;
    if (key == "customType")
        return EnvelopeKey::CustomType;
    if (key == "type")
        return EnvelopeKey::Type;
    return EnvelopeKey::None;
}

// Reads `literal` at `pos`; npos when the bytes differ.
Position expect(std::string_view line, Position pos, std::string_view literal) noexcept
{
    if (line.compare(pos, literal.size(), literal) != 0)
        return npos;
    return pos + literal.size();
}

} // namespace

std::optional<JournalLineScan::Fields> JournalLineScan::scan(std::string_view line)
{
    Position pos = skipWhitespace(line, 0);
    if (pos >= line.size() || line[pos] != '{')
        return std::nullopt;
    pos = skipWhitespace(line, pos + 1);
    if (pos < line.size() && line[pos] == '}') {
        if (!onlyWhitespaceFrom(line, pos + 1))
            return std::nullopt;
        return Fields {};
    }

    Fields fields;
    std::array<bool, 5> seen {};
    for (;;) {
        pos = skipWhitespace(line, pos);
        Position keyEnd = plainStringEnd(line, pos);
        if (keyEnd == npos)
            return std::nullopt;
        std::string_view key = line.substr(pos + 1, keyEnd - pos - 2);
        pos = skipWhitespace(line, keyEnd);
        if (pos >= line.size() || line[pos] != ':')
            return std::nullopt;
        pos = skipWhitespace(line, pos + 1);

        EnvelopeKey which = envelopeKey(key);
        if (which != EnvelopeKey::None) {
            auto index = static_cast<std::size_t>(which);
            if (seen[index])
                return std::nullopt;
            seen[index] = true;
            std::optional<std::string> value;
            if (isLiteralNull(line, pos)) {
                pos += 4;
            } else {
                Position valueEnd = plainStringEnd(line, pos);
                if (valueEnd == npos)
                    return std::nullopt;
                value = decodeLossy(line.substr(pos + 1, valueEnd - pos - 2));
                pos = valueEnd;
            }
            switch (which) {
            case EnvelopeKey::ID: fields.id = std::move(value); break;
            case EnvelopeKey::ParentID: fields.parentID = std::move(value); break;
            case EnvelopeKey::CustomType: fields.customType = std::move(value); break;
            case EnvelopeKey::Type: fields.type = std::move(value); break;
            case EnvelopeKey::None: break;
            }
        } else {
            pos = skipValue(line, pos);
            if (pos == npos)
                return std::nullopt;
        }

        pos = skipWhitespace(line, pos);
        if (pos < line.size() && line[pos] == ',') {
            ++pos;
            continue;
        }
        break;
    }
    if (pos >= line.size() || line[pos] != '}' || !onlyWhitespaceFrom(line, pos + 1))
        return std::nullopt;
    return fields;
}

std::optional<JournalLineScan::Fields> JournalEnvelope::stateLineFields(std::string_view line)
{
    if (!line.starts_with(stateLinePrefix))
        return std::nullopt;

    // The data object must be the only member between the prefix and the
    // tail. A line holding other members there may repeat an envelope key,
    // and the strict parser keeps the first occurrence, not the tail's; such a
    // line is left to the parser. Skipping the data only counts brackets and
    // finds string ends, the cheapest pass that can tell where it ends.
    Position pos = expect(line, stateLinePrefix.size(), R"("data":)");
    if (pos == npos || pos >= line.size() || line[pos] != '{')
        return std::nullopt;
    pos = skipValue(line, pos);
    if (pos == npos)
        return std::nullopt;

    pos = expect(line, pos, R"(,"id":)");
    if (pos == npos)
        return std::nullopt;
    Position end = plainStringEnd(line, pos);
    if (end == npos)
        return std::nullopt;
    std::string id = decodeLossy(line.substr(pos + 1, end - pos - 2));

    pos = expect(line, end, R"(,"parentId":)");
    if (pos == npos)
        return std::nullopt;
    std::optional<std::string> parentID;
    if (isLiteralNull(line, pos)) {
        pos += 4;
    } else {
        end = plainStringEnd(line, pos);
        if (end == npos)
            return std::nullopt;
        parentID = decodeLossy(line.substr(pos + 1, end - pos - 2));
        pos = end;
    }

    pos = expect(line, pos, R"(,"timestamp":)");
    if (pos == npos)
        return std::nullopt;
    end = plainStringEnd(line, pos);
    if (end == npos)
        return std::nullopt;
    pos = expect(line, end, R"(,"type":"custom"})");
    if (pos == npos || !onlyWhitespaceFrom(line, pos))
        return std::nullopt;

    return JournalLineScan::Fields {
        .id = std::move(id),
        .parentID = std::move(parentID),
        .customType = std::string("quix-app.native.state.v1"),
        .type = std::string("custom"),
    };
}

std::optional<std::vector<JournalEnvelope::Member>> JournalEnvelope::members(std::string_view line)
{
    Position pos = skipWhitespace(line, 0);
    if (pos >= line.size() || line[pos] != '{')
        return std::nullopt;
    pos = skipWhitespace(line, pos + 1);
    std::vector<Member> result;
    if (pos < line.size() && line[pos] == '}') {
        if (!onlyWhitespaceFrom(line, pos + 1))
            return std::nullopt;
        return result;
    }

    for (;;) {
        pos = skipWhitespace(line, pos);
        Position keyEnd = plainStringEnd(line, pos);
        if (keyEnd == npos)
            return std::nullopt;
        std::string_view key = line.substr(pos + 1, keyEnd - pos - 2);
        if (!Text::isValidUTF8(key))
            return std::nullopt;
        for (const auto& earlier : result) {
            if (Text::canonicallyEqual(earlier.key, key))
                return std::nullopt;
        }
        pos = skipWhitespace(line, keyEnd);
        if (pos >= line.size() || line[pos] != ':')
            return std::nullopt;
        pos = skipWhitespace(line, pos + 1);

        Member member;
        member.key = std::string(key);
        member.valueStart = pos;
        const bool stringKey = key == "id" || key == "parentId" || key == "timestamp";
        if (stringKey && pos < line.size() && line[pos] == '"') {
            Position end = plainStringEnd(line, pos);
            if (end == npos)
                return std::nullopt;
            std::string_view value = line.substr(pos + 1, end - pos - 2);
            if (!Text::isValidUTF8(value))
                return std::nullopt;
            member.value = Value { Value::Kind::String, std::string(value) };
            pos = end;
        } else if (isLiteralNull(line, pos)) {
            member.value = Value { Value::Kind::Null, {} };
            pos += 4;
        } else {
            pos = skipValueStrictly(line, pos);
            if (pos == npos)
                return std::nullopt;
            member.value = Value { Value::Kind::Other, {} };
        }
        member.valueEnd = pos;
        result.push_back(std::move(member));

        pos = skipWhitespace(line, pos);
        if (pos < line.size() && line[pos] == ',') {
            ++pos;
            continue;
        }
        break;
    }
    if (pos >= line.size() || line[pos] != '}' || !onlyWhitespaceFrom(line, pos + 1))
        return std::nullopt;
    return result;
}

std::optional<std::string> JournalEnvelope::rewriteStateLine(std::string_view line, std::string_view expectedID,
    const std::optional<std::string>& parentID, std::string_view timestamp)
{
    std::optional<std::vector<Member>> found = members(line);
    if (!found)
        return std::nullopt;

    const Member* id = nullptr;
    const Member* parent = nullptr;
    const Member* time = nullptr;
    for (const auto& member : *found) {
        if (member.key == "nativeState")
            return std::nullopt;
        if (member.key == "id") {
            if (member.value.kind != Value::Kind::String || member.value.string != expectedID)
                return std::nullopt;
            id = &member;
        } else if (member.key == "parentId") {
            if (member.value.kind == Value::Kind::Other)
                return std::nullopt;
            parent = &member;
        } else if (member.key == "timestamp") {
            if (member.value.kind != Value::Kind::String)
                return std::nullopt;
            time = &member;
        }
    }
    if (!id || !parent || !time)
        return std::nullopt;

    // Identities and timestamps never need escaping; a value that would is
    // refused rather than written into the line unescaped.
    auto needsEscaping = [](std::string_view value) {
        for (unsigned char c : value) {
            if (c == '"' || c == '\\' || c < 0x20)
                return true;
        }
        return false;
    };
    if ((parentID && needsEscaping(*parentID)) || needsEscaping(timestamp))
        return std::nullopt;

    std::string result;
    result.reserve(line.size() + 64);
    Position copied = 0;
    for (const auto& member : *found) {
        if (&member != parent && &member != time)
            continue;
        result.append(line.substr(copied, member.valueStart - copied));
        if (&member == parent) {
            if (parentID) {
                result.push_back('"');
                result.append(*parentID);
                result.push_back('"');
            } else {
                result.append("null");
            }
        } else {
            result.push_back('"');
            result.append(timestamp);
            result.push_back('"');
        }
        copied = member.valueEnd;
    }
    result.append(line.substr(copied));
    return result;
}

} // namespace quix
