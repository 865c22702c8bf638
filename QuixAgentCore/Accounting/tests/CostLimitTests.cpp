#include "Accounting/CostLimit.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace quix {
namespace {

struct LimitCase {
    const char* name;
    JSON value;
    // Absent: no change; holding an absent amount: remove.
    std::optional<std::optional<double>> expected;
    const char* error;
};

const char* const notObject = "costLimit must be an object with a usd amount or null";
const char* const notPositive = "A cost limit must be a positive amount of US dollars";

TEST(CostLimit, ReadsEveryFormOfTheParameter)
{
    const std::vector<LimitCase> cases {
        { "null leaves the limit alone", JSON(), std::nullopt, nullptr },
        { "an empty object removes it", JSON::parse("{}"), std::optional<double>(), nullptr },
        { "usd null removes it", JSON::parse(R"({"usd":null})"), std::optional<double>(), nullptr },
        { "a positive amount sets it", JSON::parse(R"({"usd":2.5})"), std::optional<double>(2.5), nullptr },
        { "the largest amount passes", JSON::parse(R"({"usd":1000000})"), std::optional<double>(1e6), nullptr },
        { "above the largest fails", JSON::parse(R"({"usd":1000000.5})"), std::nullopt, notPositive },
        { "zero fails", JSON::parse(R"({"usd":0})"), std::nullopt, notPositive },
        { "negative fails", JSON::parse(R"({"usd":-1})"), std::nullopt, notPositive },
        { "a text amount fails", JSON::parse(R"({"usd":"5"})"), std::nullopt, notPositive },
        { "a number fails", JSON(5.0), std::nullopt, notObject },
        { "an array fails", JSON::parse("[]"), std::nullopt, notObject },
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            EXPECT_THAT([&] { (void)parseCostLimit(c.value); }, test::ThrowsAgentError("invalid_params", c.error));
            continue;
        }
        const std::optional<CostLimitChange> change = parseCostLimit(c.value);
        ASSERT_EQ(change.has_value(), c.expected.has_value());
        if (change) {
            EXPECT_EQ(change->limitUSD, *c.expected);
        }
    }
}

} // namespace
} // namespace quix
