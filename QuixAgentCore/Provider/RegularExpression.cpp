#include "Provider/RegularExpression.h"

#include "Text/Text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <string>

namespace quix {

namespace {

// Patterns from outside are short; a longer source is refused before the
// compiler spends time and memory on it.
constexpr std::size_t patternLengthLimit = 65'536;
// Backtracking frames live on the heap; this caps them (in KiB) beside the
// depth limit.
constexpr unsigned heapLimitKiB = 20'000;

template<class T, void (*release)(T*)>
struct Releaser {
    void operator()(T* object) const noexcept { release(object); }
};

using CompileContext = std::unique_ptr<pcre2_compile_context, Releaser<pcre2_compile_context, pcre2_compile_context_free>>;
using MatchContext = std::unique_ptr<pcre2_match_context, Releaser<pcre2_match_context, pcre2_match_context_free>>;
using MatchData = std::unique_ptr<pcre2_match_data, Releaser<pcre2_match_data, pcre2_match_data_free>>;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ICU's "\uhhhh" and "\Uhhhhhhhh" as PCRE2's "\x{…}". Every other escape is
// copied with the character it escapes, so an escaped backslash before a "u"
// stays what it was.
std::string withPCRE2Escapes(std::string_view source)
{
    std::string pattern;
    pattern.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] != '\\' || i + 1 >= source.size()) {
            pattern.push_back(source[i]);
            continue;
        }
        const char kind = source[i + 1];
        const std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        const std::string_view hex = source.substr(i + 2, digits);
        if (digits != 0 && hex.size() == digits && std::all_of(hex.begin(), hex.end(), isHexDigit)) {
            pattern += "\\x{";
            pattern += hex;
            pattern += "}";
            i += 1 + digits;
            continue;
        }
        pattern.append(source.substr(i, 2));
        ++i;
    }
    return pattern;
}

// Counts down the pattern items interpreted searches may still try; a
// negative answer ends the whole search with that value.
int countStep(pcre2_callout_block*, void* remaining)
{
    auto* steps = static_cast<unsigned long*>(remaining);
    if (*steps == 0)
        return PCRE2_ERROR_CALLOUT;
    --*steps;
    return 0;
}

} // namespace

struct RegularExpression::Code {
    pcre2_code* compiled { nullptr };
    bool countsSteps { false };
};

void RegularExpression::Free::operator()(Code* code) const noexcept
{
    pcre2_code_free(code->compiled);
    delete code;
}

RegularExpression::RegularExpression(std::string_view source, CaseSensitivity caseSensitivity, Execution execution)
{
    if (source.size() > patternLengthLimit)
        return;
    CompileContext context(pcre2_compile_context_create(nullptr));
    if (!context)
        throw std::bad_alloc();
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
    if (caseSensitivity == CaseSensitivity::insensitive)
        options |= PCRE2_CASELESS;
    const bool countsSteps = execution == Execution::interpreted;
    if (countsSteps)
        options |= PCRE2_AUTO_CALLOUT;
    // The pattern text itself may come from outside: an ill-formed one is
    // read in its repaired form, like every other text of the host.
    const std::string pattern = withPCRE2Escapes(Text::isValidUTF8(source) ? std::string(source) : Text::repairedUTF8(source));
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
        &errorCode, &errorOffset, context.get());
    if (!compiled)
        return;
    code_.reset(new Code { compiled, countsSteps });
    // A failed machine-code compilation leaves the interpreter in charge.
    if (execution == Execution::machineCode)
        (void)pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
}

RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

RegularExpression::Search RegularExpression::search(std::string_view text) const
{
    StepBudget budget;
    return search(text, budget);
}

RegularExpression::Search RegularExpression::search(std::string_view text, StepBudget& budget) const
{
    if (!code_)
        return Search::notFound;
    if (code_->countsSteps && budget.isSpent())
        return Search::limitReached;
    std::string repaired;
    if (!Text::isValidUTF8(text)) {
        repaired = Text::repairedUTF8(text);
        text = repaired;
    }
    MatchContext context(pcre2_match_context_create(nullptr));
    MatchData data(pcre2_match_data_create(1, nullptr));
    if (!context || !data)
        throw std::bad_alloc();
    pcre2_set_match_limit(context.get(), matchLimit);
    pcre2_set_depth_limit(context.get(), depthLimit);
    pcre2_set_heap_limit(context.get(), heapLimitKiB);
    if (code_->countsSteps)
        pcre2_set_callout(context.get(), countStep, &budget.remaining_);
    const int result = pcre2_match(code_->compiled, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
        PCRE2_NO_UTF_CHECK, data.get(), context.get());
    if (result >= 0)
        return Search::found;
    if (result == PCRE2_ERROR_NOMATCH)
        return Search::notFound;
    // A limit, or memory the heap limit refused: the search gave no answer.
    return Search::limitReached;
}

} // namespace quix
