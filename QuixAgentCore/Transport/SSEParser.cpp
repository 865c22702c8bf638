#include "Transport/SSEParser.h"

#include "Text/Text.h"
#include "Values/AgentError.h"

#include <cstring>

#if defined(__SSE2__)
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

Run scanLine(const char* data, std::size_t from, std::size_t size)
{
    std::size_t i = from;
    bool high = false;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (size - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr));
        const unsigned endMask = static_cast<unsigned>(_mm_movemask_epi8(ends));
        const unsigned highMask = static_cast<unsigned>(_mm_movemask_epi8(block));
        if (endMask != 0) {
            const unsigned first = static_cast<unsigned>(__builtin_ctz(endMask));
            // Only the bytes before the terminator belong to the line.
            high = high || (highMask & ((1u << first) - 1u)) != 0;
            return { i + first, high };
        }
        high = high || highMask != 0;
        i += 16;
    }
#endif
    for (; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '\n' || byte == '\r')
            return { i, high };
        high = high || byte >= 0x80;
    }
    return { size, high };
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
    std::vector<SSEEvent> events;
    const char* const bytes = data.data();
    const std::size_t size = data.size();
    std::size_t i = 0;
    // Whether the buffered part of the current line holds a byte above 0x7F;
    // a line split across chunks is simply checked whole.
    bool lineHasHighBytes = !line_.empty();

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

        const Run run = scanLine(bytes, i, size);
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
        if (lineHasHighBytes && !Text::isValidUTF8(line)) {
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
