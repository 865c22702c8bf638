#include "Capture/TraceEventIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

TEST(TraceEventIndex, ReportsEachEntryInTheTraceFormat)
{
    TraceEventIndex index;
    index.append("response.output_text.delta", 0, 120, 1500.5);
    index.append("message", 120, 130, 1501);
    index.append("response.output_text.delta", 130, 250, 1502);
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(JSON::encodedData(index.entry(0)), R"({"end":120,"observedAt":1500.5,"start":0,"type":"response.output_text.delta"})");
    EXPECT_EQ(JSON::encodedData(index.entry(1)), R"({"end":130,"observedAt":1501,"start":120,"type":"message"})");
    EXPECT_EQ(JSON::encodedData(index.entry(2)), R"({"end":250,"observedAt":1502,"start":130,"type":"response.output_text.delta"})");
    EXPECT_EQ(index.omitted(), 0);
}

TEST(TraceEventIndex, CountsWhatItsBoundsLeaveOut)
{
    struct Case {
        const char* name;
        std::size_t sameTypeEvents;
        std::size_t distinctTypes;
        std::size_t indexed;
        std::int64_t omitted;
    };
    const Case cases[] = {
        { "at the entry bound", TraceEventIndex::entryLimit, 0, TraceEventIndex::entryLimit, 0 },
        { "past the entry bound", TraceEventIndex::entryLimit + 5, 0, TraceEventIndex::entryLimit, 5 },
        { "at the type bound", 0, TraceEventIndex::typeLimit, TraceEventIndex::typeLimit, 0 },
        { "past the type bound", 0, TraceEventIndex::typeLimit + 2, TraceEventIndex::typeLimit, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceEventIndex index;
        for (std::size_t i = 0; i < c.sameTypeEvents; ++i)
            index.append("message", static_cast<std::int64_t>(i), static_cast<std::int64_t>(i) + 1, 0);
        for (std::size_t i = 0; i < c.distinctTypes; ++i)
            index.append("type-" + std::to_string(i), 0, 1, 0);
        EXPECT_EQ(index.size(), c.indexed);
        EXPECT_EQ(index.omitted(), c.omitted);
    }
    // A type already known is still indexed once the type table is full.
    TraceEventIndex index;
    for (std::size_t i = 0; i < TraceEventIndex::typeLimit; ++i)
        index.append("type-" + std::to_string(i), 0, 1, 0);
    index.append("type-new", 0, 1, 0);
    index.append("type-7", 5, 6, 0);
    EXPECT_EQ(index.omitted(), 1);
    EXPECT_EQ(JSON::member(index.entry(index.size() - 1), "type"), JSON("type-7"));
}

} // namespace
} // namespace quix
