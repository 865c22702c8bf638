#pragma once

// Where a window of chat rows starts and ends. Pure functions over row
// counts and a caller's test of whether a row starts a turn.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace quix::HistoryWindowPolicy {

inline constexpr std::int64_t snapshotTurns = 3;
inline constexpr std::int64_t windowRows = 60;

using StartsTurn = std::function<bool(std::int64_t)>;

// The half-open range of at most `windowRows` rows holding at most `turns`
// turns: forward from `from` (or after + 1), else backward ending before
// `before` (or `count`). A partial turn the window opens in counts as one.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> turnWindow(std::int64_t count, std::optional<std::int64_t> before,
    std::optional<std::int64_t> after, std::optional<std::int64_t> from, std::int64_t turns,
    const StartsTurn& startsTurn);

} // namespace quix::HistoryWindowPolicy
