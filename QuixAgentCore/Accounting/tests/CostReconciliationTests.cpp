#include "Accounting/CostReconciliation.h"

#include "Accounting/AccountingRecords.h"
#include "Accounting/RequestScope.h"
#include "ProviderValues/Profile.h"

#include <gtest/gtest.h>

#include <functional>

namespace quix {
namespace {

JSON admission(const char* state, const char* owner = "S", std::optional<std::vector<std::string>> sideParents = std::nullopt)
{
    RequestScope scope { "S", owner, "T", "E", "turn", 0 };
    if (std::string(owner) != "S")
        scope = RequestScope { owner, owner, "T", "E", "turn", 0 };
    scope.sideParents = std::move(sideParents);
    return AccountingRecords::attemptRecordData(scope, "A1", owner, state, 1);
}

TEST(CostReconciliation, WhatIsUnsettledForAChat)
{
    const JSON unreported = JSON::makeObject({ { "usd", JSON(0) }, { "reported", JSON(0) }, { "unreported", JSON(1) } });
    const JSON reported = JSON::makeObject({ { "usd", JSON(1) }, { "reported", JSON(1) } });
    EXPECT_TRUE(CostReconciliation::isUnsettled(admission("dispatched"), JSON(), "S"));
    EXPECT_TRUE(CostReconciliation::isUnsettled(admission("dispatched"), unreported, "S"));
    EXPECT_FALSE(CostReconciliation::isUnsettled(admission("dispatched"), reported, "S"));
    EXPECT_FALSE(CostReconciliation::isUnsettled(admission("admitted"), JSON(), "S"));
    EXPECT_FALSE(CostReconciliation::isUnsettled(admission("not_dispatched"), JSON(), "S"));
    EXPECT_FALSE(CostReconciliation::isUnsettled(JSON(), unreported, "S"));
    // A side chat's attempt is listed for every chat of its chain.
    const JSON side = admission("dispatched", "Side", std::vector<std::string> { "S", "Root" });
    EXPECT_TRUE(CostReconciliation::isUnsettled(side, JSON(), "S"));
    EXPECT_TRUE(CostReconciliation::isUnsettled(side, JSON(), "Root"));
    EXPECT_FALSE(CostReconciliation::isUnsettled(side, JSON(), "Other"));
}

TEST(CostReconciliation, EvidenceUsageAndCost)
{
    const JSON item = JSON::makeObject({
        { "attemptId", JSON("A1") },
        { "usage", JSON::makeObject({ { "inputIncludingCache", JSON(120) }, { "input", JSON(7) }, { "output", JSON(-1) },
                       { "cacheRead", JSON(100) } }) },
        { "gateway", JSON::makeObject({ { "cost", JSON::makeObject({ { "status", JSON("reported") }, { "usd", JSON(0.5) } }) } }) },
    });
    const RequestScope scope { "S", "S", "T", "E", "turn", 0 };
    const RequestObservation observation = CostReconciliation::observation(item, scope, Profile {});
    EXPECT_EQ(JSON::encodedText(observation.fields), R"({"cacheRead":100,"input":120})");
    EXPECT_EQ(JSON::encodedText(observation.fieldStatus), R"({"cacheRead":"reported","input":"reported"})");
    EXPECT_EQ(observation.attemptID, "A1");
    EXPECT_EQ(observation.monitoring, item);
    EXPECT_EQ(CostReconciliation::reportedUSD(item), 0.5);
    JSON unreported = item;
    JSON::setMember(unreported, "gateway", JSON::makeObject({ { "cost", JSON::makeObject({ { "status", JSON("conflict") } }) } }));
    EXPECT_FALSE(CostReconciliation::reportedUSD(unreported));
}

} // namespace
} // namespace quix
