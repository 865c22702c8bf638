#include "Values/DoubleFormat.h"

#include "Values/JSON+Canonical.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

// Shortest digits by the Schubfach method (R. Giulietti, "The Schubfach way to
// render doubles", 2020), then the layout std::to_chars chooses for them.
//
// A finite double is v = c * 2^q. Every real number strictly between the
// midpoints to its neighbours reads back as v, and so do the midpoints
// themselves when c is even (reading rounds ties to even). Call that interval
// R. Pick the decimal exponent k = floor(log10(2^q)), so that 10^k <= 2^q <
// 10^(k+1): R is then at least one and less than ten units of 10^k wide. So R
// holds at most one multiple of 10 * 10^k, and whenever it holds one, that is
// the shortest answer; it can only be the multiple just below or just above v.
// Otherwise the answer has as many digits as floor(v / 10^k), and it is
// whichever of floor(v / 10^k) and that plus one lies in R, or the nearer to v
// when both do. The lowest doubles of each binade (c = 2^52) have a lower
// neighbour only half as far away, so R is three quarters as wide and k is
// floor(log10(3/4 * 2^q)) instead.
//
// The decisions need 4 * v / 10^k and the two boundaries in the same units
// exactly enough to compare them with integers. They are computed as products
// of 4c (or 4c - 2, 4c + 2) shifted left by h, with g, the 128 leading bits of
// 10^-k rounded up, and then rounded to odd: the integer part, with the lowest
// bit set when anything is left over. Only the last 64 bits of the 192-bit
// product are dropped, which keeps an integer result exact (the error of g
// times a multiplier below 2^64 never reaches the kept bits). A fractional
// result is right as long as its fraction is not within 2^-68 of 0 or 2^-69
// of 1; over every exponent and every multiplier below 2^55 the nearest a
// fraction comes to either is about 2^-65.4, found from the continued-fraction
// expansions of 2^q / 10^k. Rounding to odd keeps every comparison with an
// integer that the decisions make the same as with the exact value.
//
// The layout follows std::to_chars: fixed notation when it takes no more
// characters than exponent notation, where a whole number is written with all
// its exact digits rather than the shortest digits and zeros.

namespace quix::DoubleFormat {

namespace {

__extension__ typedef unsigned __int128 UInt128;

// --- Logarithms -------------------------------------------------------------------

// floor(q * log10(2)), for q in [-1074, 971].
constexpr int floorLog10Pow2(int q) noexcept
{
    return (q * 315653) >> 20;
}

// floor(q * log10(2) - log10(4/3)), for q in [-1073, 971]. Checked for every
// such q with exact arithmetic when it was written; every double that takes
// this path (the powers of two) is compared with std::to_chars by a test.
constexpr int floorLog10ThreeQuartersPow2(int q) noexcept
{
    return (q * 315653 - 131237) >> 20;
}

// floor(n * log2(10)), for n in [-292, 324].
constexpr int floorLog2Pow10(int n) noexcept
{
    return (n * 1741647) >> 19;
}

// --- The powers of ten --------------------------------------------------------------

// The exponents n = -k that doubles need: k runs from floorLog10Pow2(-1074)
// to floorLog10Pow2(971).
constexpr int minPower = -292;
constexpr int maxPower = 324;

// A non-negative integer of up to 1152 bits, enough for 10^324 and for 2^1120,
// only for building the table while compiling.
class BigNumber {
public:
    constexpr explicit BigNumber(std::uint32_t value) { limbs_[0] = value; }

    [[nodiscard]] static constexpr BigNumber powerOfTwo(int exponent)
    {
        BigNumber number(0);
        number.limbs_[static_cast<std::size_t>(exponent / 32)] = std::uint32_t { 1 } << (exponent % 32);
        return number;
    }

    constexpr void multiplyByTen()
    {
        std::uint64_t carry = 0;
        for (auto& limb : limbs_) {
            const std::uint64_t product = std::uint64_t { limb } * 10 + carry;
            limb = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
    }

    // Rounds down.
    constexpr void divideByTen()
    {
        std::uint64_t remainder = 0;
        for (std::size_t index = limbCount; index-- > 0;) {
            const std::uint64_t dividend = remainder << 32 | limbs_[index];
            limbs_[index] = static_cast<std::uint32_t>(dividend / 10);
            remainder = dividend % 10;
        }
    }

    [[nodiscard]] constexpr int bitLength() const
    {
        for (std::size_t index = limbCount; index-- > 0;) {
            if (limbs_[index])
                return static_cast<int>(index * 32) + std::bit_width(limbs_[index]);
        }
        return 0;
    }

    // The 64 bits from bit `position` up; bits below bit 0 read as zeros.
    [[nodiscard]] constexpr std::uint64_t bitsFrom(int position) const
    {
        const int index = position >= 0 ? position / 32 : -((31 - position) / 32);
        const int shift = position - index * 32;
        const std::uint64_t low = limbAt(index) | limbAt(index + 1) << 32;
        if (shift == 0)
            return low;
        return low >> shift | limbAt(index + 2) << (64 - shift);
    }

private:
    static constexpr std::size_t limbCount = 36;

    [[nodiscard]] constexpr std::uint64_t limbAt(int index) const
    {
        return index < 0 || index >= static_cast<int>(limbCount) ? 0 : limbs_[static_cast<std::size_t>(index)];
    }

    std::array<std::uint32_t, limbCount> limbs_ {};
};

// g(n) = floor(10^n * 2^(127 - floorLog2Pow10(n))) + 1: the leading 128 bits
// of 10^n, rounded up, with the top bit set.
struct PowerOfTen {
    std::uint64_t high;
    std::uint64_t low;
};

using PowerTable = std::array<PowerOfTen, maxPower - minPower + 1>;

constexpr PowerOfTen roundedUp(std::uint64_t high, std::uint64_t low)
{
    return low == ~std::uint64_t { 0 } ? PowerOfTen { high + 1, 0 } : PowerOfTen { high, low + 1 };
}

constexpr PowerTable makePowerTable()
{
    PowerTable table {};
    // 10^n for n >= 0: the bits below the leading 128 are dropped.
    BigNumber power(1);
    for (int n = 0; n <= maxPower; ++n) {
        const int bottom = power.bitLength() - 128;
        table[static_cast<std::size_t>(n - minPower)] = roundedUp(power.bitsFrom(bottom + 64), power.bitsFrom(bottom));
        power.multiplyByTen();
    }
    // 10^-m as floor(2^1120 / 10^m), divided down one power at a time (the
    // floor of a floor is the floor of the whole quotient); its leading 128
    // bits are floor(10^-m * 2^(127 - floor(log2(10^-m)))).
    BigNumber quotient = BigNumber::powerOfTwo(1120);
    for (int m = 1; m <= -minPower; ++m) {
        quotient.divideByTen();
        const int bottom = quotient.bitLength() - 128;
        table[static_cast<std::size_t>(-m - minPower)] =
            roundedUp(quotient.bitsFrom(bottom + 64), quotient.bitsFrom(bottom));
    }
    return table;
}

constexpr PowerTable powersOfTen = makePowerTable();

// The logarithm shortcuts against exact bit lengths of the powers of ten.
constexpr bool logarithmsHold()
{
    std::array<int, maxPower + 2> lengths {};  // bit length of 10^m
    BigNumber power(1);
    for (auto& length : lengths) {
        length = power.bitLength();
        power.multiplyByTen();
    }
    const auto length = [&](int m) { return lengths[static_cast<std::size_t>(m)]; };
    for (int n = minPower; n <= maxPower; ++n) {
        if (floorLog2Pow10(n) != (n >= 0 ? length(n) - 1 : -length(-n)))
            return false;
    }
    // 10^k <= 2^q < 10^(k+1); no power of ten above 1 is a power of two.
    for (int q = -1074; q <= 971; ++q) {
        const int k = floorLog10Pow2(q);
        const bool holds = q >= 0 ? (k == 0 || length(k) <= q) && q < length(k + 1)
                                  : k < 0 && -q < length(-k) && length(-k - 1) <= -q;
        if (!holds)
            return false;
    }
    return -floorLog10Pow2(-1074) == maxPower && -floorLog10Pow2(971) == minPower
        && -floorLog10ThreeQuartersPow2(-1073) <= maxPower && -floorLog10ThreeQuartersPow2(971) >= minPower;
}

static_assert(logarithmsHold());
static_assert(powersOfTen[-minPower].high == 0x8000000000000000 && powersOfTen[-minPower].low == 1, "g(0) is 2^127 + 1");
static_assert(powersOfTen[1 - minPower].high == 0xA000000000000000 && powersOfTen[1 - minPower].low == 1, "g(1) is 10 * 2^124 + 1");

// --- Shortest digits ---------------------------------------------------------------

// floor(g * x / 2^132), with the lowest bit set when the quotient is not whole,
// computed with the lowest 64 bits of the product dropped. x < 2^63.
inline std::uint64_t roundToOdd(const PowerOfTen& g, std::uint64_t x) noexcept
{
    const UInt128 lowProduct = static_cast<UInt128>(g.low) * x;
    const UInt128 product = static_cast<UInt128>(g.high) * x + (lowProduct >> 64);
    const auto high = static_cast<std::uint64_t>(product >> 64);
    const auto low = static_cast<std::uint64_t>(product);
    return high >> 4 | static_cast<std::uint64_t>(((high & 0xF) | low) != 0);
}

// digits * 10^exponent.
struct Decimal {
    std::uint64_t digits;
    int exponent;
};

// The shortest decimal in R for v = c * 2^q, possibly with trailing zeros.
// `closerBelow` marks the lowest double of a binade above the first, whose
// lower neighbour is half as far as its upper one.
inline Decimal shortestDecimal(std::uint64_t c, int q, bool closerBelow) noexcept
{
    const int k = closerBelow ? floorLog10ThreeQuartersPow2(q) : floorLog10Pow2(q);
    // 4c << h times g is 4v / 10^k scaled by 2^132; h is 5 to 8.
    const int h = q + floorLog2Pow10(-k) + 5;
    const PowerOfTen& g = powersOfTen[static_cast<std::size_t>(-k - minPower)];
    const std::uint64_t center = c << 2;
    const std::uint64_t vb = roundToOdd(g, center << h);
    const std::uint64_t lower = roundToOdd(g, (center - (closerBelow ? 1 : 2)) << h);
    const std::uint64_t upper = roundToOdd(g, (center + 2) << h);
    // The boundaries belong to R only when c is even; an excluded boundary
    // must lie strictly below (above) a candidate, which adding 1 expresses.
    const std::uint64_t excluded = c & 1;

    const std::uint64_t s = vb >> 2;
    if (s >= 10) {
        const std::uint64_t belowTen = s / 10 * 10;
        const std::uint64_t aboveTen = belowTen + 10;
        const bool belowIn = lower + excluded <= belowTen << 2;
        const bool aboveIn = (aboveTen << 2) + excluded <= upper;
        if (belowIn != aboveIn)
            return { belowIn ? belowTen : aboveTen, k };
    }
    const std::uint64_t t = s + 1;
    const bool sIn = lower + excluded <= s << 2;
    const bool tIn = (t << 2) + excluded <= upper;
    if (sIn != tIn)
        return { sIn ? s : t, k };
    // Both are in R: the nearer to v, and the even one on a tie.
    const std::uint64_t middle = (s + t) << 1;
    const bool takeS = vb < middle || (vb == middle && (s & 1) == 0);
    return { takeS ? s : t, k };
}

// The digits of a finite, non-zero double and where they stand.
struct Shape {
    std::uint64_t digits;  // no trailing zeros
    int count;             // of digits
    int exponent;          // value = digits * 10^exponent
    bool fixed;            // fixed notation rather than exponent notation
    int length;            // of the text, without a sign
};

inline Shape shapeOf(std::uint64_t bits) noexcept
{
    const std::uint64_t fraction = bits & ((std::uint64_t { 1 } << 52) - 1);
    const int biasedExponent = static_cast<int>(bits >> 52 & 0x7FF);
    Decimal decimal {};
    if (biasedExponent == 0)
        decimal = shortestDecimal(fraction, -1074, false);
    else
        decimal = shortestDecimal(fraction | std::uint64_t { 1 } << 52, biasedExponent - 1075,
            fraction == 0 && biasedExponent > 1);

    while (decimal.digits % 10 == 0) {
        decimal.digits /= 10;
        ++decimal.exponent;
    }
    Shape shape { decimal.digits, canonicalJSON::decimalDigits(decimal.digits), decimal.exponent, false, 0 };
    const int scientific = shape.exponent + shape.count - 1;
    const int scientificLength = shape.count + (shape.count > 1 ? 1 : 0) + 2 + (scientific <= -100 || scientific >= 100 ? 3 : 2);
    int fixedLength;
    if (shape.exponent >= 0)
        fixedLength = scientific + 1;
    else if (scientific >= 0)
        fixedLength = shape.count + 1;
    else
        fixedLength = shape.count + 1 - scientific;
    shape.fixed = fixedLength <= scientificLength;
    shape.length = shape.fixed ? fixedLength : scientificLength;
    return shape;
}

// --- Writing -------------------------------------------------------------------------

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

// Writes exactly `count` digits of value (leading zeros if it has fewer),
// ending just before `end`.
inline void writeDigits(char* end, std::uint64_t value, int count) noexcept
{
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, &digitPairs[static_cast<std::size_t>(value % 100) * 2], 2);
        value /= 100;
    }
    if (count)
        end[-1] = static_cast<char>('0' + value % 10);
}

// The exact digits of a whole double, which has `count` of them (at most 22).
void writeWholeNumber(char* out, std::uint64_t bits, int count) noexcept
{
    const int biasedExponent = static_cast<int>(bits >> 52 & 0x7FF);
    const std::uint64_t c = (bits & ((std::uint64_t { 1 } << 52) - 1)) | std::uint64_t { 1 } << 52;
    const int q = biasedExponent - 1075;
    if (q <= 0) {
        writeDigits(out + count, c >> -q, count);
        return;
    }
    const UInt128 value = static_cast<UInt128>(c) << q;
    constexpr std::uint64_t tenToSixteen = 10000000000000000;
    if (count <= 16) {
        writeDigits(out + count, static_cast<std::uint64_t>(value), count);
        return;
    }
    writeDigits(out + count, static_cast<std::uint64_t>(value % tenToSixteen), 16);
    writeDigits(out + count - 16, static_cast<std::uint64_t>(value / tenToSixteen), count - 16);
}

char* writeShape(const Shape& shape, std::uint64_t bits, char* out) noexcept
{
    const int count = shape.count;
    const int scientific = shape.exponent + count - 1;
    if (!shape.fixed) {
        // The digits one place to the right, then the first moved in front of
        // the point.
        writeDigits(out + 1 + count, shape.digits, count);
        out[0] = out[1];
        char* p = out + 1;
        if (count > 1) {
            out[1] = '.';
            p = out + 1 + count;
        }
        *p++ = 'e';
        *p++ = scientific < 0 ? '-' : '+';
        const auto magnitude = static_cast<std::uint64_t>(scientific < 0 ? -scientific : scientific);
        const int exponentDigits = magnitude >= 100 ? 3 : 2;
        writeDigits(p + exponentDigits, magnitude, exponentDigits);
        return p + exponentDigits;
    }
    if (shape.exponent > 0) {
        writeWholeNumber(out, bits, scientific + 1);
        return out + scientific + 1;
    }
    if (shape.exponent == 0) {
        writeDigits(out + count, shape.digits, count);
        return out + count;
    }
    if (scientific >= 0) {
        // The integer part moves one place left to open a gap for the point.
        writeDigits(out + 1 + count, shape.digits, count);
        std::memmove(out, out + 1, static_cast<std::size_t>(scientific + 1));
        out[scientific + 1] = '.';
        return out + 1 + count;
    }
    const int zeros = -scientific - 1;
    out[0] = '0';
    out[1] = '.';
    std::memset(out + 2, '0', static_cast<std::size_t>(zeros));
    writeDigits(out + 2 + zeros + count, shape.digits, count);
    return out + 2 + zeros + count;
}

} // namespace

char* writeShortest(double value, char* out) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    assert((bits >> 52 & 0x7FF) != 0x7FF);
    if (bits >> 63)
        *out++ = '-';
    if ((bits << 1) == 0) {
        *out = '0';
        return out + 1;
    }
    return writeShape(shapeOf(bits), bits, out);
}

std::size_t shortestLength(double value) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    assert((bits >> 52 & 0x7FF) != 0x7FF);
    const std::size_t sign = bits >> 63;
    if ((bits << 1) == 0)
        return sign + 1;
    return sign + static_cast<std::size_t>(shapeOf(bits).length);
}

} // namespace quix::DoubleFormat
