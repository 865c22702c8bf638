#include "Values/DoubleFormat.h"

#include "Values/JSON+Canonical.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>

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
// Most numbers people and programs write have few digits, and their answer
// lies on the grid of 10^(k+1); a check in floating-point arithmetic finds it
// there first (decimalOnCoarseGrid), and the search above runs only when that
// check cannot tell.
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

// The shortest decimal in R for v = c * 2^q, often with trailing zeros.
// `closerBelow` marks the lowest double of a binade above the first, whose
// lower neighbour is half as far away as its upper one.
[[gnu::always_inline]] inline Decimal shortestDecimal(std::uint64_t c, int q, bool closerBelow) noexcept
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

    // Every test is made and the answer picked without a branch: which way
    // each goes is close to a coin toss for the digits of real data, and a
    // mispredicted branch costs more than all of them.
    const std::uint64_t s = vb >> 2;
    const std::uint64_t t = s + 1;
    const std::uint64_t tens = s / 10;
    const bool belowTenIn = lower + excluded <= tens * 40;
    const bool aboveTenIn = (tens + 1) * 40 + excluded <= upper;
    const bool sIn = lower + excluded <= s << 2;
    const bool tIn = (t << 2) + excluded <= upper;
    // When both are in R, the nearer to v, and the even one on a tie.
    const std::uint64_t middle = (s + t) << 1;
    const bool sNearer = (vb < middle) | ((vb == middle) & ((s & 1) == 0));
    const bool takeS = sIn & (!tIn | sNearer);
    const bool takeTen = (belowTenIn != aboveTenIn) & (s >= 10);
    const std::uint64_t ten = belowTenIn ? tens : tens + 1;
    const std::uint64_t one = takeS ? s : t;
    return { takeTen ? ten : one, k + static_cast<int>(takeTen) };
}

// --- Digits --------------------------------------------------------------------------
//
// The digits are made as ASCII inside 64-bit words, eight at a time, and stored
// with whole-word stores at their place in the text. Writing them to memory in
// small pieces and reading them back in wider ones would stall: a load that
// spans several pending stores waits until they have all reached the cache.

static_assert(std::endian::native == std::endian::little, "the digit words are laid out for little-endian stores");

// The eight digits of a value below 10^8 as ASCII, the first in the lowest
// byte. Each step splits every lane of the word into a high and a low half,
// dividing by 10000, 100 and 10 with a multiplication and a shift that are
// exact for the lane's range.
constexpr std::uint64_t eightDigits(std::uint32_t value) noexcept
{
    const std::uint64_t fours = (value / 10000) | std::uint64_t { value % 10000 } << 32;
    const std::uint64_t hundreds = ((fours * 10486) >> 20) & 0x0000007F0000007F;
    const std::uint64_t twos = hundreds | (fours - hundreds * 100) << 16;
    const std::uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000F;
    const std::uint64_t ones = tens | (twos - tens * 10) << 8;
    return ones + 0x3030303030303030;
}

static_assert(eightDigits(12345678) == 0x3837363534333231);
static_assert(eightDigits(90000009) == 0x3930303030303039);

// The two digits of each number below 100, for the exponent.
constexpr std::array<char, 200> digitPairs = [] {
    std::array<char, 200> pairs {};
    for (std::size_t value = 0; value < 100; ++value) {
        pairs[2 * value] = static_cast<char>('0' + value / 10);
        pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}();

// One step of counting the decimal zeros at the end of a number, without
// dividing: with m the inverse of 5^n modulo 2^64, x * m rotated right by n is
// x / 10^n when 10^n divides x, and above (2^64 - 1) / 10^n otherwise
// (multiplying by m permutes the residues and maps the multiples of 5^n onto
// the smallest ones; the rotation brings any low bits, which a multiple of 2^n
// lacks, to the top). The step divides out 10^n when it divides the value and
// adds n to the count, selecting with masks: which steps divide varies from
// number to number, and a mispredicted branch costs more than the step.
template <int n>
inline void divideOutZeros(std::uint64_t& value, int& count) noexcept
{
    constexpr auto constants = [] {
        std::uint64_t powerOfFive = 1;
        std::uint64_t powerOfTen = 1;
        for (int i = 0; i < n; ++i) {
            powerOfFive *= 5;
            powerOfTen *= 10;
        }
        // Newton's iteration for the inverse modulo 2^64 of an odd number a:
        // each step doubles the number of correct low bits, and a is its own
        // inverse in the lowest three.
        std::uint64_t inverse = powerOfFive;
        for (int i = 0; i < 5; ++i)
            inverse *= 2 - powerOfFive * inverse;
        return std::array<std::uint64_t, 2> { inverse, ~std::uint64_t { 0 } / powerOfTen };
    }();
    const std::uint64_t quotient = std::rotr(value * constants[0], n);
    const std::uint64_t divides = std::uint64_t { 0 } - static_cast<std::uint64_t>(quotient <= constants[1]);
    value = (quotient & divides) | (value & ~divides);
    count += n & static_cast<int>(divides);
}

// The number of decimal zeros at the end of a number below 10^16: steps of 8,
// 4, 2 and 1 find up to 15.
inline int trailingZeros(std::uint64_t value) noexcept
{
    int count = 0;
    divideOutZeros<8>(value, count);
    divideOutZeros<4>(value, count);
    divideOutZeros<2>(value, count);
    divideOutZeros<1>(value, count);
    return count;
}

constexpr auto tenToThe = [] {
    std::array<std::uint64_t, 18> powers {};
    std::uint64_t power = 1;
    for (auto& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// The significant digits of a finite, non-zero double, and the layout of its
// text.
struct Shape {
    char first;            // the first digit, as ASCII
    std::uint64_t middle;  // the 2nd to 9th digits, as ASCII, zero-padded
    std::uint64_t last;    // the 10th to 17th
    int count;             // of significant digits, trailing zeros dropped
    int scientific;        // the exponent of the first digit
    bool fixed;            // fixed notation rather than exponent notation
    int length;            // of the text, without a sign
};

// 10^0 to 10^22, every power of ten a double holds exactly.
constexpr auto exactPowersOfTen = [] {
    std::array<double, 23> powers {};
    double power = 1;
    for (double& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// The answer when it lies on the grid of 10^(k+1), found with floating-point
// arithmetic; none when it may not (then the search decides). That grid holds
// at most one point of R, and the short decimals people and programs write
// (prices, scores, measurements) always have their digits there.
//
// v * 10^p is rounded to the nearest integer m; m < c < 2^53, so m and 10^p
// (p <= 22) are exact doubles and m / 10^p is correctly rounded, to nearest
// with ties to even just as reading a decimal is. So m / 10^p == v says
// exactly that m * 10^-p reads back as v. A rounding that picks the wrong
// neighbour only sends the number to the search.
inline std::optional<Decimal> decimalOnCoarseGrid(double magnitude, int q) noexcept
{
    const int p = -floorLog10Pow2(q) - 1;
    if (p < 0 || p > 22)
        return std::nullopt;
    const double power = exactPowersOfTen[static_cast<std::size_t>(p)];
    const double scaled = magnitude * power;
    // Adding and removing 2^52 rounds to an integer below 2^52; from there
    // on every double is one.
    constexpr double twoTo52 = 4503599627370496.0;
    const double rounded = scaled < twoTo52 ? (scaled + twoTo52) - twoTo52 : scaled;
    if (rounded / power != magnitude)
        return std::nullopt;
    return Decimal { static_cast<std::uint64_t>(rounded), -p };
}

[[gnu::always_inline]] inline Shape shapeOf(std::uint64_t bits) noexcept
{
    const std::uint64_t fraction = bits & ((std::uint64_t { 1 } << 52) - 1);
    const int biasedExponent = static_cast<int>(bits >> 52 & 0x7FF);
    Decimal decimal {};
    if (biasedExponent == 0) {
        decimal = shortestDecimal(fraction, -1074, false);
    } else if (const auto onGrid = decimalOnCoarseGrid(std::bit_cast<double>(bits & ~(std::uint64_t { 1 } << 63)), biasedExponent - 1075)) {
        decimal = *onGrid;
    } else {
        decimal = shortestDecimal(fraction | std::uint64_t { 1 } << 52, biasedExponent - 1075,
            fraction == 0 && biasedExponent > 1);
    }

    // Scaled to exactly 17 digits, so every digit has a fixed place. A normal
    // double's digits number 15 to 17 (v / 10^k is at least 2^52, and the
    // search may drop one digit), which two comparisons tell; counting digits
    // through the highest set bit would cost a bit scan, which on many
    // processors waits for the previous result in its register and so chains
    // one number's work to the last one's.
    const int written = biasedExponent == 0 ? canonicalJSON::decimalDigits(decimal.digits)
                                            : 15 + static_cast<int>(decimal.digits >= tenToThe[15])
            + static_cast<int>(decimal.digits >= tenToThe[16]);
    const std::uint64_t digits = decimal.digits * tenToThe[static_cast<std::size_t>(17 - written)];
    const std::uint64_t first = digits / tenToThe[16];
    const std::uint64_t rest = digits - first * tenToThe[16];
    const std::uint64_t middleValue = rest / tenToThe[8];
    Shape shape {};
    shape.first = static_cast<char>('0' + first);
    shape.middle = eightDigits(static_cast<std::uint32_t>(middleValue));
    shape.last = eightDigits(static_cast<std::uint32_t>(rest - middleValue * tenToThe[8]));
    shape.count = written - trailingZeros(decimal.digits);
    shape.scientific = decimal.exponent + written - 1;

    const int count = shape.count;
    const int scientific = shape.scientific;
    const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + (scientific <= -100 || scientific >= 100 ? 3 : 2);
    int fixedLength;
    if (scientific >= count - 1)
        fixedLength = scientific + 1;  // a whole number
    else if (scientific >= 0)
        fixedLength = count + 1;
    else
        fixedLength = count + 1 - scientific;
    shape.fixed = fixedLength <= scientificLength;
    shape.length = shape.fixed ? fixedLength : scientificLength;
    return shape;
}

// --- Writing -------------------------------------------------------------------------
//
// Each piece is stored whole at its place; a store may run past the piece's
// end, into bytes that a later store overwrites or that lie beyond the text.

// The 17 digits at `out`.
inline void storeDigits(const Shape& shape, char* out) noexcept
{
    out[0] = shape.first;
    std::memcpy(out + 1, &shape.middle, 8);
    std::memcpy(out + 9, &shape.last, 8);
}

// The exact digits of a whole double of `count` (at most 22) digits. Rare:
// fixed notation is shorter only up to 10^22.
void writeWholeNumber(char* out, std::uint64_t bits, int count) noexcept
{
    const int q = static_cast<int>(bits >> 52 & 0x7FF) - 1075;
    const std::uint64_t c = (bits & ((std::uint64_t { 1 } << 52) - 1)) | std::uint64_t { 1 } << 52;
    const UInt128 value = q <= 0 ? UInt128 { c >> -q } : static_cast<UInt128>(c) << q;
    const auto high = static_cast<std::uint64_t>(value / tenToThe[16]);
    const auto low = static_cast<std::uint64_t>(value % tenToThe[16]);
    // 24 digits, zero-padded; the number is the last `count` of them.
    std::uint64_t words[3] = {
        eightDigits(static_cast<std::uint32_t>(high)),
        eightDigits(static_cast<std::uint32_t>(low / tenToThe[8])),
        eightDigits(static_cast<std::uint32_t>(low % tenToThe[8])),
    };
    char text[24];
    std::memcpy(text, words, sizeof text);
    std::memcpy(out, text + 24 - count, static_cast<std::size_t>(count));
}

// The text of a finite, non-zero double without its sign.
char* writeUnsigned(std::uint64_t bits, char* out) noexcept
{
    const Shape shape = shapeOf(bits);
    const int count = shape.count;
    const int scientific = shape.scientific;
    if (!shape.fixed) {
        // The point is overwritten by the 'e' when there is one digit.
        out[0] = shape.first;
        out[1] = '.';
        std::memcpy(out + 2, &shape.middle, 8);
        std::memcpy(out + 10, &shape.last, 8);
        char* p = out + count + (count > 1 ? 1 : 0);
        const auto magnitude = static_cast<std::uint32_t>(scientific < 0 ? -scientific : scientific);
        p[0] = 'e';
        p[1] = scientific < 0 ? '-' : '+';
        if (magnitude >= 100) {
            p[2] = static_cast<char>('0' + magnitude / 100);
            std::memcpy(p + 3, &digitPairs[(magnitude % 100) * 2], 2);
            return p + 5;
        }
        std::memcpy(p + 2, &digitPairs[magnitude * 2], 2);
        return p + 4;
    }
    if (scientific >= count - 1) {
        if (scientific > count - 1) {
            writeWholeNumber(out, bits, scientific + 1);
            return out + scientific + 1;
        }
        storeDigits(shape, out);
        return out + count;
    }
    if (scientific >= 0) {
        // The digits after the point are the 16 below the first, moved down
        // past the integer part.
        const int integerDigits = scientific + 1;
        storeDigits(shape, out);
        const UInt128 below = static_cast<UInt128>(shape.last) << 64 | shape.middle;
        const UInt128 fraction = below >> (8 * (integerDigits - 1));
        out[integerDigits] = '.';
        std::memcpy(out + integerDigits + 1, &fraction, 16);
        return out + count + 1;
    }
    // At most three zeros after the point: a fourth would make the exponent
    // form shorter.
    const int zeros = -scientific - 1;
    std::memcpy(out, "0.000000", 8);
    storeDigits(shape, out + 2 + zeros);
    return out + 2 + zeros + count;
}

} // namespace

char* writeShortest(double value, char* out) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    assert((bits >> 52 & 0x7FF) != 0x7FF);
    // Without a branch: the sign of real data is often a coin toss.
    *out = '-';
    out += bits >> 63;
    if ((bits << 1) == 0) {
        *out = '0';
        return out + 1;
    }
    return writeUnsigned(bits, out);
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
