#include "Tools/SearchPattern.h"

#include "Values/AgentError.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quix {

namespace {

// Counts every pattern item the engine tries; a negative answer ends the
// search in progress with that value.
int countStep(pcre2_callout_block*, void* engineSteps)
{
    auto* steps = static_cast<unsigned long*>(engineSteps);
    return ++*steps > SearchPattern::stepBudget ? PCRE2_ERROR_CALLOUT : 0;
}

} // namespace

struct SearchPattern::Engine {
    pcre2_code* code { nullptr };
    pcre2_match_context* context { nullptr };
    pcre2_match_data* data { nullptr };
    bool jit { false };
    unsigned long steps { 0 };

    ~Engine()
    {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

SearchPattern::SearchPattern(std::string_view pattern, Syntax syntax, Case caseSensitivity)
    : engine_(std::make_unique<Engine>())
{
    // Lines are handed over without their line feed, but a carriage return
    // stays in its line: "." and "$" treat it as a line end, as a platform
    // expression engine does.
    // A literal pattern takes no character-class option (there are no
    // classes); UTF mode alone gives it Unicode case folding.
    std::uint32_t options = PCRE2_UTF | PCRE2_AUTO_CALLOUT;
    options |= syntax == Syntax::Literal ? PCRE2_LITERAL : PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
    if (caseSensitivity == Case::Insensitive)
        options |= PCRE2_CASELESS;
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_ANY);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    engine_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
        &errorCode, &errorOffset, compileContext);
    pcre2_compile_context_free(compileContext);
    if (!engine_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        throw AgentError("invalid_pattern", "Invalid regular expression: " + std::string(reinterpret_cast<const char*>(message))
                + " at offset " + std::to_string(errorOffset));
    }
    engine_->jit = pcre2_jit_compile(engine_->code, PCRE2_JIT_COMPLETE) == 0;
    engine_->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(engine_->context, matchLimit);
    pcre2_set_depth_limit(engine_->context, depthLimit);
    pcre2_set_heap_limit(engine_->context, heapLimitKiB);
    pcre2_set_callout(engine_->context, countStep, &engine_->steps);
    engine_->data = pcre2_match_data_create_from_pattern(engine_->code, nullptr);
}

SearchPattern::~SearchPattern() = default;

bool SearchPattern::isExhausted() const
{
    return engine_->steps > stepBudget;
}

SearchPattern::Search SearchPattern::search(std::string_view line)
{
    if (isExhausted())
        return Search::limitReached;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    int result = PCRE2_ERROR_JIT_STACKLIMIT;
    if (engine_->jit)
        result = pcre2_jit_match(engine_->code, subject, line.size(), 0, 0, engine_->data, engine_->context);
    // The JIT's own stack is small; a pattern that outgrows it is run again
    // by the interpreter, which has the depth and heap limits. Without
    // PCRE2_NO_JIT the interpreter's entry would hand it to the JIT again.
    if (result == PCRE2_ERROR_JIT_STACKLIMIT)
        result = pcre2_match(engine_->code, subject, line.size(), 0, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, engine_->data, engine_->context);
    if (result >= 0)
        return Search::found;
    if (result == PCRE2_ERROR_NOMATCH)
        return Search::notFound;
    // A limit, the step budget, or memory the heap limit refused: the line
    // got no answer.
    return Search::limitReached;
}

} // namespace quix
