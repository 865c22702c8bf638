#include "Provider/RetrySettings.h"

#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/AgentError.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quix {
namespace {

using QuixProviderRules::RetrySettings;
using test::ThrowsAgentError;

TEST(RetrySettings, DefaultsToThreeRetriesAfterTwoSeconds)
{
    const RetrySettings settings;
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.maxRetries, 3);
    EXPECT_EQ(settings.baseDelayMs, 2000);
    EXPECT_EQ(JSON::encodedText(settings.json()), R"({"baseDelayMs":2000,"enabled":true,"maxRetries":3})");
}

TEST(RetrySettings, ParsesOrRefuses)
{
    struct Case { const char* name; JSON value; bool accepted; };
    auto settings = [](JSON enabled, JSON maxRetries, JSON baseDelayMs) {
        JSON object = JSON::Object {};
        if (!JSON::isNull(enabled)) JSON::setMember(object, "enabled", enabled);
        if (!JSON::isNull(maxRetries)) JSON::setMember(object, "maxRetries", maxRetries);
        if (!JSON::isNull(baseDelayMs)) JSON::setMember(object, "baseDelayMs", baseDelayMs);
        return object;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"largest values", settings(true, 10, 60000), true},
        {"zero retries, enabled", settings(true, 0, 1), true},
        {"fractional delay", settings(false, 0, 1.5), true},
        {"3.0 retries", settings(true, 3.0, 2000), true},
        {"maxRetries 11", settings(true, 11, 2000), false},
        {"maxRetries 2.5", settings(true, 2.5, 2000), false},
        {"maxRetries -1", settings(true, -1, 2000), false},
        {"maxRetries as text", settings(true, "3", 2000), false},
        {"baseDelayMs 0.5", settings(true, 3, 0.5), false},
        {"baseDelayMs 60000.5", settings(true, 3, 60000.5), false},
        {"baseDelayMs 60001", settings(true, 3, 60001), false},
        {"baseDelayMs infinite", settings(true, 3, infinity), false},
        {"enabled 1", settings(1, 3, 2000), false},
        {"enabled as text", settings("true", 3, 2000), false},
        {"enabled missing", settings(nullptr, 3, 2000), false},
        {"maxRetries missing", settings(true, nullptr, 2000), false},
        {"baseDelayMs missing", settings(true, 3, nullptr), false},
        {"an array", JSON::makeArray({true, 3, 2000}), false},
        {"null", JSON(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW((void)RetrySettings::parse(c.value));
            continue;
        }
        EXPECT_THAT([&] { (void)RetrySettings::parse(c.value); },
            ThrowsAgentError("invalid_params", "Retry settings need enabled, maxRetries 0–10 and baseDelayMs from 1 to 60000"));
    }
}

TEST(RetrySettings, KeepsTheParsedValuesAndIgnoresOtherMembers)
{
    const RetrySettings settings = RetrySettings::parse(
        JSON::makeObject({{"enabled", false}, {"maxRetries", 0}, {"baseDelayMs", 1.5}, {"extra", "ignored"}}));
    EXPECT_EQ(settings, (RetrySettings {false, 0, 1.5}));
    EXPECT_EQ(JSON::encodedText(settings.json()), R"({"baseDelayMs":1.5,"enabled":false,"maxRetries":0})");
}

TEST(RetrySettings, WaitsDoubleFromTheBaseDelay)
{
    using std::chrono::nanoseconds;
    struct Case { const char* name; double baseDelayMs; std::int64_t retry; nanoseconds wait; };
    const Case cases[] = {
        {"first retry", 2000, 1, std::chrono::seconds(2)},
        {"second retry", 2000, 2, std::chrono::seconds(4)},
        {"third retry", 2000, 3, std::chrono::seconds(8)},
        {"fractional base truncated to nanoseconds", 1.0000000005, 1, nanoseconds(1'000'000)},
        {"fractional base doubled", 1.5, 4, nanoseconds(12'000'000)},
        {"retry zero counts as the first", 250, 0, std::chrono::milliseconds(250)},
        {"capped at five minutes", 60000, 10, std::chrono::minutes(5)},
        {"just below the cap", 37499, 4, std::chrono::milliseconds(299'992)},
        {"exactly the cap", 37500, 4, std::chrono::minutes(5)},
        {"a huge retry count neither overflows nor exceeds the cap", 1, std::numeric_limits<std::int64_t>::max(), std::chrono::minutes(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetrySettings settings;
        settings.baseDelayMs = c.baseDelayMs;
        EXPECT_EQ(settings.delayBeforeRetry(c.retry), c.wait);
    }
}

TEST(RetrySettings, AllowsRetriesOfRetryableFailuresWhileAnyAreLeft)
{
    const AgentError transient("provider_transport", "Could not connect");
    const AgentError quota = [] {
        AgentError error("provider_http", "HTTP 429");
        error.providerMessage = "429 insufficient_quota";
        return error;
    }();
    const RetrySettings defaults;
    EXPECT_TRUE(defaults.allowsRetry(0, transient));
    EXPECT_TRUE(defaults.allowsRetry(2, transient));
    EXPECT_FALSE(defaults.allowsRetry(3, transient));
    EXPECT_FALSE(defaults.allowsRetry(0, quota));
    EXPECT_FALSE((RetrySettings { false, 3, 2000 }).allowsRetry(0, transient));
    EXPECT_FALSE((RetrySettings { true, 0, 1 }).allowsRetry(0, transient));
}

// A request that keeps failing transiently, retried the way the run loop and
// compaction retry it; returns the failure that ended it.
asio::awaitable<void> retryUntilRefused(Clock* clock, RetrySettings settings, std::vector<Clock::Duration>* attemptTimes,
    std::string* endedWith)
{
    const Clock::TimePoint start = clock->now();
    std::int64_t retriesMade = 0;
    for (;;) {
        attemptTimes->push_back(clock->now() - start);
        const AgentError failure("provider_http", "Provider returned HTTP 503 Service Unavailable");
        if (!settings.allowsRetry(retriesMade, failure)) {
            *endedWith = failure.code;
            co_return;
        }
        ++retriesMade;
        co_await clock->sleepFor(settings.delayBeforeRetry(retriesMade));
    }
}

TEST(RetrySettings, DefaultSettingsSendFourTimesWithWaitsOfTwoFourAndEightSeconds)
{
    using namespace std::chrono_literals;
    asio::io_context context;
    VirtualClock clock;
    std::vector<Clock::Duration> attemptTimes;
    std::string endedWith;
    spawnTask(context.get_executor(), retryUntilRefused(&clock, RetrySettings {}, &attemptTimes, &endedWith), "retry");
    auto runUntilIdle = [&context] { test::runUntilIdle(context); };
    runUntilIdle();
    EXPECT_EQ(attemptTimes, (std::vector<Clock::Duration> { 0s }));
    clock.advance(2s - 1ns);
    runUntilIdle();
    EXPECT_EQ(attemptTimes.size(), 1u);
    clock.advance(1ns);
    runUntilIdle();
    clock.advance(4s);
    runUntilIdle();
    clock.advance(8s);
    runUntilIdle();
    EXPECT_EQ(attemptTimes, (std::vector<Clock::Duration> { 0s, 2s, 6s, 14s }));
    EXPECT_EQ(endedWith, "provider_http");
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

} // namespace
} // namespace quix
