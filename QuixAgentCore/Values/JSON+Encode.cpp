#include "Values/JSON.h"

#include "Values/JSON+Canonical.h"

#include <array>
#include <charconv>
#include <cmath>

// The canonical encoding.
//
// Journals, digests and operation ids are computed over these bytes and are
// kept for ever, so every rule below is fixed and pinned byte for byte by
// tests. Changing any of them changes stored data.
//
//   - Compact: no whitespace between tokens, no trailing newline. Any value may
//     stand at the top level.
//   - Object members in ascending byte order of the keys' UTF-8 forms, at every
//     level. JSONObject keeps its members in that order, so nothing sorts here.
//   - Strings: the quotation mark is written \" and the backslash \\. The slash
//     is written raw. Backspace, form feed, line feed, carriage return and tab
//     are written \b \f \n \r \t; every other byte below 0x20 as \u00XX with
//     lower-case hex digits. DEL (0x7F) and every byte from 0x80 on are written
//     raw, U+2028 and U+2029 included.
//   - Numbers: a finite, integral number with magnitude below 10^15 that is not
//     negative zero is written as plain integer digits with an optional minus
//     sign. Every other finite number is written as the shortest text that
//     reads back as the same double, as std::to_chars writes it in its shortest
//     form: fixed notation when that is no longer than the exponent form, else
//     exponent form with a sign and at least two exponent digits. So 10^15 is
//     1e+15, 0.5 is 0.5, 1e-7 is 1e-07 and negative zero is -0. NaN and the
//     infinities have no encoding: JSON::EncodingError.
//   - true, false and null as those words.
//
// The encoder appends to one std::string. String content is scanned for bytes
// that need an escape eight bytes at a time and copied in runs between them.

namespace quix {

namespace {

// The two-character escapes, and \u00XX for the rest of the controls.
struct EscapeTable {
    std::array<std::array<char, 6>, 128> text {};
    std::array<std::uint8_t, 128> length {};
};

constexpr EscapeTable makeEscapeTable()
{
    EscapeTable table;
    constexpr char hexDigits[] = "0123456789abcdef";
    for (unsigned byte = 0; byte < 0x20; ++byte) {
        table.text[byte] = { '\\', 'u', '0', '0', hexDigits[byte >> 4], hexDigits[byte & 0xF] };
        table.length[byte] = 6;
    }
    const auto shortEscape = [&](unsigned byte, char letter) {
        table.text[byte] = { '\\', letter };
        table.length[byte] = 2;
    };
    shortEscape('\b', 'b');
    shortEscape('\f', 'f');
    shortEscape('\n', 'n');
    shortEscape('\r', 'r');
    shortEscape('\t', 't');
    shortEscape('"', '"');
    shortEscape('\\', '\\');
    return table;
}

constexpr EscapeTable escapes = makeEscapeTable();

constexpr std::array<char, 200> makeDigitPairs()
{
    std::array<char, 200> pairs {};
    for (int value = 0; value < 100; ++value) {
        pairs[static_cast<std::size_t>(2 * value)] = static_cast<char>('0' + value / 10);
        pairs[static_cast<std::size_t>(2 * value + 1)] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}

constexpr std::array<char, 200> digitPairs = makeDigitPairs();

void writeString(std::string& out, std::string_view text)
{
    out.push_back('"');
    const char* data = text.data();
    std::size_t remaining = text.size();
    while (true) {
        const std::size_t run = canonicalJSON::findEscape(data, remaining);
        out.append(data, run);
        if (run == remaining)
            break;
        const auto byte = static_cast<unsigned char>(data[run]);
        out.append(escapes.text[byte].data(), escapes.length[byte]);
        data += run + 1;
        remaining -= run + 1;
    }
    out.push_back('"');
}

// |value| < 10^15, so at most 15 digits and a sign.
void writeInteger(std::string& out, std::int64_t value)
{
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* cursor = end;
    std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    while (magnitude >= 100) {
        const std::size_t pair = static_cast<std::size_t>(magnitude % 100) * 2;
        magnitude /= 100;
        cursor -= 2;
        cursor[0] = digitPairs[pair];
        cursor[1] = digitPairs[pair + 1];
    }
    if (magnitude >= 10) {
        const std::size_t pair = static_cast<std::size_t>(magnitude) * 2;
        cursor -= 2;
        cursor[0] = digitPairs[pair];
        cursor[1] = digitPairs[pair + 1];
    } else {
        *--cursor = static_cast<char>('0' + magnitude);
    }
    if (value < 0)
        *--cursor = '-';
    out.append(cursor, static_cast<std::size_t>(end - cursor));
}

void writeNumber(std::string& out, double number)
{
    if (const auto integer = canonicalJSON::plainInteger(number)) {
        writeInteger(out, *integer);
        return;
    }
    if (!std::isfinite(number))
        throw JSON::EncodingError();
    // The longest shortest form is 24 characters (-2.2250738585072014e-308).
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

void writeValue(std::string& out, const JSON& value)
{
    switch (value.kind()) {
    case JSON::Kind::Null:
        out.append("null", 4);
        return;
    case JSON::Kind::Bool:
        if (*value.boolIfAny())
            out.append("true", 4);
        else
            out.append("false", 5);
        return;
    case JSON::Kind::Number:
        writeNumber(out, *value.numberIfAny());
        return;
    case JSON::Kind::String:
        writeString(out, *value.stringIfAny());
        return;
    case JSON::Kind::Array: {
        out.push_back('[');
        bool first = true;
        for (const JSON& element : *value.arrayIfAny()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeValue(out, element);
        }
        out.push_back(']');
        return;
    }
    case JSON::Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (const JSONMember& member : *value.objectIfAny()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeString(out, member.key);
            out.push_back(':');
            writeValue(out, member.value);
        }
        out.push_back('}');
        return;
    }
    }
}

} // namespace

std::string JSON::encodedData(const JSON& value)
{
    std::string out;
    encodeInto(value, out);
    return out;
}

void JSON::encodeInto(const JSON& value, std::string& out)
{
    const std::size_t start = out.size();
    try {
        writeValue(out, value);
    } catch (const EncodingError&) {
        out.resize(start);
        throw;
    }
}

std::string JSON::encodedText(const JSON& value)
{
    try {
        return encodedData(value);
    } catch (const EncodingError&) {
        // A value that cannot be encoded reads as zero bytes: the empty text.
        return {};
    }
}

} // namespace quix
