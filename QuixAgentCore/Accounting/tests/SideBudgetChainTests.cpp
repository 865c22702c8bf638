#include "Accounting/SideBudgetChain.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quix {
namespace {

using test::ThrowsAgentError;
namespace Chain = SideBudgetChain;

constexpr const char* damagedText = "Attempt accounting is inconsistent; no further family requests may be sent";

// A chain of three: index 0 the immediate parent, index 2 the root.
const std::vector<std::string> names { "parent", "middle", "root" };

// Records every step in order; the steps named in `failing` throw an error
// whose code is the step's name.
struct Journal {
    std::vector<std::string> steps;
    std::set<std::string> failing;

    void step(const std::string& name)
    {
        steps.push_back(name);
        if (failing.contains(name))
            throw AgentError(name, "failed");
    }
};

asio::awaitable<void> memberStep(Journal* journal, std::string name)
{
    journal->step(name);
    co_return;
}

asio::awaitable<int> ownAdmission(Journal* journal)
{
    journal->step("owner admitted");
    co_return 7;
}

asio::awaitable<std::optional<JSON>> ownSettlement(Journal* journal)
{
    journal->step("owner settled");
    co_return JSON("contribution");
}

Chain::MemberStep stepOf(Journal* journal, std::string verb)
{
    return [journal, verb](std::size_t index) { return memberStep(journal, names[index] + " " + verb); };
}

class SideBudgetChainTest : public ::testing::Test {
protected:
    int admit(std::size_t members)
    {
        return runBlocking(loop.executor(),
            Chain::admit<int>(members, stepOf(&journal, "admitted"), stepOf(&journal, "not_dispatched"),
                [this] { return ownAdmission(&journal); }));
    }
    void dispatch(std::size_t members)
    {
        runBlocking(loop.executor(), Chain::dispatch(members, stepOf(&journal, "dispatched"), [this] {
            return memberStep(&journal, "owner dispatched");
        }));
    }
    std::optional<JSON> settle(std::size_t members)
    {
        return runBlocking(loop.executor(),
            Chain::settle(members, stepOf(&journal, "settled"), [this] { return ownSettlement(&journal); }));
    }

    EventLoop loop { 1 };
    Journal journal;
};

TEST_F(SideBudgetChainTest, EmptyChainRunsTheOwnersStepsOnly)
{
    EXPECT_EQ(admit(0), 7);
    dispatch(0);
    EXPECT_EQ(JSON::stringValue(settle(0).value_or(JSON())), "contribution");
    EXPECT_EQ(journal.steps, (std::vector<std::string> { "owner admitted", "owner dispatched", "owner settled" }));
}

TEST_F(SideBudgetChainTest, AdmissionWalksFromTheRootAndCompensatesInAdmissionOrder)
{
    struct Case {
        const char* name;
        std::set<std::string> failing;
        const char* code; // null: admitted
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        { "all admit", {}, nullptr,
            { "root admitted", "middle admitted", "parent admitted", "owner admitted" } },
        { "owner refuses", { "owner admitted" }, "owner admitted",
            { "root admitted", "middle admitted", "parent admitted", "owner admitted", "root not_dispatched",
                "middle not_dispatched", "parent not_dispatched" } },
        { "middle refuses", { "middle admitted" }, "middle admitted",
            { "root admitted", "middle admitted", "root not_dispatched" } },
        { "compensation fails too", { "parent admitted", "root not_dispatched" }, "parent admitted",
            { "root admitted", "middle admitted", "parent admitted", "root not_dispatched",
                "middle not_dispatched" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal = Journal { .steps = {}, .failing = c.failing };
        if (c.code)
            EXPECT_THAT([&] { (void)admit(3); }, ThrowsAgentError(c.code, "failed"));
        else
            EXPECT_EQ(admit(3), 7);
        EXPECT_EQ(journal.steps, c.steps);
    }
}

TEST_F(SideBudgetChainTest, DispatchStopsAtTheFirstFailure)
{
    dispatch(3);
    EXPECT_EQ(journal.steps,
        (std::vector<std::string> { "root dispatched", "middle dispatched", "parent dispatched", "owner dispatched" }));

    journal = Journal { .steps = {}, .failing = { "middle dispatched" } };
    EXPECT_THAT([&] { dispatch(3); }, ThrowsAgentError("middle dispatched", "failed"));
    EXPECT_EQ(journal.steps, (std::vector<std::string> { "root dispatched", "middle dispatched" }));
}

TEST_F(SideBudgetChainTest, SettlementVisitsEveryoneAndReportsTheFirstMemberFailure)
{
    EXPECT_EQ(JSON::stringValue(*settle(3)), "contribution");
    const std::vector<std::string> all { "root settled", "middle settled", "parent settled", "owner settled" };
    EXPECT_EQ(journal.steps, all);

    journal = Journal { .steps = {}, .failing = { "root settled", "parent settled", "owner settled" } };
    EXPECT_THAT([&] { (void)settle(3); }, ThrowsAgentError("root settled", "failed"));
    EXPECT_EQ(journal.steps, all);

    journal = Journal { .steps = {}, .failing = { "owner settled" } };
    EXPECT_THAT([&] { (void)settle(3); }, ThrowsAgentError("owner settled", "failed"));
    EXPECT_EQ(journal.steps, all);
}

TEST(SideBudgetChain, CostLimitChecksRootFirstAndStopAtTheFirst)
{
    std::vector<std::string> checked;
    const auto member = [&](std::size_t index) {
        checked.push_back(names[index]);
        if (names[index] == "middle")
            throw AgentError("cost_limit", "middle");
    };
    EXPECT_THAT([&] { Chain::checkCostLimits(3, member, [&] { checked.push_back("owner"); }); },
        ThrowsAgentError("cost_limit", "middle"));
    EXPECT_EQ(checked, (std::vector<std::string> { "root", "middle" }));
    checked.clear();
    Chain::checkCostLimits(0, member, [&] { checked.push_back("owner"); });
    EXPECT_EQ(checked, std::vector<std::string> { "owner" });
}

TEST(SideBudgetChain, SideBudgetScope)
{
    const RequestScope scope { .sourceSessionID = "s", .budgetOwnerSessionID = "s", .turnID = "t",
        .executionID = "e", .purpose = "turn", .ownerGeneration = 0 };
    EXPECT_EQ(Chain::sideBudgetScope(scope, {}), scope);
    EXPECT_FALSE(Chain::sideBudgetScope(scope, {}).sideParents);
    EXPECT_EQ(Chain::sideBudgetScope(scope, { "p", "r" }).sideParents, (std::vector<std::string> { "p", "r" }));
}

TEST(SideBudgetChain, SideParentsMustMatchTheRegistration)
{
    const std::map<std::string, std::vector<std::string>> registered { { "side", { "parent", "root" } } };
    using Parents = std::optional<std::vector<std::string>>;
    EXPECT_TRUE(Chain::sideParentsAgree(Parents({ "parent", "root" }), registered, "side"));
    EXPECT_FALSE(Chain::sideParentsAgree(Parents({ "root", "parent" }), registered, "side"));
    EXPECT_FALSE(Chain::sideParentsAgree(std::nullopt, registered, "side"));
    EXPECT_TRUE(Chain::sideParentsAgree(std::nullopt, registered, "other"));
    EXPECT_FALSE(Chain::sideParentsAgree(Parents({ "parent", "root" }), registered, "other"));
}

TEST(SideBudgetChain, JoiningAChain)
{
    const JSON side = JSON::parse(R"({"parentSessionId":"p"})");
    EXPECT_EQ(Chain::joinedChain("s", side, "p", false, {}), std::vector<std::string> { "p" });
    EXPECT_EQ(Chain::joinedChain("s", side, "p", false, { "q", "root" }),
        (std::vector<std::string> { "p", "q", "root" }));

    std::vector<std::string> long127;
    for (int i = 0; i < 127; ++i)
        long127.push_back("c" + std::to_string(i));
    EXPECT_EQ(Chain::joinedChain("s", side, "p", false, long127).size(), 128u);
    std::vector<std::string> long128 = long127;
    long128.push_back("c127");

    struct Case {
        const char* name;
        std::string sideID;
        JSON parentInfo;
        std::string parentID;
        bool delegated;
        std::vector<std::string> chain;
    };
    const Case refused[] = {
        { "a fork", "s", JSON::parse(R"({"parentSessionId":"p","relationship":"fork"})"), "p", false, {} },
        { "another parent", "s", side, "q", false, {} },
        { "no parent record", "s", JSON(), "p", false, {} },
        { "its own parent", "p", side, "p", false, {} },
        { "a delegated child parent", "s", side, "p", true, {} },
        { "a cycle", "s", side, "p", false, { "s", "root" } },
        { "129 chats", "s", side, "p", false, long128 },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)Chain::joinedChain(c.sideID, c.parentInfo, c.parentID, c.delegated, c.chain); },
            ThrowsAgentError("accounting_damaged", damagedText));
    }
}

TEST(SideBudgetChain, Registration)
{
    EXPECT_NO_THROW(Chain::checkRegistration(false, "root", "s", { "p", "root" }));
    EXPECT_THAT([] { Chain::checkRegistration(true, "root", "s", { "p", "root" }); },
        ThrowsAgentError("accounting_damaged", damagedText));
    EXPECT_THAT([] { Chain::checkRegistration(false, "other", "s", { "p", "root" }); },
        ThrowsAgentError("accounting_damaged", damagedText));
    EXPECT_THAT([] { Chain::checkRegistration(false, "root", "root", { "p", "root" }); },
        ThrowsAgentError("accounting_damaged", damagedText));
}

TEST(SideBudgetChain, CompletingAMirroredContribution)
{
    EXPECT_EQ(JSON::encodedData(Chain::completeMirroredContribution(JSON::parse(R"({"attemptId":"a","usd":1})"), "s",
                  { "p", "root" })),
        R"({"attemptId":"a","budgetOwnerSessionId":"s","sideParents":["p","root"],"sourceSessionId":"s","usd":1})");
    const JSON full = JSON::parse(
        R"({"attemptId":"a","budgetOwnerSessionId":"o","sideParents":["x"],"sourceSessionId":"c"})");
    EXPECT_EQ(JSON::encodedData(Chain::completeMirroredContribution(full, "s", { "p" })), JSON::encodedData(full));
}

} // namespace
} // namespace quix
