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

namespace quix::HistoryWindowPolicy {

PageLimits PageLimits::make(std::int64_t rows, std::int64_t bytes, std::int64_t turnRows, std::int64_t turnBytes)
{
    return PageLimits { rows, bytes, std::max(turnRows, rows), std::max(turnBytes, bytes) };
}

PageLimits PageLimits::clamping(std::int64_t rows, std::int64_t bytes, std::int64_t turnRows, std::int64_t turnBytes)
{
    return make(std::min(rows, openingRowCap), std::min(bytes, openingByteCap), turnRows, turnBytes);
}

PageFill PageFill::make(bool forward, std::int64_t reserve, PageLimits limits)
{
    PageFill fill;
    fill.forward = forward;
    fill.limits = limits;
    fill.bytes = reserve;
    return fill;
}

bool PageFill::add(std::int64_t rowBytes, bool startsTurn)
{
    if (full)
        return false;
    // Forward, the page may end just before a turn start, even one that is
    // then refused.
    if (forward && startsTurn && rows >= 1)
        aligned = rows;
    if (rows > 0) {
        const std::int64_t limit = aligned == 0 ? limits.turnBytes : limits.bytes;
        if (bytes + rowBytes + 1 > limit) {
            full = true;
            return false;
        }
    }
    bytes += rowBytes + 1;
    rows += 1;
    // Backward, the rows taken so far begin at a turn start.
    if (!forward && startsTurn)
        aligned = rows;
    return true;
}

std::int64_t rowCost(std::int64_t text, std::int64_t thinking, std::int64_t tools, std::int64_t segmentText,
    std::int64_t segments) noexcept
{
    return text + thinking + tools + segmentText + 512 * segments + 512;
}

bool startsTurn(const std::optional<std::string>& role, const std::optional<std::string>& kind, bool delivered) noexcept
{
    return role == "user" && !kind && !delivered;
}

namespace {

// The first row of a window opened at `from`: the start of the turn that
// holds it, when that start lies fewer than `turnRows` rows before it.
std::int64_t anchoredStart(std::int64_t from, std::int64_t turnRows, bool startAtFirstRow, const StartsTurn& startsTurn)
{
    if (startsTurn(from))
        return from;
    std::int64_t looked = 0;
    for (std::int64_t row = from - 1; row >= 1 && looked < turnRows; --row, ++looked) {
        if (startsTurn(row))
            return from - row < turnRows ? row : from;
    }
    // Row 0 is reached only when every row down to row 1 was looked at.
    const bool coveredToFirst = from - 1 <= looked;
    if (from >= 1 && coveredToFirst && from < turnRows && (startsTurn(0) || startAtFirstRow))
        return 0;
    return from;
}

std::int64_t forwardEnd(std::int64_t count, std::int64_t start, std::int64_t rows, std::int64_t turnRows,
    const StartsTurn& startsTurn)
{
    std::int64_t boundary = start;
    for (std::int64_t k = 0;; ++k) {
        const std::int64_t row = start + k;
        if (row >= count)
            return count;
        if (k > 0 && startsTurn(row))
            boundary = row;
        const std::int64_t limit = boundary == start ? turnRows : rows;
        if (k >= limit)
            return boundary != start ? boundary : row;
    }
}

std::int64_t backwardStart(std::int64_t end, std::int64_t rows, std::int64_t turnRows, bool startAtFirstRow,
    const StartsTurn& startsTurn)
{
    std::optional<std::int64_t> first;
    std::int64_t lowest = end;
    std::int64_t walked = 0;
    for (std::int64_t row = end - 1; row >= 0; --row) {
        if (walked >= (first ? rows : turnRows))
            break;
        lowest = row;
        walked += 1;
        if (startsTurn(row))
            first = row;
    }
    if (lowest == 0 && startAtFirstRow)
        return 0;
    return first.value_or(lowest);
}

} // namespace

std::pair<std::int64_t, std::int64_t> rowWindow(std::int64_t count, std::optional<std::int64_t> before,
    std::optional<std::int64_t> after, std::optional<std::int64_t> from, std::int64_t rows, std::int64_t turnRows,
    bool startAtFirstRow, const StartsTurn& startsTurn)
{
    if (from || after) {
        std::int64_t start = 0;
        if (from) {
            start = std::max<std::int64_t>(*from, 0);
            if (start >= count)
                return { count, count };
            start = anchoredStart(start, turnRows, startAtFirstRow, startsTurn);
        } else {
            start = std::clamp<std::int64_t>(*after + 1, 0, count);
        }
        return { start, forwardEnd(count, start, rows, turnRows, startsTurn) };
    }
    const std::int64_t end = std::clamp<std::int64_t>(before.value_or(count), 0, count);
    if (end < 1)
        return { end, end };
    return { backwardStart(end, rows, turnRows, startAtFirstRow, startsTurn), end };
}

} // namespace quix::HistoryWindowPolicy
