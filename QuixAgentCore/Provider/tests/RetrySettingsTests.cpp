#include "Provider/RetrySettings.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <limits>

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

} // namespace
} // namespace quix
