// A chat's part of a side-budget chain: the scope it admits attempts under,
// the chain's cost-limit check, and the registration of side chats on it.

#include "Session/AgentSession.h"

#include "JournalFixture.h"
#include "QuixTestSupport/Matchers.h"
#include "SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::SessionHarness;
using test::ThrowsAgentError;

constexpr const char* damagedText = "Attempt accounting is inconsistent; no further family requests may be sent";

RequestScope scopeOf(const std::string& owner, std::optional<std::vector<std::string>> sideParents)
{
    return RequestScope { .sourceSessionID = owner, .budgetOwnerSessionID = owner, .turnID = "t",
        .executionID = "e", .purpose = "turn", .ownerGeneration = 0, .sideParents = std::move(sideParents) };
}

// A saved chat reopened with the spend the application's request log knows.
std::shared_ptr<AgentSession> reopenedWithSpend(SessionHarness& h, const std::string& id, SessionSpend seed)
{
    const std::filesystem::path file = test::createChat(h, id);
    AgentSession::OpenParameters p = h.parameters(id);
    p.journalPath = file.string();
    p.spendSeed = seed;
    return h.open(std::move(p));
}

void checkCostLimit(SessionHarness& h, const std::shared_ptr<AgentSession>& session)
{
    std::exception_ptr failure;
    (void)spawnTask(h.context.get_executor(),
        [](std::shared_ptr<AgentSession> s, std::exception_ptr* failure) -> asio::awaitable<void> {
            try {
                co_await s->checkFamilyCostLimit();
            } catch (...) {
                *failure = std::current_exception();
            }
        }(session, &failure),
        "cost check");
    h.runUntilIdle();
    if (failure)
        std::rethrow_exception(failure);
}

TEST(SideBudgetMember, RegistrationOfASideChat)
{
    SessionHarness h;
    const auto root = reopenedWithSpend(h, "root", SessionSpend { .usd = 0.5, .reported = 2, .unreported = 1 });
    auto clock = std::make_shared<CostPauseClock>();

    h.on(root, [&](AgentSession& s) { s.registerSideMember("side", { "parent", "root" }, {}, clock); });
    h.on(root, [&](AgentSession& s) {
        EXPECT_TRUE(s.familyBudgetEnabled());
        EXPECT_EQ(s.sideBudgetMembers().at("side"), (std::vector<std::string> { "parent", "root" }));
        // The spend from before the family counts as requests of unknown usage.
        EXPECT_EQ(JSON::integerValue(JSON::member(s.accounting().coding, "usageUnknownRequests")), 3);
        const std::optional<CostPauseGeneration> generation = s.sideMemberPauseGeneration("side");
        ASSERT_TRUE(generation);
        EXPECT_EQ(generation->clock, clock.get());
        EXPECT_FALSE(s.sideMemberPauseGeneration("other"));
    });
    // A clock that no longer accepts work gives no generation.
    clock->setClosing(true);
    h.on(root, [](AgentSession& s) { EXPECT_FALSE(s.sideMemberPauseGeneration("side")); });

    // Registering again replaces the entry.
    h.on(root, [&](AgentSession& s) { s.registerSideMember("side", { "root" }, {}, clock); });
    h.on(root, [](AgentSession& s) { EXPECT_EQ(s.sideBudgetMembers().at("side"), std::vector<std::string> { "root" }); });
}

TEST(SideBudgetMember, RegistrationRefusals)
{
    SessionHarness h;
    const auto root = h.openWithHistory({}, "root");
    struct Case {
        const char* name;
        std::string sideID;
        std::vector<std::string> chain;
    };
    const Case cases[] = {
        { "not in the chain", "side", { "parent", "other" } },
        { "the side chat itself", "root", { "root" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { h.on(root, [&](AgentSession& s) { s.registerSideMember(c.sideID, c.chain, {}, nullptr); }); },
            ThrowsAgentError("accounting_damaged", damagedText));
    }
    h.on(root, [](AgentSession& s) {
        EXPECT_FALSE(s.familyBudgetEnabled());
        EXPECT_TRUE(s.sideBudgetMembers().empty());
        s.setClosed(true, false);
    });
    EXPECT_THAT([&] { h.on(root, [](AgentSession& s) { s.registerSideMember("side", { "root" }, {}, nullptr); }); },
        ThrowsAgentError("accounting_damaged", damagedText));
}

TEST(SideBudgetMember, AttemptsMustNameTheRegisteredChain)
{
    SessionHarness h;
    const auto root = h.openWithHistory({}, "root");
    h.on(root, [](AgentSession& s) { s.registerSideMember("side", { "parent", "root" }, {}, nullptr); });
    h.on(root, [](AgentSession& s) {
        EXPECT_NO_THROW(s.checkSideParents(scopeOf("side", std::vector<std::string> { "parent", "root" })));
        EXPECT_NO_THROW(s.checkSideParents(scopeOf("root", std::nullopt)));
        EXPECT_THAT([&] { s.checkSideParents(scopeOf("side", std::nullopt)); },
            ThrowsAgentError("accounting_damaged", damagedText));
        EXPECT_THAT([&] { s.checkSideParents(scopeOf("side", std::vector<std::string> { "root" })); },
            ThrowsAgentError("accounting_damaged", damagedText));
        EXPECT_THAT([&] { s.checkSideParents(scopeOf("other", std::vector<std::string> { "root" })); },
            ThrowsAgentError("accounting_damaged", damagedText));
    });
}

TEST(SideBudgetMember, ScopeAndCostLimitOfAChatWithoutAChain)
{
    SessionHarness h;
    const auto root = reopenedWithSpend(h, "root", SessionSpend { .usd = 1, .reported = 1, .unreported = 0 });
    h.on(root, [](AgentSession& s) {
        EXPECT_EQ(s.sideBudgetScope(scopeOf("root", std::nullopt)), scopeOf("root", std::nullopt));
    });
    EXPECT_NO_THROW(checkCostLimit(h, root));
    h.on(root, [](AgentSession& s) { s.applyCostLimit(0.5); });
    EXPECT_THAT([&] { checkCostLimit(h, root); },
        ThrowsAgentError("cost_limit", "This chat reached its $0.50 cost limit ($1.00 spent). Raise the limit to continue."));
}

} // namespace
} // namespace quix
