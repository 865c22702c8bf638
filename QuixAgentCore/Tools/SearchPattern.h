#pragma once

// The grep tool's expression: PCRE2 in UTF mode with Unicode properties,
// compiled once per call and matched line by line.
//
// The pattern comes from the model, and a backtracking engine can spend
// exponential time, deep recursion or much memory on the right pattern and
// line. Two kinds of bound keep one hostile pattern from pinning a file
// worker:
//   - each match runs with a match limit, a depth limit and a heap limit; the
//     engine applies them afresh at every starting position of a line, so
//     alone they bound the work per position, not per line or per call;
//   - a step budget for the whole call: the engine reports every pattern item
//     it tries (an automatic callout before each item), and once the call has
//     spent stepBudget steps every further search answers limitReached at
//     once. The budget is about a second of matching for the heaviest
//     patterns; an ordinary search of a large tree spends a small part of it,
//     because the engine's start-of-match optimizations skip the positions
//     that cannot match without trying any item.
// A line whose search reaches a bound is neither a match nor a miss: grep
// says that its answer is limited.
//
// The pattern's own bytes are checked as UTF-8 when it is compiled (an
// ill-formed pattern would otherwise be read past its end by the engine), and
// "\C", which may stop in the middle of a character, is refused. The job
// checks its cancellation between lines.

#include <memory>
#include <string>
#include <string_view>

namespace quix {

class SearchPattern {
public:
    enum class Syntax { RegularExpression, Literal };
    enum class Case { Sensitive, Insensitive };
    enum class Search { found, notFound, limitReached };

    static constexpr unsigned matchLimit = 1'000'000;
    static constexpr unsigned depthLimit = 1'000;
    static constexpr unsigned heapLimitKiB = 16'384;
    static constexpr unsigned long stepBudget = 100'000'000;

    // Throws AgentError "invalid_pattern" "Invalid regular expression: <the
    // engine's reason> at offset <n>" when the pattern does not compile, is
    // not well-formed UTF-8, or uses "\C".
    SearchPattern(std::string_view pattern, Syntax syntax, Case caseSensitivity);
    ~SearchPattern();
    SearchPattern(const SearchPattern&) = delete;
    SearchPattern& operator=(const SearchPattern&) = delete;

    // Whether the expression matches anywhere in `line`, which must be valid
    // UTF-8; limitReached when a bound ended the search first. Not for use
    // by two threads at once.
    [[nodiscard]] Search search(std::string_view line);

    // The step budget of this object is spent: every further search answers
    // limitReached.
    [[nodiscard]] bool isExhausted() const;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

} // namespace quix
