#pragma once

// Private to the JSON sources: the parts of the canonical form that both the
// encoder and the size measurement decide, kept once so the two can never
// disagree: which bytes of a string pass through unchanged, and which numbers
// are written as plain integers.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quix::canonicalJSON {

// Control characters, the quotation mark and the backslash; every other byte
// (slash, DEL, everything from 0x80 on) is written as it is.
[[nodiscard]] constexpr bool needsEscape(unsigned char byte) noexcept
{
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// The index of the first byte that needs an escape, or `size` when none does.
//
// Each 64-bit word is tested with the classic "has a byte less than n" and
// "has a zero byte" tricks. A borrow can set a flag above a true hit, never
// below one, so a non-zero mask means the word holds a hit; the exact position
// is then found bytewise, which also keeps the scan independent of byte order.
[[nodiscard]] inline std::size_t findEscape(const char* data, std::size_t size) noexcept
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    std::size_t index = 0;
    for (; index + 8 <= size; index += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + index, sizeof word);
        const std::uint64_t quotes = word ^ (ones * '"');
        const std::uint64_t backslashes = word ^ (ones * '\\');
        const std::uint64_t hits = ((word - ones * 0x20) & ~word)
            | ((quotes - ones) & ~quotes)
            | ((backslashes - ones) & ~backslashes);
        if (hits & highBits)
            break;
    }
    for (; index < size; ++index) {
        if (needsEscape(static_cast<unsigned char>(data[index])))
            return index;
    }
    return size;
}

// The number of decimal digits of a value (1 for 0).
[[nodiscard]] inline int decimalDigits(std::uint64_t value) noexcept
{
    // Static: a plain constexpr local array is built on the stack at every call.
    static constexpr auto powersOfTen = [] {
        std::array<std::uint64_t, 20> powers {};
        std::uint64_t power = 1;
        for (auto& entry : powers) {
            entry = power;
            power *= 10;
        }
        return powers;
    }();
    // bit_width * log10(2) is the count or one less; OR-ing 1 changes neither
    // the count nor the estimate and keeps 0 at one digit.
    const std::uint64_t odd = value | 1;
    const int estimate = (std::bit_width(odd) * 1233) >> 12;
    return estimate + (odd >= powersOfTen[static_cast<std::size_t>(estimate)] ? 1 : 0);
}

// Plain integers stop below 10^15: they are exact in a double, and their size
// is the count of their digits.
inline constexpr double plainIntegerLimit = 1e15;

// The value of a finite, integral number with magnitude below 10^15 that is
// not negative zero; none for every other number.
[[nodiscard]] inline std::optional<std::int64_t> plainInteger(double number) noexcept
{
    if (!(number > -plainIntegerLimit && number < plainIntegerLimit))
        return std::nullopt;
    const auto integer = static_cast<std::int64_t>(number);
    if (static_cast<double>(integer) != number)
        return std::nullopt;
    if (integer == 0 && std::signbit(number))
        return std::nullopt;
    return integer;
}

} // namespace quix::canonicalJSON
