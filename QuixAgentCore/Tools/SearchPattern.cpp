#include "Tools/SearchPattern.h"

#include "Values/AgentError.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quix {

struct SearchPattern::Engine {
    pcre2_code* code { nullptr };
    pcre2_match_context* context { nullptr };
    pcre2_match_data* data { nullptr };
    bool jit { false };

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
    std::uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK;
    options |= syntax == Syntax::Literal ? PCRE2_LITERAL : PCRE2_UCP;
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
    engine_->data = pcre2_match_data_create_from_pattern(engine_->code, nullptr);
}

SearchPattern::~SearchPattern() = default;

bool SearchPattern::isFoundIn(std::string_view line)
{
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    if (engine_->jit) {
        const int result = pcre2_jit_match(engine_->code, subject, line.size(), 0, 0, engine_->data, engine_->context);
        // The JIT's own stack is small; a pattern that outgrows it is run
        // again by the interpreter, which has the depth and heap limits.
        if (result != PCRE2_ERROR_JIT_STACKLIMIT)
            return result >= 0;
    }
    return pcre2_match(engine_->code, subject, line.size(), 0, PCRE2_NO_UTF_CHECK, engine_->data, engine_->context) >= 0;
}

} // namespace quix
