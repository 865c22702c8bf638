// The turn window over rows described by a string: 'u' starts a turn, any
// other letter does not.

#include "History/Rows/HistoryWindowPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quix::test {
namespace {

using HistoryWindowPolicy::PageFill;
using HistoryWindowPolicy::PageLimits;
using HistoryWindowPolicy::rowWindow;
using HistoryWindowPolicy::turnWindow;

struct TurnWindowCase {
    const char* name;
    std::string rows;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    std::optional<std::int64_t> from;
    std::int64_t turns;
    std::pair<std::int64_t, std::int64_t> expected;
};

TEST(HistoryWindowPolicyTest, TurnWindow)
{
    const std::string hundredPlain(100, 'a');
    const std::string seventyTurns(70, 'u');
    const TurnWindowCase cases[] = {
        { "no rows", "", {}, {}, {}, 3, { 0, 0 } },
        { "backward, no turn start, few rows", "aaaaa", {}, {}, {}, 3, { 0, 5 } },
        { "backward, no turn start, many rows", hundredPlain, {}, {}, {}, 3, { 40, 100 } },
        { "backward takes the newest three turns", "uauauaua", {}, {}, {}, 3, { 2, 8 } },
        { "backward before a row", "uauauaua", 6, {}, {}, 2, { 2, 6 } },
        { "backward before row 0", "uau", 0, {}, {}, 3, { 0, 0 } },
        { "backward stops at sixty rows", seventyTurns, {}, {}, {}, 100, { 10, 70 } },
        { "forward from a turn start", "uauauaua", {}, {}, 2, 2, { 2, 6 } },
        { "forward from inside a turn counts it", "uaauauaua", {}, {}, 1, 2, { 1, 5 } },
        { "forward after a row", "uauaua", {}, 1, {}, 1, { 2, 4 } },
        { "forward from the end", "uau", {}, {}, 3, 3, { 3, 3 } },
        { "forward from a negative row", "uau", {}, {}, -4, 1, { 0, 2 } },
    };
    for (const TurnWindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto startsTurn = [&c](std::int64_t row) { return c.rows[static_cast<std::size_t>(row)] == 'u'; };
        EXPECT_EQ(turnWindow(static_cast<std::int64_t>(c.rows.size()), c.before, c.after, c.from, c.turns, startsTurn),
            c.expected);
    }
}

TEST(HistoryWindowPolicyTest, PageLimitsRaiseTheTurnLimits)
{
    EXPECT_EQ(PageLimits::make(10, 100, 5, 50), (PageLimits { 10, 100, 10, 100 }));
    EXPECT_EQ(PageLimits::standard(), (PageLimits { 1000, 4194304, 3000, 24000000 }));
    const PageLimits standard = PageLimits::standard();
    EXPECT_EQ(PageLimits::clamping(standard.rows, standard.bytes, standard.turnRows, standard.turnBytes),
        (PageLimits { 250, 1048576, 3000, 24000000 }));
    EXPECT_EQ(PageLimits::clamping(300, 2000000, 10, 10), (PageLimits { 250, 1048576, 250, 1048576 }));
}

// A fill is offered rows described by (bytes, starts a turn) until one is
// refused; `accepted` is how many were, `take` what the page keeps.
struct FillCase {
    const char* name;
    bool forward;
    std::int64_t reserve;
    PageLimits limits;
    std::vector<std::pair<std::int64_t, bool>> rows;
    std::int64_t accepted;
    std::int64_t take;
};

TEST(HistoryWindowPolicyTest, PageFill)
{
    const PageLimits small { 2, 100, 2, 1000 };
    const FillCase cases[] = {
        { "first row over the turn bytes is still taken, the next refused", true, 0, small,
            { { 5000, true }, { 1, false } }, 1, 1 },
        // Backward r5 (turn start), r4, r3 (turn start), refused at r2.
        { "backward keeps the rows back to the oldest turn start", false, 0, { 1, 70, 1, 70 },
            { { 20, true }, { 20, false }, { 20, true }, { 20, false } }, 3, 3 },
        { "backward refused at r4 keeps r5", false, 0, { 1, 30, 1, 30 },
            { { 20, true }, { 20, false }, { 20, true } }, 1, 1 },
        { "forward refused before any boundary keeps every accepted row", true, 0, { 1, 50, 1, 50 },
            { { 20, true }, { 20, false }, { 20, false } }, 2, 2 },
        { "forward refused after a boundary drops the partial turn", true, 0, { 1, 65, 1, 1000 },
            { { 20, true }, { 20, false }, { 20, true }, { 20, false }, { 20, false } }, 3, 2 },
        { "forward marks a boundary even at the refused row", true, 0, { 1, 50, 1, 50 },
            { { 20, true }, { 20, false }, { 20, true } }, 2, 2 },
        { "the reserve counts against the limit", true, 90, { 1, 100, 1, 100 },
            { { 5, true }, { 5, false } }, 1, 1 },
        { "a row that exactly fits is accepted", true, 0, { 1, 42, 1, 42 },
            { { 20, true }, { 20, false } }, 2, 2 },
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        PageFill fill = PageFill::make(c.forward, c.reserve, c.limits);
        std::int64_t accepted = 0;
        for (const auto& [bytes, starts] : c.rows) {
            if (!fill.add(bytes, starts))
                break;
            accepted += 1;
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(fill.take(), c.take);
        if (fill.full) {
            EXPECT_FALSE(fill.add(0, true)) << "a full fill refuses every further row";
        }
    }
}

TEST(HistoryWindowPolicyTest, RowCostAndTurnStart)
{
    EXPECT_EQ(HistoryWindowPolicy::rowCost(0, 0, 0, 0, 0), 512);
    EXPECT_EQ(HistoryWindowPolicy::rowCost(10, 20, 30, 40, 2), 10 + 20 + 30 + 40 + 1024 + 512);
    EXPECT_TRUE(HistoryWindowPolicy::startsTurn("user", std::nullopt, false));
    EXPECT_FALSE(HistoryWindowPolicy::startsTurn("user", "compaction", false));
    EXPECT_FALSE(HistoryWindowPolicy::startsTurn("user", std::nullopt, true));
    EXPECT_FALSE(HistoryWindowPolicy::startsTurn("assistant", std::nullopt, false));
    EXPECT_FALSE(HistoryWindowPolicy::startsTurn(std::nullopt, std::nullopt, false));
}

struct RowWindowCase {
    const char* name;
    std::string rows;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    std::optional<std::int64_t> from;
    std::int64_t pageRows;
    std::int64_t turnRows;
    bool startAtFirstRow;
    std::pair<std::int64_t, std::int64_t> expected;
};

TEST(HistoryWindowPolicyTest, RowWindow)
{
    const std::string longTurn = "u" + std::string(20, 'a');
    const std::string noTurn(20, 'a');
    const RowWindowCase cases[] = {
        { "no rows", "", {}, {}, {}, 3, 6, true, { 0, 0 } },
        { "backward to the oldest turn start within the rows limit", "uauauaua", {}, {}, {}, 4, 6, false, { 4, 8 } },
        { "backward from the first row starts at 0", "auauau", {}, {}, {}, 10, 10, true, { 0, 6 } },
        { "backward without held first row starts at the turn", "auauau", {}, {}, {}, 10, 10, false, { 1, 6 } },
        { "backward, no turn start, takes turnRows", noTurn, {}, {}, {}, 3, 6, false, { 14, 20 } },
        { "backward, turn start beyond rows: newest within turnRows", "uaaaaaa", {}, {}, {}, 2, 10, false, { 0, 7 } },
        { "backward before a boundary", "uauauaua", 4, {}, {}, 10, 10, false, { 0, 4 } },
        { "backward before row 0", "uau", 0, {}, {}, 3, 3, true, { 0, 0 } },
        { "forward from a turn start ends at a turn boundary", "uaauaauaa", {}, {}, 0, 4, 10, true, { 0, 3 } },
        { "forward from inside a turn starts at its turn", "uaauaauaa", {}, {}, 4, 4, 10, true, { 3, 6 } },
        { "forward from inside the first unmarked turn, first row held", "aaauaa", {}, {}, 2, 10, 10, true, { 0, 6 } },
        { "forward from inside the first unmarked turn, not held", "aaauaa", {}, {}, 2, 10, 10, false, { 2, 6 } },
        { "forward anchor too far inside its turn stays at the anchor", longTurn, {}, {}, 15, 10, 10, true, { 15, 21 } },
        { "forward after a row starts just after it", "uauaua", {}, 1, {}, 10, 10, true, { 2, 6 } },
        { "forward after the last row is empty", "uau", {}, 2, {}, 10, 10, true, { 3, 3 } },
        { "forward from past the end", "uau", {}, {}, 7, 10, 10, true, { 3, 3 } },
        { "forward no boundary within turnRows stops at turnRows", longTurn, {}, {}, 0, 2, 5, true, { 0, 5 } },
        { "forward one long turn then a boundary", "uaaaaua", {}, {}, 0, 2, 10, true, { 0, 5 } },
    };
    for (const RowWindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto startsTurn = [&c](std::int64_t row) { return c.rows[static_cast<std::size_t>(row)] == 'u'; };
        EXPECT_EQ(rowWindow(static_cast<std::int64_t>(c.rows.size()), c.before, c.after, c.from, c.pageRows,
                      c.turnRows, c.startAtFirstRow, startsTurn),
            c.expected);
    }
}

// A chat far longer than every limit is never cut short silently: the
// window always ends or starts where it was asked, and walking the cursors
// visits every row.
TEST(HistoryWindowPolicyTest, RowWindowsCoverAChatOfTwoHundredThousandRows)
{
    const std::int64_t count = 200000;
    const auto startsTurn = [](std::int64_t row) { return row % 7 == 0; };
    std::int64_t end = count;
    std::int64_t windows = 0;
    while (end > 0) {
        const auto [start, stop] = rowWindow(count, end, {}, {}, 1000, 3000, true, startsTurn);
        ASSERT_EQ(stop, end);
        ASSERT_LT(start, stop);
        ASSERT_LE(stop - start, 3000);
        end = start;
        windows += 1;
    }
    EXPECT_GT(windows, count / 1000);
    std::int64_t start = 0;
    const auto [first, firstEnd] = rowWindow(count, {}, {}, 0, 1000, 3000, true, startsTurn);
    EXPECT_EQ(first, 0);
    start = firstEnd;
    while (start < count) {
        const auto [from, stop] = rowWindow(count, {}, start - 1, {}, 1000, 3000, true, startsTurn);
        ASSERT_EQ(from, start);
        ASSERT_GT(stop, from);
        start = stop;
    }
    EXPECT_EQ(start, count);
}

} // namespace
} // namespace quix::test
