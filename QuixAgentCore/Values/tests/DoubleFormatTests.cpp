#include "Values/DoubleFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace quix {
namespace {

// Also checks that nothing is written past the room the caller gives.
std::string ours(double value)
{
    constexpr char canary = '#';
    char buffer[DoubleFormat::bufferSize + 8];
    std::fill(std::begin(buffer), std::end(buffer), canary);
    char* end = DoubleFormat::writeShortest(value, buffer);
    if (std::any_of(buffer + DoubleFormat::bufferSize, std::end(buffer), [](char byte) { return byte != canary; }))
        return "wrote past its room";
    if (end - buffer > static_cast<std::ptrdiff_t>(DoubleFormat::maxLength))
        return "longer than the longest text";
    return std::string(buffer, end);
}

std::string standard(double value)
{
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Both signs, text and length, against std::to_chars; stops a sweep at the
// first difference so that a fault reports one value, not a million.
::testing::AssertionResult sameAsStandard(double value)
{
    for (const double candidate : { value, -value }) {
        const std::string expected = standard(candidate);
        const std::string actual = ours(candidate);
        const std::size_t length = DoubleFormat::shortestLength(candidate);
        if (actual != expected || length != expected.size()) {
            return ::testing::AssertionFailure() << "bits " << std::hex << std::bit_cast<std::uint64_t>(candidate)
                                                 << ": std::to_chars wrote " << expected << ", we wrote " << actual
                                                 << " and measured " << std::dec << length;
        }
    }
    return ::testing::AssertionSuccess();
}

// splitmix64: the same sequence on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) { }

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

TEST(DoubleFormat, KnownTexts)
{
    struct Case { const char* name; double value; const char* expected; };
    const Case cases[] = {
        {"zero", 0.0, "0"},
        {"negative zero", -0.0, "-0"},
        {"one", 1.0, "1"},
        {"a half", 0.5, "0.5"},
        {"0.1", 0.1, "0.1"},
        {"0.3, not 0.30000000000000004", 0.3, "0.3"},
        {"0.1 + 0.2", 0.1 + 0.2, "0.30000000000000004"},
        {"one third", 1.0 / 3.0, "0.3333333333333333"},
        {"fixed and exponent forms equally long: fixed", 0.00012, "0.00012"},
        {"exponent form shorter", 0.0001, "1e-04"},
        {"two exponent digits at least", 1e-7, "1e-07"},
        {"three exponent digits", 1e-100, "1e-100"},
        {"10^15", 1e15, "1e+15"},
        {"2^53", 9007199254740992.0, "9007199254740992"},
        {"2^53 + 2", 9007199254740994.0, "9007199254740994"},
        {"whole number in fixed form keeps its exact digits", 1152921504606846976.0, "1152921504606846976"},
        {"22 exact digits", 1234567890123456774144.0, "1234567890123456774144"},
        {"17 digits, fixed is shorter", 123456789012345680.0, "123456789012345680"},
        {"10^21", 1e21, "1e+21"},
        {"10^23, whose double lies below it", 1e23, "1e+23"},
        {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {"smallest normal", std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {"largest subnormal", std::bit_cast<double>(std::uint64_t { 0x000FFFFFFFFFFFFF }), "2.225073858507201e-308"},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
        {"twelve times the smallest subnormal", 12 * std::numeric_limits<double>::denorm_min(), "6e-323"},
        {"negative", -2.5, "-2.5"},
        {"longest text", -std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ours(c.value), c.expected);
        EXPECT_EQ(DoubleFormat::shortestLength(c.value), std::string(c.expected).size());
        EXPECT_TRUE(sameAsStandard(c.value));
    }
}

TEST(DoubleFormat, EveryPowerOfTwoMatchesTheStandard)
{
    // The lowest double of each binade, whose lower neighbour is closer than
    // its upper one, and the doubles on either side of it.
    for (std::uint64_t exponent = 0; exponent < 0x7FF; ++exponent) {
        for (const std::uint64_t fraction : { std::uint64_t { 0 }, std::uint64_t { 1 }, (std::uint64_t { 1 } << 52) - 1 }) {
            const double value = std::bit_cast<double>(exponent << 52 | fraction);
            ASSERT_TRUE(sameAsStandard(value));
        }
    }
}

TEST(DoubleFormat, PowersOfTenAndTheirNeighboursMatchTheStandard)
{
    for (int power = -324; power <= 308; ++power) {
        const std::string text = "1e" + std::to_string(power);
        const double value = std::strtod(text.c_str(), nullptr);
        SCOPED_TRACE(text);
        ASSERT_TRUE(sameAsStandard(value));
        ASSERT_TRUE(sameAsStandard(std::nextafter(value, 0.0)));
        ASSERT_TRUE(sameAsStandard(std::nextafter(value, std::numeric_limits<double>::infinity())));
    }
}

TEST(DoubleFormat, RangesThatChangeFormMatchTheStandard)
{
    struct Case { const char* name; double start; };
    const Case cases[] = {
        {"around 2^53", 9007199254740992.0},
        {"around 10^15", 1e15},
        {"around 10^17", 1e17},
        {"around 10^21", 1e21},
        {"around 10^22", 1e22},
        {"around 10^-5", 1e-5},
        {"around the largest double", std::numeric_limits<double>::max()},
        {"around the smallest normal", std::numeric_limits<double>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double down = c.start;
        double up = c.start;
        for (int step = 0; step < 2000; ++step) {
            ASSERT_TRUE(sameAsStandard(down));
            ASSERT_TRUE(sameAsStandard(up));
            down = std::nextafter(down, 0.0);
            up = std::nextafter(up, std::numeric_limits<double>::max());
        }
    }
    // Whole numbers from 10^15 on, which the JSON encoder no longer writes as
    // plain integers.
    for (std::int64_t integer = 1000000000000000; integer < 1000000000000000 + 20000; ++integer)
        ASSERT_TRUE(sameAsStandard(static_cast<double>(integer)));
    for (std::uint64_t fraction = 1; fraction < 20000; ++fraction)
        ASSERT_TRUE(sameAsStandard(std::bit_cast<double>(fraction)));
}

TEST(DoubleFormat, AMillionRandomDoublesMatchTheStandard)
{
    Random random(20240611);
    int checked = 0;
    while (checked < 1000000) {
        const std::uint64_t bits = random.next();
        if ((bits >> 52 & 0x7FF) == 0x7FF)
            continue;
        ASSERT_TRUE(sameAsStandard(std::bit_cast<double>(bits)));
        ++checked;
    }
}

TEST(DoubleFormat, RandomShortDecimalsMatchTheStandard)
{
    // Values people and programs write: few digits, any scale.
    Random random(7);
    for (int index = 0; index < 200000; ++index) {
        const std::uint64_t digits = random.next() % 100000;
        const int exponent = static_cast<int>(random.next() % 60) - 30;
        const std::string text = std::to_string(digits) + "e" + std::to_string(exponent);
        ASSERT_TRUE(sameAsStandard(std::strtod(text.c_str(), nullptr)));
    }
}

} // namespace
} // namespace quix
