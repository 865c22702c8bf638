// A cost limit's JSON form: a number of dollars or "none".

#include "Costs/CostLimit.h"

#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quix::app {
namespace {

TEST(CostLimitTests, TheJSONFormIsOneValue)
{
    EXPECT_EQ(CostLimit::unlimited().jsonText(), R"("none")");
    EXPECT_EQ(CostLimit::dollars(2.5).jsonText(), "2.5");
    EXPECT_EQ(CostLimit::dollars(3).jsonText(), "3");
    for (const CostLimit& limit : { CostLimit::unlimited(), CostLimit::dollars(0.01), CostLimit::dollars(1e6) })
        EXPECT_EQ(CostLimit::fromJSON(JSON::parse(limit.jsonText())), limit);
}

TEST(CostLimitTests, ReadingAcceptsNoneOrANumber)
{
    EXPECT_TRUE(CostLimit::fromJSON(JSON::parse(R"("none")")).isUnlimited());
    EXPECT_EQ(CostLimit::fromJSON(JSON::parse("0.75")).usd, 0.75);
    for (const std::string refused : { R"("None")", R"("")", R"("5")", "true", "null", "[]", "{}" }) {
        try {
            (void)CostLimit::fromJSON(JSON::parse(refused));
            ADD_FAILURE() << refused;
        } catch (const AgentError& error) {
            EXPECT_EQ(error.code, "undecodable_record") << refused;
            EXPECT_EQ(error.message, "A cost limit is a number of dollars or \"none\"") << refused;
        }
    }
}

TEST(CostLimitTests, Equality)
{
    EXPECT_EQ(CostLimit::unlimited(), CostLimit::unlimited());
    EXPECT_EQ(CostLimit::dollars(1.5), CostLimit::dollars(1.5));
    EXPECT_NE(CostLimit::dollars(1.5), CostLimit::dollars(2));
    EXPECT_NE(CostLimit::dollars(0), CostLimit::unlimited());
    // Amounts compare as numbers.
    EXPECT_EQ(CostLimit::dollars(0.0), CostLimit::dollars(-0.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(CostLimit::dollars(nan), CostLimit::dollars(nan));
}

} // namespace
} // namespace quix::app
