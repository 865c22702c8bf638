#include "History/Rows/HistoryWindowPolicy.h"

#include <algorithm>

namespace quix::HistoryWindowPolicy {

namespace {

std::pair<std::int64_t, std::int64_t> forwardWindow(std::int64_t count, std::int64_t start, std::int64_t turns,
    const StartsTurn& startsTurn)
{
    start = std::max<std::int64_t>(start, 0);
    if (start >= count)
        return { count, count };
    std::int64_t seen = startsTurn(start) ? 0 : 1;
    std::int64_t row = start;
    for (; row < count && row - start < windowRows; ++row) {
        if (startsTurn(row)) {
            if (seen >= turns)
                break;
            seen += 1;
        }
    }
    return { start, row };
}

std::pair<std::int64_t, std::int64_t> backwardWindow(std::int64_t count, std::int64_t end, std::int64_t turns,
    const StartsTurn& startsTurn)
{
    end = std::clamp<std::int64_t>(end, 0, count);
    if (end < 1)
        return { end, end };
    std::int64_t seen = 0;
    std::int64_t row = end - 1;
    for (;; --row) {
        if (startsTurn(row)) {
            seen += 1;
            if (seen >= turns)
                break;
        }
        if (row == 0 || end - row >= windowRows)
            break;
    }
    return { row, end };
}

} // namespace

std::pair<std::int64_t, std::int64_t> turnWindow(std::int64_t count, std::optional<std::int64_t> before,
    std::optional<std::int64_t> after, std::optional<std::int64_t> from, std::int64_t turns,
    const StartsTurn& startsTurn)
{
    if (from)
        return forwardWindow(count, *from, turns, startsTurn);
    if (after)
        return forwardWindow(count, *after + 1, turns, startsTurn);
    return backwardWindow(count, before.value_or(count), turns, startsTurn);
}

} // namespace quix::HistoryWindowPolicy
