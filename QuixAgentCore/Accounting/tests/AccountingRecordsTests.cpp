#include "Accounting/AccountingRecords.h"

#include "Accounting/RequestScope.h"
#include "ProviderValues/Profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quix {
namespace {

RequestObservation settled(JSON monitoring)
{
    Profile profile;
    profile.model = "gpt-5";
    profile.contextWindow = 1000;
    RequestObservation observation = RequestObservation::make("S", "T", "A1", "turn", "fp", profile);
    observation.fields = JSON::makeObject({ { "input", JSON(10) } });
    observation.fieldStatus = JSON::makeObject({ { "input", JSON("reported") } });
    observation.monitoring = std::move(monitoring);
    return observation;
}

JSON gatewayCost(JSON status, JSON usd)
{
    return JSON::makeObject({ { "outcome", JSON("completed") },
        { "gateway", JSON::makeObject({ { "cost", JSON::makeObject({ { "status", std::move(status) }, { "usd", std::move(usd) } }) } }) } });
}

// An amount the accounting cannot take is an unreported cost; the status
// word the gateway gave is kept as it was.
struct CostCase {
    const char* name;
    JSON monitoring;
    double usd;
    int reported;
    JSON status;
};

TEST(AccountingRecords, CostDataOfASettledAttempt)
{
    const CostCase cases[] = {
        { "reported", gatewayCost(JSON("reported"), JSON(0.25)), 0.25, 1, JSON() },
        { "exactly 1e12", gatewayCost(JSON("reported"), JSON(1e12)), 1e12, 1, JSON() },
        { "above 1e12", gatewayCost(JSON("reported"), JSON(1e12 + 1e3)), 0, 0, JSON("reported") },
        { "negative", gatewayCost(JSON("reported"), JSON(-0.1)), 0, 0, JSON("reported") },
        { "infinite", gatewayCost(JSON("reported"), JSON(std::numeric_limits<double>::infinity())), 0, 0, JSON("reported") },
        { "not a number", gatewayCost(JSON("reported"), JSON(std::nan(""))), 0, 0, JSON("reported") },
        { "conflict", gatewayCost(JSON("conflict"), JSON(0.25)), 0, 0, JSON("conflict") },
        { "a numeric status", gatewayCost(JSON(1), JSON(0.25)), 0, 0, JSON("unreported") },
        { "no monitoring", JSON(JSON::Object {}), 0, 0, JSON("unreported") },
    };
    for (const CostCase& c : cases) {
        const JSON data = AccountingRecords::costRecordData(settled(c.monitoring), "S", std::nullopt, 4);
        EXPECT_EQ(JSON::numberValue(JSON::member(data, "usd")), c.usd) << c.name;
        EXPECT_EQ(JSON::integerValue(JSON::member(data, "reported")), c.reported) << c.name;
        EXPECT_EQ(JSON::integerValue(JSON::member(data, "unreported")), 1 - c.reported) << c.name;
        EXPECT_EQ(JSON::member(data, "status"), c.status) << c.name;
        EXPECT_EQ(JSON::objectMembers(data).contains("status"), c.reported == 0) << c.name;
    }
}

TEST(AccountingRecords, CostDataCarriesTheAttemptsIdentityAndUsage)
{
    const JSON data = AccountingRecords::costRecordData(settled(JSON(JSON::Object {})), "O", std::string("D"), 7);
    EXPECT_EQ(JSON::encodedText(data),
        R"({"accountingRevision":7,"attemptId":"A1","budgetOwnerSessionId":"O","delegationId":"D","outcome":null,)"
        R"("purpose":"turn","reported":0,"sourceSessionId":"S","status":"unreported","unreported":1,"usage":{"input":10},)"
        R"("usageStatus":{"input":"reported"},"usd":0})");
    const JSON plain = AccountingRecords::costRecordData(settled(gatewayCost(JSON("reported"), JSON(0.5))), "S", std::nullopt, 1);
    EXPECT_FALSE(JSON::objectMembers(plain).contains("delegationId"));
    EXPECT_EQ(JSON::member(plain, "outcome"), JSON("completed"));
}

TEST(AccountingRecords, AttemptRecordsWithoutDelegationHaveNoDelegationId)
{
    const RequestScope scope { "S", "S", "T", "E", "turn", 2 };
    const JSON data = AccountingRecords::attemptRecordData(scope, "A1", "S", AccountingRecords::dispatched, 3);
    EXPECT_EQ(JSON::encodedText(data),
        R"({"accountingRevision":3,"attemptId":"A1","budgetOwnerSessionId":"S","purpose":"turn",)"
        R"("scope":{"budgetOwnerSessionID":"S","executionID":"E","ownerGeneration":2,"purpose":"turn",)"
        R"("sourceSessionID":"S","turnID":"T"},"sourceSessionId":"S","state":"dispatched"})");

    RequestScope delegated { "C", "P", "T", "E", "turn", 0 };
    delegated.delegation = JSON::makeObject({ { "delegationID", JSON("D") } });
    EXPECT_EQ(JSON::member(AccountingRecords::attemptRecordData(delegated, "A2", "P", AccountingRecords::admitted, 1),
                  "delegationId"),
        JSON("D"));
}

} // namespace
} // namespace quix
