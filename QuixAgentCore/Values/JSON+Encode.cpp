#include "Values/JSON.h"

#include "Values/DoubleFormat.h"
#include "Values/JSON+Canonical.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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
//     form (DoubleFormat, which writes the same bytes faster): fixed notation
//     when that is no longer than the exponent form, else exponent form with a
//     sign and at least two exponent digits. So 10^15 is 1e+15, 0.5 is 0.5,
//     1e-7 is 1e-07 and negative zero is -0. NaN and the infinities have no
//     encoding: JSON::EncodingError.
//   - true, false and null as those words.
//
// The encoder writes straight into one std::string through a cursor. String
// content is scanned for bytes that need an escape eight bytes at a time and
// copied in runs between them.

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

// About the length of the encoding, from the shape of the value alone:
// strings are not scanned but given one sixteenth more for escapes, and
// numbers outside the plain-integer form count the longest shortest form. A
// long array is judged by an even sample of its elements, which spares a
// second pass over all of a large value's memory. A low guess only costs the
// string one more growth.
std::size_t sizeEstimate(const JSON& value)
{
    switch (value.kind()) {
    case JSON::Kind::Null:
    case JSON::Kind::Bool:
        return 5;
    case JSON::Kind::Number: {
        const auto integer = canonicalJSON::plainInteger(*value.numberIfAny());
        if (!integer)
            return DoubleFormat::maxLength;
        const auto magnitude = static_cast<std::uint64_t>(*integer < 0 ? -*integer : *integer);
        return static_cast<std::size_t>(canonicalJSON::decimalDigits(magnitude)) + (*integer < 0 ? 1 : 0);
    }
    case JSON::Kind::String: {
        const std::size_t length = value.stringIfAny()->size();
        return 2 + length + length / 16;
    }
    case JSON::Kind::Array: {
        const JSON::Array& elements = *value.arrayIfAny();
        constexpr std::size_t sampleSize = 64;
        if (elements.size() <= 4 * sampleSize) {
            std::size_t total = 2 + elements.size();
            for (const JSON& element : elements)
                total += sizeEstimate(element);
            return total;
        }
        const std::size_t stride = elements.size() / sampleSize;
        std::size_t sampled = 0;
        for (std::size_t index = 0; index < sampleSize; ++index)
            sampled += sizeEstimate(elements[index * stride]);
        // One eighth more for what the sample may have missed.
        const std::size_t scaled = sampled / sampleSize * elements.size();
        return 2 + elements.size() + scaled + scaled / 8;
    }
    case JSON::Kind::Object: {
        const JSON::Object& members = *value.objectIfAny();
        std::size_t total = 2 + members.size();
        for (const JSONMember& member : members)
            total += 3 + member.key.size() + member.key.size() / 16 + sizeEstimate(member.value);
        return total;
    }
    }
    return 0;
}

// Writes through a raw cursor into a buffer on the stack and hands it to the
// output string whenever it fills, so the hot paths store bytes without a
// capacity check per character and a small value costs the string a single
// append. Long runs of string content skip the buffer and go to the string
// directly.
class Writer {
public:
    Writer(std::string& out, const JSON& root)
        : out_(out)
        , root_(root)
        , start_(out.size())
    {
    }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // On failure the string is cut back to what it held before.
    ~Writer()
    {
        if (!finished_)
            out_.resize(start_);
    }

    void finish()
    {
        flush();
        finished_ = true;
    }

    void writeValue(const JSON& value)
    {
        switch (value.kind()) {
        case JSON::Kind::Null:
            writeLiteral("null", 4);
            return;
        case JSON::Kind::Bool:
            if (*value.boolIfAny())
                writeLiteral("true", 4);
            else
                writeLiteral("false", 5);
            return;
        case JSON::Kind::Number:
            writeNumber(*value.numberIfAny());
            return;
        case JSON::Kind::String:
            writeString(*value.stringIfAny());
            return;
        case JSON::Kind::Array: {
            const JSON::Array& elements = *value.arrayIfAny();
            put('[');
            for (std::size_t index = 0; index < elements.size(); ++index) {
                if (index)
                    put(',');
                // Numbers, the elements of the longest arrays, without the
                // round trip through the general case.
                if (const double* number = elements[index].numberIfAny()) {
                    writeNumber(*number);
                    continue;
                }
                writeValue(elements[index]);
            }
            put(']');
            return;
        }
        case JSON::Kind::Object: {
            const JSON::Object& members = *value.objectIfAny();
            put('{');
            bool first = true;
            for (const JSONMember& member : members) {
                if (!first)
                    put(',');
                first = false;
                writeString(member.key);
                put(':');
                writeValue(member.value);
            }
            put('}');
            return;
        }
        }
    }

private:
    static constexpr std::size_t bufferSize = 16384;
    // Runs at least this long bypass the buffer.
    static constexpr std::size_t directRun = 4096;

    void flush()
    {
        out_.append(buffer_, static_cast<std::size_t>(cursor_ - buffer_));
        cursor_ = buffer_;
    }

    // An output that outgrows the buffer is large: room for about all of it
    // is reserved at once, which spares the string its doubling copies and
    // touches no page that is not written.
    void spill()
    {
        if (!reserved_) {
            reserved_ = true;
            const std::size_t needed = start_ + sizeEstimate(root_);
            if (out_.capacity() < needed)
                out_.reserve(std::max(needed, 2 * out_.capacity()));
        }
        flush();
    }

    // Callers ask for a few dozen bytes at most.
    void reserve(std::size_t bytes)
    {
        if (static_cast<std::size_t>(buffer_ + bufferSize - cursor_) < bytes)
            spill();
    }

    void writeRun(const char* data, std::size_t length)
    {
        if (length >= directRun) {
            spill();
            out_.append(data, length);
            return;
        }
        reserve(length);
        std::memcpy(cursor_, data, length);
        cursor_ += length;
    }

    void put(char byte)
    {
        reserve(1);
        *cursor_++ = byte;
    }

    void writeLiteral(const char* text, std::size_t length)
    {
        reserve(length);
        std::memcpy(cursor_, text, length);
        cursor_ += length;
    }

    void writeString(std::string_view text)
    {
        const char* data = text.data();
        std::size_t remaining = text.size();
        put('"');
        while (true) {
            const std::size_t run = canonicalJSON::findEscape(data, remaining);
            writeRun(data, run);
            if (run == remaining)
                break;
            const auto byte = static_cast<unsigned char>(data[run]);
            reserve(6);
            std::memcpy(cursor_, escapes.text[byte].data(), 6);
            cursor_ += escapes.length[byte];
            data += run + 1;
            remaining -= run + 1;
        }
        put('"');
    }

    // |value| < 10^15: at most 15 digits and a sign.
    void writeInteger(std::int64_t value)
    {
        reserve(16);
        std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
        if (value < 0)
            *cursor_++ = '-';
        const int digits = canonicalJSON::decimalDigits(magnitude);
        char* end = cursor_ + digits;
        char* position = end;
        while (magnitude >= 100) {
            const std::size_t pair = static_cast<std::size_t>(magnitude % 100) * 2;
            magnitude /= 100;
            position -= 2;
            std::memcpy(position, &digitPairs[pair], 2);
        }
        if (magnitude >= 10)
            std::memcpy(position - 2, &digitPairs[static_cast<std::size_t>(magnitude) * 2], 2);
        else
            position[-1] = static_cast<char>('0' + magnitude);
        cursor_ = end;
    }

    void writeNumber(double number)
    {
        if (const auto integer = canonicalJSON::plainInteger(number)) {
            writeInteger(*integer);
            return;
        }
        if (!std::isfinite(number))
            throw JSON::EncodingError();
        reserve(DoubleFormat::bufferSize);
        cursor_ = DoubleFormat::writeShortest(number, cursor_);
    }

    std::string& out_;
    const JSON& root_;
    std::size_t start_;
    bool reserved_ { false };
    bool finished_ { false };
    char* cursor_ { buffer_ };
    char buffer_[bufferSize];
};

} // namespace

std::string JSON::encodedData(const JSON& value)
{
    std::string out;
    encodeInto(value, out);
    return out;
}

void JSON::encodeInto(const JSON& value, std::string& out)
{
    Writer writer(out, value);
    writer.writeValue(value);
    writer.finish();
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
