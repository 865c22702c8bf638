#pragma once

// The grep tool's expression: PCRE2 in UTF mode with Unicode properties,
// compiled once per call and matched line by line.
//
// The pattern comes from the model, and a backtracking engine can spend
// exponential time, deep recursion or much memory on the right pattern and
// line. Every match therefore runs with a match limit, a depth limit and a
// heap limit, and a line that reaches one counts as not matching, so one
// hostile pattern costs a bounded amount of work per line and the file
// workers are never pinned. The job checks its cancellation between lines.

#include <memory>
#include <string>
#include <string_view>

namespace quix {

class SearchPattern {
public:
    enum class Syntax { RegularExpression, Literal };
    enum class Case { Sensitive, Insensitive };

    static constexpr unsigned matchLimit = 1'000'000;
    static constexpr unsigned depthLimit = 1'000;
    static constexpr unsigned heapLimitKiB = 16'384;

    // Throws AgentError "invalid_pattern" "Invalid regular expression: <the
    // engine's reason> at offset <n>" when the pattern does not compile.
    SearchPattern(std::string_view pattern, Syntax syntax, Case caseSensitivity);
    ~SearchPattern();
    SearchPattern(const SearchPattern&) = delete;
    SearchPattern& operator=(const SearchPattern&) = delete;

    // Whether the expression matches anywhere in `line`, which must be valid
    // UTF-8. A search that reaches a limit answers false. Not for use by two
    // threads at once.
    [[nodiscard]] bool isFoundIn(std::string_view line);

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

} // namespace quix
