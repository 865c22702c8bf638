// A one-pass validity scan that builds nothing.
//
// The scan is conservative: it only answers true for texts the strict reader
// certainly accepts, and may answer false for some it would accept too. Its
// grammar is the reader's minus a few things that cost work to vouch for:
// \u escapes (surrogate pairing), texts that start with a byte-order mark or a
// zero byte (another encoding), and, in basic mode, non-ASCII strings and any
// number that could round, overflow or underflow. Every text it accepts has no
// zero byte and starts with no mark, so the reader takes it as UTF-8 in place
// and walks the same grammar over it.

#include "Values/JSON.h"

#include "Text/Text.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

namespace quix {

namespace {

constexpr int maximumDepth = 512;

// A basic-mode number of at most this many digits, without exponent, is
// exactly representable and can neither overflow nor underflow to zero.
constexpr int maximumBasicDigits = 15;

constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

class QuickChecker {
public:
    QuickChecker(std::string_view bytes, JSON::QuickCheckMode mode) noexcept
        : p_(bytes.data())
        , end_(bytes.data() + bytes.size())
        , extended_(mode == JSON::QuickCheckMode::Extended)
    {
    }

    bool checkDocument() noexcept
    {
        skipWhitespace();
        if (!checkValue(0))
            return false;
        skipWhitespace();
        return p_ == end_;
    }

private:
    [[nodiscard]] bool at(char c) const noexcept { return p_ != end_ && *p_ == c; }

    void skipWhitespace() noexcept
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool checkValue(int depth) noexcept
    {
        if (p_ == end_)
            return false;
        switch (*p_) {
        case '"':
            return checkString();
        case '[':
            return checkArray(depth + 1);
        case '{':
            return checkObject(depth + 1);
        case 't':
            return checkLiteral("true");
        case 'f':
            return checkLiteral("false");
        case 'n':
            return checkLiteral("null");
        default:
            if (*p_ == '-' || isDigit(*p_))
                return checkNumber();
            return false;
        }
    }

    bool checkObject(int depth) noexcept
    {
        if (depth > maximumDepth)
            return false;
        ++p_;
        skipWhitespace();
        if (at('}')) {
            ++p_;
            return true;
        }
        for (;;) {
            skipWhitespace();
            if (!at('"') || !checkString())
                return false;
            skipWhitespace();
            if (!at(':'))
                return false;
            ++p_;
            skipWhitespace();
            if (!checkValue(depth))
                return false;
            skipWhitespace();
            if (at(',')) {
                ++p_;
                skipWhitespace();
                if (at('}')) {
                    ++p_;
                    return true;
                }
                continue;
            }
            if (at('}')) {
                ++p_;
                return true;
            }
            return false;
        }
    }

    bool checkArray(int depth) noexcept
    {
        if (depth > maximumDepth)
            return false;
        ++p_;
        skipWhitespace();
        if (at(']')) {
            ++p_;
            return true;
        }
        for (;;) {
            skipWhitespace();
            if (!checkValue(depth))
                return false;
            skipWhitespace();
            if (at(',')) {
                ++p_;
                skipWhitespace();
                if (at(']')) {
                    ++p_;
                    return true;
                }
                continue;
            }
            if (at(']')) {
                ++p_;
                return true;
            }
            return false;
        }
    }

    bool checkLiteral(std::string_view literal) noexcept
    {
        if (static_cast<std::size_t>(end_ - p_) < literal.size() || std::memcmp(p_, literal.data(), literal.size()) != 0)
            return false;
        p_ += literal.size();
        return true;
    }

    // Only the short escapes are vouched for; a \u escape needs the reader.
    bool checkString() noexcept
    {
        const char* const start = ++p_;
        bool hasNonASCII = false;
        for (;;) {
            if (p_ == end_)
                return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!extended_)
                    return false;
                hasNonASCII = true;
            } else if (c == '\\') {
                ++p_;
                if (p_ == end_)
                    return false;
                switch (*p_) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                default:
                    return false;
                }
            }
            ++p_;
        }
        // Escapes are ASCII, so checking the raw content is the same as
        // checking each run between them.
        if (hasNonASCII && !Text::isValidUTF8(std::string_view(start, static_cast<std::size_t>(p_ - start))))
            return false;
        ++p_;
        return true;
    }

    bool checkNumber() noexcept
    {
        const char* const start = p_;
        if (*p_ == '-')
            ++p_;
        if (p_ == end_ || !isDigit(*p_))
            return false;
        const char* const significandStart = p_;
        int digits = 0;
        if (*p_ == '0') {
            ++p_;
            ++digits;
            if (p_ != end_ && isDigit(*p_))
                return false;
        } else {
            for (; p_ != end_ && isDigit(*p_); ++p_)
                ++digits;
        }
        if (at('.')) {
            ++p_;
            if (p_ == end_ || !isDigit(*p_))
                return false;
            for (; p_ != end_ && isDigit(*p_); ++p_)
                ++digits;
        }
        const char* const significandEnd = p_;
        if (!extended_)
            return digits <= maximumBasicDigits && !at('e') && !at('E');
        if (at('e') || at('E')) {
            ++p_;
            if (at('+') || at('-'))
                ++p_;
            if (p_ == end_ || !isDigit(*p_))
                return false;
            while (p_ != end_ && isDigit(*p_))
                ++p_;
        }
        double value = 0;
        const auto [last, error] = std::from_chars(start, p_, value);
        if (error != std::errc() || last != p_ || value - value != 0)
            return false;
        if (value == 0) {
            for (const char* q = significandStart; q != significandEnd; ++q) {
                if (*q >= '1' && *q <= '9')
                    return false;
            }
        }
        return true;
    }

    const char* p_;
    const char* const end_;
    const bool extended_;
};

} // namespace

bool JSON::quickCheck(std::string_view bytes, QuickCheckMode mode) noexcept
{
    if (bytes.empty() || bytes.data() == nullptr)
        return false;
    // The bytes with which the reader would detect another encoding or a mark.
    const auto first = static_cast<unsigned char>(bytes.front());
    if (first == 0x00 || first == 0xEF || first == 0xFE || first == 0xFF)
        return false;
    return QuickChecker(bytes, mode).checkDocument();
}

} // namespace quix
