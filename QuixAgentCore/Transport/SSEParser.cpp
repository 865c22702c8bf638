#include "Transport/SSEParser.h"

#include "Transport/detail/UTF8Check.h"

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
// UTF-8 check of its own, and one check over the whole chunk usually spares
// the others theirs (see feed()). The scan comes with AVX2 (32 bytes a step)
// where the processor has it, else with SSE2, which every x86-64 has.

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

#if defined(__x86_64__)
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

struct Kernels {
    ScanLine scanLine;
    detail::utf8check::Check isValidUTF8;
};

const Kernels& kernels()
{
    static const Kernels chosen = [] {
        const detail::utf8check::Check check = detail::utf8check::best();
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2"))
            return Kernels { &scanLineAVX2, check };
#endif
#if defined(__SSE2__)
        return Kernels { &scanLineSSE2, check };
#else
        return Kernels { [](const char* d, std::size_t f, std::size_t s) { return scanLineScalar(d, f, s, false); }, check };
#endif
    }();
    return chosen;
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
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
