#pragma once

// A compiled regular expression that is safe to run over outside input.
//
// The provider rules run patterns over texts the host does not control: the
// failure patterns over provider messages, and the "pattern" checks of tool
// schemas (which come from MCP servers) over text a model wrote. A
// backtracking engine can take exponential time or deep recursion on such
// input, so every search runs with limits, and a search that hits one counts
// as finding nothing:
//   - a match limit and a depth limit for each starting position, as the
//     engine provides them;
//   - for interpreted patterns (the ones from outside), a step budget over
//     the whole search: the engine's own limits start again at every
//     starting position, so a near miss on a long text could still take the
//     text's length times the match limit. The interpreter reports each
//     pattern item it tries to a counter that ends the search once the
//     budget is spent. A caller that runs many searches for one piece of
//     work passes one budget to all of them, so that the work as a whole is
//     bounded, not only each search.
// Callers also bound the length of the text they search where they can.
//
// The engine is PCRE2 in UTF mode with Unicode properties, in place of the
// ICU engine the rules were written against. For the patterns the host uses
// the two agree; the differences that matter for patterns from outside are:
//   - "." stops at every line terminator (CR, LF, VT, FF, NEL, LS, PS) in
//     both engines, because the newline convention is set to "any";
//   - ICU's "\uhhhh" and "\Uhhhhhhhh" are rewritten to PCRE2's "\x{…}"
//     before compiling ("\xhh" and "\x{…}" mean the same in both); ICU's
//     "\N{NAME}" is not understood and makes a pattern fail to compile, and
//     inside "\Q…\E" a "\u" is rewritten all the same;
//   - ICU's set operations inside brackets ("[[a-z]&&[^aeiou]]", "--") are
//     not understood: PCRE2 reads them as ordinary set members;
//   - case-insensitive matching uses simple case folding, so a character
//     whose folding needs several characters ("ß" against "ss") does not
//     match as it would in ICU.
// A compiled pattern is immutable and may be used from any thread.

#include <memory>
#include <string_view>

namespace quix {

class RegularExpression {
public:
    enum class CaseSensitivity { sensitive, insensitive };

    // A pattern compiled once and searched often is also compiled to machine
    // code, which is much faster on long texts (a backtracking near miss over
    // 64 KiB takes a fraction of a millisecond instead of over half a
    // second) but costs time and executable memory to compile. Where the
    // platform has no such compiler the interpreter runs instead.
    enum class Execution { interpreted, machineCode };

    // For each starting position: backtracking steps and nesting depth
    // (machine code has a fixed stack instead of the depth limit).
    static constexpr unsigned matchLimit = 1'000'000;
    static constexpr unsigned depthLimit = 1'000;
    // For a whole interpreted search, or all the searches that share one
    // budget: pattern items tried.
    static constexpr unsigned long totalStepLimit = 10'000'000;

    // Pattern items that interpreted searches may still try. Machine-code
    // searches do not draw on it. Not safe to share between threads.
    class StepBudget {
    public:
        explicit StepBudget(unsigned long steps = totalStepLimit)
            : remaining_(steps)
        {
        }
        [[nodiscard]] bool isSpent() const noexcept { return remaining_ == 0; }
        [[nodiscard]] unsigned long remaining() const noexcept { return remaining_; }

    private:
        friend class RegularExpression;
        unsigned long remaining_;
    };

    // The compiled pattern, or a pattern that never matches when the source
    // does not compile (check isValid). Never throws except std::bad_alloc.
    RegularExpression(std::string_view source, CaseSensitivity caseSensitivity,
        Execution execution = Execution::interpreted);
    ~RegularExpression();
    RegularExpression(RegularExpression&&) noexcept;
    RegularExpression& operator=(RegularExpression&&) noexcept;
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    [[nodiscard]] bool isValid() const noexcept { return code_ != nullptr; }

    enum class Search { found, notFound, limitReached };

    // Whether the pattern occurs anywhere in the text (only a pattern that
    // begins with "^" is tied to the start). Text that is not well-formed
    // UTF-8 is searched in its repaired form. Never throws except
    // std::bad_alloc.
    [[nodiscard]] Search search(std::string_view text) const;
    // The same, drawing the interpreter's steps from `budget`; a spent budget
    // gives limitReached without searching.
    [[nodiscard]] Search search(std::string_view text, StepBudget& budget) const;

    // search() == Search::found.
    [[nodiscard]] bool isFoundIn(std::string_view text) const { return search(text) == Search::found; }

private:
    struct Code;
    struct Free {
        void operator()(Code* code) const noexcept;
    };

    std::unique_ptr<Code, Free> code_;
};

} // namespace quix
