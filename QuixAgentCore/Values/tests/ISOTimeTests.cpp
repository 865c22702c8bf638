#include "Values/ISOTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono;
using ::testing::MatchesRegex;

TEST(ISOTime, FormatsUTCWithWholeSeconds)
{
    struct Case { const char* name; system_clock::time_point time; const char* text; };
    const auto epoch = system_clock::time_point {};
    const Case cases[] = {
        { "example", epoch + seconds(1772357405), "2026-03-01T09:30:05Z" },
        { "fraction dropped", epoch + seconds(1772357405) + milliseconds(999), "2026-03-01T09:30:05Z" },
        { "the epoch", epoch, "1970-01-01T00:00:00Z" },
        { "leap day", epoch + seconds(1709251199), "2024-02-29T23:59:59Z" },
        { "before 1970 rounds down", epoch - milliseconds(1), "1969-12-31T23:59:59Z" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ISOTime::format(c.time), c.text);
    }
}

TEST(ISOTime, NowIsTheCurrentSecond)
{
    std::string before = ISOTime::format(system_clock::now());
    std::string now = ISOTime::now();
    std::string after = ISOTime::format(system_clock::now());
    EXPECT_THAT(now, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    // The fixed-width form sorts as time does.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(ISOTime, NowFromManyThreads)
{
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    for (auto& text : texts)
        threads.emplace_back([&text] {
            for (int i = 0; i < 1000; ++i)
                text = ISOTime::now();
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& text : texts)
        EXPECT_THAT(text, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
}

} // namespace
} // namespace quix
