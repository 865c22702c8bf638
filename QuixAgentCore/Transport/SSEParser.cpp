#include "Transport/SSEParser.h"

#include "Values/AgentError.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quix {

// The parser's rules are byte by byte: every byte moves the offset, a CR or
// LF ends a line, any other byte joins the current line and is checked
// against the limits. Running that literally costs a branch and a buffer
// append per byte, so feed() takes whole runs of line bytes at once: it finds
// the next CR or LF, works out arithmetically whether a limit would have
// failed inside the run (and then fails at exactly that byte, with the state
// the byte-by-byte reading would have left), and reads a line that lies
// wholly inside the chunk in place, without copying it. The scan also notes
// whether the run held any byte above 0x7F, so a line of ASCII needs no
// UTF-8 check of its own.

namespace {

AgentError streamLimitError()
{
    return AgentError("stream_limit", "An SSE event exceeded the 8 MiB limit");
}

AgentError invalidUTF8Error()
{
    return AgentError("invalid_sse", "Stream contains invalid UTF-8");
}

struct Run {
    std::size_t terminator; // index of the first CR or LF, or the end
    bool hasHighBytes;      // a byte above 0x7F lies before it
};

Run scanLineScalar(const char* data, std::size_t i, std::size_t size, bool high)
{
    for (; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '\n' || byte == '\r')
            return { i, high };
        high = high || byte >= 0x80;
    }
    return { size, high };
}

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

bool isValidUTF8Scalar(const unsigned char* p, std::size_t size)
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
// The hot loops come twice: with AVX2 (32 bytes a step) where the processor
// has it, else with SSE2 (16 bytes a step), which every x86-64 has.
__attribute__((target("avx2"))) Run scanLineAVX2(const char* data, std::size_t from, std::size_t size)
{
    std::size_t i = from;
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    // Bytes above 0x7F are gathered with one OR per block and looked at once
    // at the end, which keeps the loop free of a second test per block.
    __m256i highBits = _mm256_setzero_si256();
    const auto finish = [&](std::size_t blockStart, __m256i block, std::uint32_t endMask) __attribute__((target("avx2"))) {
        const unsigned first = static_cast<unsigned>(__builtin_ctz(endMask));
        const auto highMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
        // Only the bytes before the terminator belong to the line.
        const bool high = !_mm256_testz_si256(highBits, _mm256_set1_epi8(static_cast<char>(0x80)))
            || (highMask & ((std::uint32_t { 1 } << first) - 1u)) != 0;
        return Run { blockStart + first, high };
    };
    while (size - i >= 64) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        const __m256i endsFirst = _mm256_or_si256(_mm256_cmpeq_epi8(first, lf), _mm256_cmpeq_epi8(first, cr));
        const __m256i endsSecond = _mm256_or_si256(_mm256_cmpeq_epi8(second, lf), _mm256_cmpeq_epi8(second, cr));
        if (!_mm256_testz_si256(_mm256_or_si256(endsFirst, endsSecond), _mm256_or_si256(endsFirst, endsSecond))) {
            if (const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(endsFirst)); mask != 0)
                return finish(i, first, mask);
            highBits = _mm256_or_si256(highBits, first);
            return finish(i + 32, second, static_cast<std::uint32_t>(_mm256_movemask_epi8(endsSecond)));
        }
        highBits = _mm256_or_si256(highBits, _mm256_or_si256(first, second));
        i += 64;
    }
    while (size - i >= 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(block, lf), _mm256_cmpeq_epi8(block, cr));
        if (const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(ends)); mask != 0)
            return finish(i, block, mask);
        highBits = _mm256_or_si256(highBits, block);
        i += 32;
    }
    const bool high = _mm256_movemask_epi8(highBits) != 0;
    return scanLineScalar(data, i, size, high);
}

// UTF-8 validation 32 bytes at a time, after Keiser and Lemire ("Validating
// UTF-8 in less than one instruction per byte"): three table lookups on the
// nibbles of each byte and the one before it flag every bad two-byte pattern
// (a missing or surplus continuation, an overlong form, a surrogate, a value
// above U+10FFFF), and a check of the bytes two and three back catches the
// continuations that three- and four-byte sequences need. Blocks of ASCII
// only check that no sequence was left open.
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
    using namespace utf8;
    static constexpr std::uint8_t byte1High[16] = {
        tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
        twoContinuations, twoContinuations, twoContinuations, twoContinuations,
        tooShort | overlong2,
        tooShort,
        tooShort | overlong3 | surrogate,
        tooShort | tooLarge | tooLarge1000 | overlong4,
    };
    static constexpr std::uint8_t byte1Low[16] = {
        carry | overlong3 | overlong2 | overlong4,
        carry | overlong2,
        carry,
        carry,
        carry | tooLarge,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000 | surrogate,
        carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000,
    };
    static constexpr std::uint8_t byte2High[16] = {
        tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
        tooLong | overlong2 | twoContinuations | overlong3 | tooLarge1000 | overlong4,
        tooLong | overlong2 | twoContinuations | overlong3 | tooLarge,
        tooLong | overlong2 | twoContinuations | surrogate | tooLarge,
        tooLong | overlong2 | twoContinuations | surrogate | tooLarge,
        tooShort, tooShort, tooShort, tooShort,
    };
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

__attribute__((target("avx2"))) bool isValidUTF8AVX2(const unsigned char* p, std::size_t size)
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

#if defined(__SSE2__)
Run scanLineSSE2(const char* data, std::size_t from, std::size_t size)
{
    std::size_t i = from;
    bool high = false;
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (size - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr));
        const unsigned endMask = static_cast<unsigned>(_mm_movemask_epi8(ends));
        const unsigned highMask = static_cast<unsigned>(_mm_movemask_epi8(block));
        if (endMask != 0) {
            const unsigned first = static_cast<unsigned>(__builtin_ctz(endMask));
            high = high || (highMask & ((1u << first) - 1u)) != 0;
            return { i + first, high };
        }
        high = high || highMask != 0;
        i += 16;
    }
    return scanLineScalar(data, i, size, high);
}
#endif

using ScanLine = Run (*)(const char*, std::size_t, std::size_t);
using ValidateUTF8 = bool (*)(const unsigned char*, std::size_t);

struct Kernels {
    ScanLine scanLine;
    ValidateUTF8 isValidUTF8;
};

const Kernels& kernels()
{
    static const Kernels chosen = [] {
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2"))
            return Kernels { &scanLineAVX2, &isValidUTF8AVX2 };
#endif
#if defined(__SSE2__)
        return Kernels { &scanLineSSE2, &isValidUTF8Scalar };
#else
        return Kernels { [](const char* d, std::size_t f, std::size_t s) { return scanLineScalar(d, f, s, false); },
            &isValidUTF8Scalar };
#endif
    }();
    return chosen;
}

} // namespace

SSEParser::SSEParser() = default;

void SSEParser::checkLimits(std::int64_t lineLength) const
{
    if (lineLength > lineLimit || eventBytes_ + lineLength > eventLimit)
        throw streamLimitError();
}

std::vector<SSEEvent> SSEParser::feed(std::string_view data)
{
    const Kernels& fast = kernels();
    std::vector<SSEEvent> events;
    // Room for as many events as the last call completed, so that a steady
    // stream fills the list without growing it.
    events.reserve(lastEventCount_);
    const char* const bytes = data.data();
    const std::size_t size = data.size();
    std::size_t i = 0;
    // Whether the buffered part of the current line holds a byte above 0x7F;
    // a line split across chunks is simply checked whole.
    bool lineHasHighBytes = !line_.empty();

    // One UTF-8 check over the chunk, leaving out a character cut at either
    // end, spares the lines inside it a check of their own: line ends are
    // ASCII, so the chunk is well-formed exactly when each of its lines is.
    // Only when it is not does each line get its own check, so that the
    // failure comes at the right line.
    const auto* const unsignedBytes = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t checkedFrom = 0;
    std::size_t checkedTo = 0;
    if (size >= 256) {
        while (checkedFrom < 3 && isContinuation(unsignedBytes[checkedFrom]))
            ++checkedFrom;
        checkedTo = size;
        for (std::size_t back = 1; back <= 3; ++back) {
            const unsigned char byte = unsignedBytes[size - back];
            if (byte < 0x80)
                break;
            if (byte >= 0xC0) {
                const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
                if (back < needed)
                    checkedTo = size - back;
                break;
            }
        }
        if (!fast.isValidUTF8(unsignedBytes + checkedFrom, checkedTo - checkedFrom))
            checkedTo = checkedFrom;
    }

    while (i < size) {
        if (skipLF_) {
            skipLF_ = false;
            if (bytes[i] == '\n') {
                // The LF of a CR LF line end: it belongs to the line end that
                // the CR made, and only moves the start of an event that has
                // not begun yet.
                ++offset_;
                if (fieldCount_ == 0 && line_.empty())
                    start_ = offset_;
                ++i;
                continue;
            }
        }

        const Run run = fast.scanLine(bytes, i, size);
        const std::size_t length = run.terminator - i;
        lineHasHighBytes = lineHasHighBytes || run.hasHighBytes;

        // The limit check runs after every appended byte; the first byte that
        // takes the line past `allowed` is the one that fails.
        const std::int64_t allowed = std::min(lineLimit, eventLimit - eventBytes_);
        const auto buffered = static_cast<std::int64_t>(line_.size());
        if (buffered + static_cast<std::int64_t>(length) > allowed) {
            const auto upToFailing = static_cast<std::size_t>(allowed - buffered + 1);
            line_.append(bytes + i, upToFailing);
            offset_ += static_cast<std::int64_t>(upToFailing);
            throw streamLimitError();
        }
        offset_ += static_cast<std::int64_t>(length);

        if (run.terminator == size) {
            line_.append(bytes + i, length);
            break;
        }

        const char terminator = bytes[run.terminator];
        ++offset_;
        std::string_view line;
        if (line_.empty()) {
            line = std::string_view(bytes + i, length);
        } else {
            line_.append(bytes + i, length);
            line = line_;
        }
        const bool checked = line.data() == bytes + i && i >= checkedFrom && run.terminator <= checkedTo;
        if (lineHasHighBytes && !checked && !fast.isValidUTF8(reinterpret_cast<const unsigned char*>(line.data()), line.size())) {
            if (line_.empty())
                line_.assign(line);
            throw invalidUTF8Error();
        }
        endLine(line, events);
        line_.clear();
        lineHasHighBytes = false;
        skipLF_ = terminator == '\r';
        checkLimits(0);
        i = run.terminator + 1;
    }
    lastEventCount_ = events.size();
    return events;
}

void SSEParser::endLine(std::string_view line, std::vector<SSEEvent>& events)
{
    if (firstLine_) {
        firstLine_ = false;
        static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
        if (line.starts_with(byteOrderMark))
            line.remove_prefix(byteOrderMark.size());
    }

    if (line.empty()) {
        if (fieldCount_ > 0) {
            SSEEvent event;
            event.event = kind_;
            if (fieldCount_ == 1) {
                event.data = std::move(fields_[0]);
            } else {
                std::size_t total = fieldCount_ - 1;
                for (std::size_t k = 0; k < fieldCount_; ++k)
                    total += fields_[k].size();
                event.data.reserve(total);
                for (std::size_t k = 0; k < fieldCount_; ++k) {
                    if (k > 0)
                        event.data.push_back('\n');
                    event.data.append(fields_[k]);
                }
            }
            event.start = start_;
            event.end = offset_;
            events.push_back(std::move(event));
        }
        fieldCount_ = 0;
        if (kind_ != "message")
            kind_ = "message";
        start_ = offset_;
        eventBytes_ = 0;
        return;
    }

    if (line.front() == ':')
        return;

    std::string_view name = line;
    std::string_view value;
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        name = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (value.starts_with(' '))
            value.remove_prefix(1);
    }

    if (name == "data") {
        if (fieldCount_ < fields_.size())
            fields_[fieldCount_].assign(value);
        else
            fields_.emplace_back(value);
        ++fieldCount_;
        eventBytes_ += static_cast<std::int64_t>(value.size()) + 1;
    } else if (name == "event") {
        kind_.assign(value);
    }
}

} // namespace quix
