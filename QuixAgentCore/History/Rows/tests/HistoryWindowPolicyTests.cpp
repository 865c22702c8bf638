// The turn window over rows described by a string: 'u' starts a turn, any
// other letter does not.

#include "History/Rows/HistoryWindowPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace quix::test {
namespace {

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

} // namespace
} // namespace quix::test
