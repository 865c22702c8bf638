#pragma once

// Where a window of chat rows starts and ends, and how many rows fit in one
// page. Pure functions over row counts, byte sizes and a caller's test of
// whether a row starts a turn: they never touch a session or a journal.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quix::HistoryWindowPolicy {

inline constexpr std::int64_t snapshotTurns = 3;
inline constexpr std::int64_t windowRows = 60;
inline constexpr std::int64_t displayPageBytes = 262144;
inline constexpr std::int64_t envelopeReserve = 8192;
inline constexpr std::int64_t pageRows = 1000;
inline constexpr std::int64_t pageBytes = 4194304;
inline constexpr std::int64_t pageTurnRows = 3000;
// A decimal figure, not 24 MiB.
inline constexpr std::int64_t pageTurnBytes = 24000000;
inline constexpr std::int64_t openingRowCap = 250;
inline constexpr std::int64_t openingByteCap = 1048576;

using StartsTurn = std::function<bool(std::int64_t)>;

// How much one page may hold. A page that has not reached a turn boundary
// may grow to the turn limits so that one long turn still arrives whole;
// the turn limits are therefore never below the page limits.
struct PageLimits {
    std::int64_t rows { pageRows };
    std::int64_t bytes { pageBytes };
    std::int64_t turnRows { pageTurnRows };
    std::int64_t turnBytes { pageTurnBytes };

    // Keeps `rows` and `bytes`; raises the turn limits to them.
    [[nodiscard]] static PageLimits make(std::int64_t rows, std::int64_t bytes, std::int64_t turnRows,
        std::int64_t turnBytes);
    // As `make`, after lowering `rows` to `openingRowCap` and `bytes` to
    // `openingByteCap`: the limits of a chat's opening window.
    [[nodiscard]] static PageLimits clamping(std::int64_t rows, std::int64_t bytes, std::int64_t turnRows,
        std::int64_t turnBytes);
    [[nodiscard]] static PageLimits standard() { return make(pageRows, pageBytes, pageTurnRows, pageTurnBytes); }

    friend bool operator==(const PageLimits&, const PageLimits&) = default;
};

// The running state of filling one page, rows offered oldest first
// (`forward`) or newest first. The first row is always accepted; after it a
// row is refused once the bytes would pass the limit, and every row after a
// refused one is refused too.
struct PageFill {
    bool forward { true };
    PageLimits limits;
    std::int64_t bytes { 0 };
    std::int64_t rows { 0 };
    // Accepted rows that end at a turn boundary; 0 while none was seen.
    std::int64_t aligned { 0 };
    bool full { false };

    // A fill that starts with `reserve` bytes counted for the rest of the reply.
    [[nodiscard]] static PageFill make(bool forward, std::int64_t reserve, PageLimits limits);

    // Offers one row of `rowBytes`; whether it was accepted.
    bool add(std::int64_t rowBytes, bool startsTurn);
    // The accepted rows the page keeps: a fill that ran full after a turn
    // boundary drops the partial turn beyond it.
    [[nodiscard]] std::int64_t take() const noexcept { return full && aligned > 0 ? aligned : rows; }
};

// The estimated display bytes of one row, from the UTF-8 byte counts of its
// text, thinking, tool inputs and outputs and timeline segment texts, and
// the number of those segments.
[[nodiscard]] std::int64_t rowCost(std::int64_t text, std::int64_t thinking, std::int64_t tools,
    std::int64_t segmentText, std::int64_t segments) noexcept;

// The turn-start rule the host and the application share: a user row of no
// special kind that no other agent delivered.
[[nodiscard]] bool startsTurn(const std::optional<std::string>& role, const std::optional<std::string>& kind,
    bool delivered) noexcept;

// The half-open range of at most `windowRows` rows holding at most `turns`
// turns: forward from `from` (or after + 1), else backward ending before
// `before` (or `count`). A partial turn the window opens in counts as one.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> turnWindow(std::int64_t count, std::optional<std::int64_t> before,
    std::optional<std::int64_t> after, std::optional<std::int64_t> from, std::int64_t turns,
    const StartsTurn& startsTurn);

// The half-open range a history window reads, cut at turn boundaries:
// forward from the start of the turn that holds `from`, forward from
// after + 1, else backward ending before `before` (or `count`). `rows`
// bounds a window once it holds a turn boundary, `turnRows` while it has not
// reached one. With `startAtFirstRow`, row 0 counts as a turn start when no
// row before the anchor starts one (the chat's first row is held).
[[nodiscard]] std::pair<std::int64_t, std::int64_t> rowWindow(std::int64_t count, std::optional<std::int64_t> before,
    std::optional<std::int64_t> after, std::optional<std::int64_t> from, std::int64_t rows, std::int64_t turnRows,
    bool startAtFirstRow, const StartsTurn& startsTurn);

} // namespace quix::HistoryWindowPolicy
