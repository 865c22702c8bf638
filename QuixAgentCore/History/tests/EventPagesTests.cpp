#include "History/EventPages.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quix {
namespace {

// A log holding the events numbered first...last, as the session keeps it.
std::deque<JSON> logOf(std::int64_t first, std::int64_t last)
{
    std::deque<JSON> log;
    for (std::int64_t seq = first; seq <= last; ++seq)
        log.push_back(JSON::makeObject({
            { "seq", JSON(static_cast<double>(seq)) },
            { "type", JSON("t") },
            { "payload", JSON(JSON::Object {}) },
        }));
    return log;
}

std::vector<std::int64_t> seqsOf(const JSON& page)
{
    std::vector<std::int64_t> seqs;
    for (const JSON& event : *JSON::member(page, "events").arrayIfAny())
        seqs.push_back(*JSON::integerValue(JSON::member(event, "seq")));
    return seqs;
}

TEST(EventPages, PagesTheLogAfterSince)
{
    struct Case {
        const char* name;
        std::int64_t first;
        std::int64_t last;
        std::optional<std::int64_t> since;
        std::int64_t expectedFirst; // 0: no events
        std::size_t expectedCount;
        bool resync;
    };
    const std::vector<Case> cases {
        { "without since, the newest 128 of 300", 1, 300, std::nullopt, 173, 128, false },
        { "without since on a short log, all of it", 1, 50, std::nullopt, 1, 50, false },
        { "since 0 after the oldest were dropped", 513, 5000, 0, 513, 128, true },
        { "since just before the oldest retained", 513, 5000, 512, 513, 128, false },
        { "since one further back", 513, 5000, 511, 513, 128, true },
        { "since inside the log", 513, 5000, 4990, 4991, 10, false },
        { "since at the newest", 1, 300, 300, 0, 0, false },
        { "since beyond the newest", 1, 300, 900, 0, 0, false },
        { "empty log, since 0", 1, 0, 0, 0, 0, false },
        { "empty log, negative since", 1, 0, -1, 0, 0, true },
        { "empty log, without since", 1, 0, std::nullopt, 0, 0, false },
        { "lowest since on a full log", 513, 5000, std::numeric_limits<std::int64_t>::min(), 513, 128, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t sequence = c.last < c.first ? 0 : c.last;
        const JSON page = EventPages::page(logOf(c.first, c.last), sequence, c.since);
        const auto seqs = seqsOf(page);
        ASSERT_EQ(seqs.size(), c.expectedCount);
        if (c.expectedCount > 0) {
            EXPECT_EQ(seqs.front(), c.expectedFirst);
            for (std::size_t i = 1; i < seqs.size(); ++i)
                EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
        }
        EXPECT_EQ(JSON::integerValue(JSON::member(page, "seq")), sequence);
        EXPECT_EQ(JSON::member(page, "resyncRequired"), JSON(c.resync));
    }
}

TEST(EventPages, EventsWithoutAnIntegralSeqCountAsZero)
{
    std::deque<JSON> log = logOf(1, 3);
    log.push_back(JSON::makeObject({ { "seq", JSON("4") }, { "type", JSON("t") } }));
    log.push_back(JSON::makeObject({ { "seq", JSON(4.5) }, { "type", JSON("t") } }));
    const JSON page = EventPages::page(log, 5, 1);
    EXPECT_EQ(seqsOf(page), (std::vector<std::int64_t> { 2, 3 }));

    // An unusable oldest seq reads as 1 for the gap check.
    std::deque<JSON> odd { JSON::makeObject({ { "type", JSON("t") } }) };
    EXPECT_EQ(JSON::member(EventPages::page(odd, 9, 0), "resyncRequired"), JSON(false));
    EXPECT_EQ(JSON::member(EventPages::page(odd, 9, -1), "resyncRequired"), JSON(true));
}

TEST(EventPages, SinceReadsOnlyFiniteIntegralNumbersInRange)
{
    struct Case {
        const char* name;
        JSON value;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases {
        { "integer", JSON(42), 42 },
        { "negative", JSON(-3), -3 },
        { "zero", JSON(0), 0 },
        { "integral double", JSON(7.0), 7 },
        { "fraction", JSON(1.5), std::nullopt },
        { "text", JSON("12"), std::nullopt },
        { "null", JSON(), std::nullopt },
        { "bool", JSON(true), std::nullopt },
        { "beyond 64 bits", JSON(1e300), std::nullopt },
        { "2^63", JSON(9223372036854775808.0), std::nullopt },
        { "infinity", JSON(std::numeric_limits<double>::infinity()), std::nullopt },
        { "not a number", JSON(std::numeric_limits<double>::quiet_NaN()), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventPages::since(JSON::makeObject({ { "since", c.value } })), c.expected);
    }
    EXPECT_EQ(EventPages::since(JSON()), std::nullopt);
    EXPECT_EQ(EventPages::since(JSON(JSON::Object {})), std::nullopt);
}

} // namespace
} // namespace quix
