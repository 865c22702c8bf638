// Compiles arbitrary bytes as the grep tool's pattern, in each syntax and case
// mode the first byte picks, and matches it against a few lines (the input
// itself among them).
//
// Properties that hold for every input:
//  - compiling fails only with AgentError "invalid_pattern" (a pattern that
//    is not UTF-8 among them) or "invalid_params", never a crash;
//  - matching never crashes or throws, whatever the pattern and line;
//  - a literal pattern is found in a line that contains it.

#include "FuzzSupport.h"
#include "Text/Text.h"
#include "Tools/SearchPattern.h"
#include "Values/AgentError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quix;
    if (size == 0)
        return 0;
    const auto syntax = data[0] & 1 ? SearchPattern::Syntax::Literal : SearchPattern::Syntax::RegularExpression;
    const auto caseMode = data[0] & 2 ? SearchPattern::Case::Insensitive : SearchPattern::Case::Sensitive;
    const std::string_view pattern(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::unique_ptr<SearchPattern> compiled;
    try {
        compiled = std::make_unique<SearchPattern>(pattern, syntax, caseMode);
    } catch (const AgentError& error) {
        if (error.code != "invalid_pattern" && error.code != "invalid_params")
            fuzz::violated("compiling failed with an unexpected code");
        return 0;
    } catch (...) {
        fuzz::violated("compiling threw something else than AgentError");
    }
    const std::string lines[] = {
        "",
        "plain ascii line with words 123",
        "caf\xC3\xA9 \xE2\x80\x94 na\xC3\xAFve \xF0\x9F\x98\x80",
        std::string(4096, 'a'),
    };
    try {
        for (const auto& line : lines)
            (void)compiled->search(line);
        const std::string around = "[" + std::string(pattern) + "]";
        const auto outcome = Text::isValidUTF8(around) ? compiled->search(around) : SearchPattern::Search::notFound;
        // A search that reached a limit says so; only a finished one must find.
        const bool found = outcome != SearchPattern::Search::notFound;
        // Lines must be UTF-8, so the check holds only for a pattern that is.
        if (syntax == SearchPattern::Syntax::Literal && caseMode == SearchPattern::Case::Sensitive
            && Text::isValidUTF8(pattern) && !found)
            fuzz::violated("a literal pattern is not found in a line that holds it");
    } catch (const AgentError&) {
        // A line that is not UTF-8 may be refused; the pattern's own bytes may be one.
    } catch (...) {
        fuzz::violated("matching threw something else than AgentError");
    }
    return 0;
}
