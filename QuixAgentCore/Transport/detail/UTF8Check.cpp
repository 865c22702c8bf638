#include "Transport/detail/UTF8Check.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quix::detail::utf8check {

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Checks the well-formed sequence that starts at a byte above 0x7F and
// returns its length, or 0 when it is not one. The second byte's range is
// narrowed after E0 (overlongs), ED (surrogates), F0 (overlongs) and F4
// (above U+10FFFF); C0, C1 and F5 to FF never start a sequence.
std::size_t sequenceLength(const unsigned char* p, std::size_t left)
{
    const unsigned char lead = p[0];
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        return left >= 2 && isContinuation(p[1]) ? 2 : 0;
    if (lead < 0xF0) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return left >= 3 && p[1] >= low && p[1] <= high && isContinuation(p[2]) ? 3 : 0;
    }
    if (lead < 0xF5) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && p[1] >= low && p[1] <= high && isContinuation(p[2]) && isContinuation(p[3]) ? 4 : 0;
    }
    return 0;
}

// Validates from the first byte above 0x7F at or after `i` up to the next
// ASCII byte; returns the index to go on from, or `size` + 1 on a fault.
std::size_t validateNonASCII(const unsigned char* p, std::size_t i, std::size_t size)
{
    while (i < size && p[i] >= 0x80) {
        const std::size_t length = sequenceLength(p + i, size - i);
        if (length == 0)
            return size + 1;
        i += length;
    }
    return i;
}

} // namespace

bool checkScalar(const unsigned char* p, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        i = validateNonASCII(p, i, size);
    }
    return i == size;
}

#if defined(__x86_64__)

namespace {

namespace utf8 {
constexpr std::uint8_t tooShort = 1 << 0;
constexpr std::uint8_t tooLong = 1 << 1;
constexpr std::uint8_t overlong3 = 1 << 2;
constexpr std::uint8_t tooLarge = 1 << 3;
constexpr std::uint8_t surrogate = 1 << 4;
constexpr std::uint8_t overlong2 = 1 << 5;
constexpr std::uint8_t tooLarge1000 = 1 << 6;
constexpr std::uint8_t overlong4 = 1 << 6;
constexpr std::uint8_t twoContinuations = 1 << 7;
constexpr std::uint8_t carry = tooShort | tooLong | twoContinuations;
} // namespace utf8

constexpr std::uint8_t byte1High[16] = {
    utf8::tooLong, utf8::tooLong, utf8::tooLong, utf8::tooLong, utf8::tooLong, utf8::tooLong, utf8::tooLong, utf8::tooLong,
    utf8::twoContinuations, utf8::twoContinuations, utf8::twoContinuations, utf8::twoContinuations,
    utf8::tooShort | utf8::overlong2,
    utf8::tooShort,
    utf8::tooShort | utf8::overlong3 | utf8::surrogate,
    utf8::tooShort | utf8::tooLarge | utf8::tooLarge1000 | utf8::overlong4,
};
constexpr std::uint8_t byte1Low[16] = {
    utf8::carry | utf8::overlong3 | utf8::overlong2 | utf8::overlong4,
    utf8::carry | utf8::overlong2,
    utf8::carry,
    utf8::carry,
    utf8::carry | utf8::tooLarge,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000 | utf8::surrogate,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
    utf8::carry | utf8::tooLarge | utf8::tooLarge1000,
};
constexpr std::uint8_t byte2High[16] = {
    utf8::tooShort, utf8::tooShort, utf8::tooShort, utf8::tooShort, utf8::tooShort, utf8::tooShort, utf8::tooShort, utf8::tooShort,
    utf8::tooLong | utf8::overlong2 | utf8::twoContinuations | utf8::overlong3 | utf8::tooLarge1000 | utf8::overlong4,
    utf8::tooLong | utf8::overlong2 | utf8::twoContinuations | utf8::overlong3 | utf8::tooLarge,
    utf8::tooLong | utf8::overlong2 | utf8::twoContinuations | utf8::surrogate | utf8::tooLarge,
    utf8::tooLong | utf8::overlong2 | utf8::twoContinuations | utf8::surrogate | utf8::tooLarge,
    utf8::tooShort, utf8::tooShort, utf8::tooShort, utf8::tooShort,
};

// UTF-8 validation 32 bytes at a time, after Keiser and Lemire ("Validating
// UTF-8 in less than one instruction per byte"): three table lookups on the
// nibbles of each byte and the one before it flag every bad two-byte pattern
// (a missing or surplus continuation, an overlong form, a surrogate, a value
// above U+10FFFF), and a check of the bytes two and three back catches the
// continuations that three- and four-byte sequences need. Blocks of ASCII
// only check that no sequence was left open.


__attribute__((target("avx2"))) inline __m256i lookup16(__m256i table, __m256i nibbles)
{
    return _mm256_shuffle_epi8(table, nibbles);
}

__attribute__((target("avx2"))) inline __m256i table16(const std::uint8_t (&values)[16])
{
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    return _mm256_broadcastsi128_si256(half);
}

// The input shifted by `n` bytes, the last bytes of the previous block coming in.
template<int n>
__attribute__((target("avx2"))) inline __m256i previous(__m256i input, __m256i before)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(before, input, 0x21), 16 - n);
}

__attribute__((target("avx2"))) inline __m256i blockErrors(__m256i input, __m256i before)
{
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    const __m256i prev1 = previous<1>(input, before);
    const __m256i prev1High = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), lowNibble);
    const __m256i prev1Low = _mm256_and_si256(prev1, lowNibble);
    const __m256i inputHigh = _mm256_and_si256(_mm256_srli_epi16(input, 4), lowNibble);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(lookup16(table16(byte1High), prev1High), lookup16(table16(byte1Low), prev1Low)),
        lookup16(table16(byte2High), inputHigh));

    // Third bytes follow a 111_____ lead two back, fourth bytes a 1111____ lead three back.
    const __m256i prev2 = previous<2>(input, before);
    const __m256i prev3 = previous<3>(input, before);
    const __m256i isThird = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i isFourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i mustContinue = _mm256_and_si256(_mm256_or_si256(isThird, isFourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(mustContinue, special);
}

// Non-zero where the block's last bytes open a sequence it does not finish.
__attribute__((target("avx2"))) inline __m256i openAtEnd(__m256i input)
{
    const __m256i limits = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(input, limits);
}

} // namespace

__attribute__((target("avx2"))) bool checkAVX2(const unsigned char* p, std::size_t size)
{
    __m256i errors = _mm256_setzero_si256();
    __m256i before = _mm256_setzero_si256();
    __m256i open = _mm256_setzero_si256();
    const auto check = [&](__m256i input) __attribute__((target("avx2"))) {
        if (_mm256_movemask_epi8(input) == 0) {
            errors = _mm256_or_si256(errors, open);
            open = _mm256_setzero_si256();
        } else {
            errors = _mm256_or_si256(errors, blockErrors(input, before));
            open = openAtEnd(input);
        }
        before = input;
    };
    std::size_t i = 0;
    for (; size - i >= 32; i += 32)
        check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    if (i < size) {
        // The tail, padded with zero bytes: ASCII, so a sequence cut off by
        // the end of the line shows as one cut off by the padding.
        alignas(32) unsigned char tail[32] = {};
        std::memcpy(tail, p + i, size - i);
        check(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    }
    errors = _mm256_or_si256(errors, open);
    return _mm256_testz_si256(errors, errors) != 0;
}

#endif

bool supportsAVX2()
{
#if defined(__x86_64__)
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

Check best()
{
#if defined(__x86_64__)
    if (supportsAVX2())
        return &checkAVX2;
#endif
    return &checkScalar;
}

} // namespace quix::detail::utf8check
