#include "Values/JSON.h"

#include "Values/DoubleFormat.h"
#include "Values/JSON+Canonical.h"
#include "Text/Text.h"

#include <cmath>

// The byte length of the canonical encoding, computed without encoding.
//
// The escaped length of each ASCII character and of U+2028 is measured once
// with the encoder itself, so these sizes follow whatever the encoder writes.
// Strings are walked with the same eight-byte scan the encoder uses: a byte the
// scan skips is one the encoder copies unchanged, so it counts 1. Texts given
// as bytes are measured as a value would hold them, with every ill-formed
// sequence replaced by U+FFFD; texts inside values are well-formed already.

namespace quix {

namespace {

using Table = std::int64_t[128];

// Measured with the encoder: the encoding of the one-character string,
// without its quotation marks. A character whose encoding failed would count
// 6, the longest escape.
struct EscapeLengths {
    Table lengths {};

    EscapeLengths()
    {
        for (int code = 0; code < 128; ++code) {
            const std::string encoded = JSON::encodedText(JSON(std::string(1, static_cast<char>(code))));
            lengths[code] = encoded.size() >= 2 ? static_cast<std::int64_t>(encoded.size()) - 2 : 6;
        }
    }
};

std::int64_t measureLineSeparator()
{
    const std::string encoded = JSON::encodedText(JSON("\xE2\x80\xA8"));
    return encoded.size() >= 2 ? static_cast<std::int64_t>(encoded.size()) - 2 : 3;
}

constexpr std::int64_t separators(std::size_t count) noexcept
{
    return count < 2 ? 0 : static_cast<std::int64_t>(count) - 1;
}

// The content size of the bytes. U+2028 and U+2029 need a look at the two bytes
// before their last one only when the encoder does not write them raw; U+2029
// is written exactly like U+2028.
std::int64_t contentSize(std::string_view bytes)
{
    const Table& table = JSON::escapeLengthTable();
    const std::int64_t separatorLength = JSON::lineSeparatorLength();
    const char* data = bytes.data();
    const std::size_t size = bytes.size();

    if (separatorLength == 3) {
        // Every byte counts 1 except those the scan stops at.
        auto total = static_cast<std::int64_t>(size);
        std::size_t index = 0;
        while (index < size) {
            index += canonicalJSON::findEscape(data + index, size - index);
            if (index == size)
                break;
            total += table[static_cast<unsigned char>(data[index])] - 1;
            ++index;
        }
        return total;
    }

    std::int64_t total = 0;
    unsigned char previous = 0;
    unsigned char beforePrevious = 0;
    for (std::size_t index = 0; index < size; ++index) {
        const auto byte = static_cast<unsigned char>(data[index]);
        if (byte < 0x80) {
            total += table[byte];
        } else if ((byte == 0xA8 || byte == 0xA9) && previous == 0x80 && beforePrevious == 0xE2) {
            // The two lead bytes already counted 1 each.
            total += separatorLength - 2;
        } else {
            total += 1;
        }
        beforePrevious = previous;
        previous = byte;
    }
    return total;
}

// The content size of the text a value makes of the bytes.
std::int64_t heldContentSize(std::string_view bytes)
{
    if (Text::isValidUTF8(bytes))
        return contentSize(bytes);
    return contentSize(Text::repairedUTF8(bytes));
}

} // namespace

const std::int64_t (&JSON::escapeLengthTable())[128]
{
    static const EscapeLengths measured;
    return measured.lengths;
}

std::int64_t JSON::lineSeparatorLength()
{
    static const std::int64_t measured = measureLineSeparator();
    return measured;
}

std::int64_t JSON::encodedSize(const JSON& value)
{
    switch (value.kind()) {
    case Kind::Null:
        return 4;
    case Kind::Bool:
        return *value.boolIfAny() ? 4 : 5;
    case Kind::Number:
        return numberEncodedSize(*value.numberIfAny());
    case Kind::String:
        return 2 + contentSize(*value.stringIfAny());
    case Kind::Array: {
        const Array& elements = *value.arrayIfAny();
        std::int64_t total = 2 + separators(elements.size());
        for (const JSON& element : elements)
            total += encodedSize(element);
        return total;
    }
    case Kind::Object:
        return objectEncodedSize(*value.objectIfAny(), {});
    }
    return 0;
}

std::int64_t JSON::objectEncodedSize(const Object& members,
    std::span<const std::pair<std::string, std::int64_t>> extraSizes)
{
    std::int64_t total = 2 + separators(members.size() + extraSizes.size());
    for (const JSONMember& member : members)
        total += contentSize(member.key) + 3 + encodedSize(member.value);
    for (const auto& [key, size] : extraSizes)
        total += heldContentSize(key) + 3 + size;
    return total;
}

std::int64_t JSON::arrayEncodedSize(std::span<const std::int64_t> sizes)
{
    std::int64_t total = 2 + separators(sizes.size());
    for (const std::int64_t size : sizes)
        total += size;
    return total;
}

std::int64_t JSON::numberEncodedSize(double number)
{
    if (const auto integer = canonicalJSON::plainInteger(number)) {
        const std::int64_t value = *integer;
        const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
        return (value < 0 ? 1 : 0) + canonicalJSON::decimalDigits(magnitude);
    }
    if (!std::isfinite(number))
        return 0;
    return static_cast<std::int64_t>(DoubleFormat::shortestLength(number));
}

std::int64_t JSON::stringContentSize(std::string_view bytes)
{
    return heldContentSize(bytes);
}

std::int64_t JSON::escapedByteCountOfSlice(std::string_view text, std::size_t offset, std::size_t length)
{
    if (offset >= text.size())
        return 0;
    return contentSize(text.substr(offset, length));
}

std::int64_t JSON::incrementalContentSize(std::string_view text, SizeCache& cache)
{
    const auto length = static_cast<std::int64_t>(text.size());
    if (length < cache.measuredBytes)
        cache = SizeCache {};
    if (cache.measuredBytes >= length)
        return cache.contentSize;
    // Texts grow by whole characters, so neither a line separator nor any
    // other character is split between two measurements.
    cache.contentSize += heldContentSize(text.substr(static_cast<std::size_t>(cache.measuredBytes)));
    cache.measuredBytes = length;
    return cache.contentSize;
}

std::optional<std::string_view> utf8Suffix(std::string_view text, std::int64_t n)
{
    if (n < 0 || n > static_cast<std::int64_t>(text.size()))
        return std::nullopt;
    return text.substr(static_cast<std::size_t>(n));
}

} // namespace quix
