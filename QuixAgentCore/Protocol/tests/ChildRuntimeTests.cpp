// The subagent coordinator's callbacks into the host's runtime table, with a
// fake coordinator the environment makes and real child sessions.

#include "ReleaseHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ReleaseHarness;
using test::ReleaseProbe;
using test::resultOfReply;

const std::string outOfScope = "subagent_scope: The child no longer belongs to this open workspace and parent";
const std::string recovery = "subagent_recovery: The parent and child journals disagree. No delegated task was "
                             "restarted; inspect their saved history before continuing.";

SubagentPlan planFor(const std::string& childID, const std::string& ownerID, std::optional<JSON> model = std::nullopt)
{
    return SubagentPlan { JSON::makeObject({ { "origin", test::childOrigin(childID, ownerID, std::move(model)) },
        { "task", JSON("task") } }) };
}

class ChildRuntimes : public ::testing::Test {
protected:
    ChildRuntimes()
    {
        resultOfReply(host.openChat("parent"));
        parent = host.loaded("parent");
        steering = std::make_shared<test::FakeSteering>();
        host.on(parent, [steering = steering](AgentSession& s) { s.setAgentCoordinator(steering); });
    }

    SubagentCoordinatorCallbacks& callbacks() { return host.coordinator->callbacks; }

    asio::awaitable<void> registerChild(std::shared_ptr<AgentSession> child, std::shared_ptr<AgentSession> owner)
    {
        co_await callbacks().registerChild(std::move(child), Profile::parse(test::profileJSON()), "key-1", std::move(owner));
    }

    ReleaseHarness host;
    std::shared_ptr<AgentSession> parent;
    std::shared_ptr<test::FakeSteering> steering;
};

TEST_F(ChildRuntimes, TheCoordinatorIsMadeOnceAndAttachedToEveryRuntime)
{
    resultOfReply(host.openChat("other"));
    EXPECT_EQ(host.coordinator->made, 1);
    for (const char* id : { "parent", "other" }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(host.on(host.loaded(id), [](AgentSession& s) -> std::shared_ptr<SubagentCoordinator> { return s.subagentCoordinator(); }), host.coordinator);
    }
}

TEST_F(ChildRuntimes, ARegisteredChildIsLoadedWithItsProfile)
{
    const auto child = host.openRuntime("child-1", "parent");
    EXPECT_EQ(host.failureOf(registerChild(child, parent)), "none");
    EXPECT_EQ(host.loaded("child-1"), child);
}

TEST_F(ChildRuntimes, RegistrationIsRefusedOutsideTheWorkspaceAndParent)
{
    const auto child = host.openRuntime("child-1", "parent");
    // Another runtime of the parent's id is not the parent.
    const auto stranger = host.openRuntime("stranger");
    EXPECT_EQ(host.failureOf(registerChild(child, stranger)), outOfScope);

    // A child whose id is loaded already leaves the loaded one in place.
    ASSERT_EQ(host.failureOf(registerChild(child, parent)), "none");
    const auto twin = host.openRuntime("child-2", "parent");
    EXPECT_EQ(host.failureOf(registerChild(parent, parent)), outOfScope);
    EXPECT_EQ(host.loaded("parent"), parent);

    // Nothing registers while the workspace is quiesced, parent or not.
    resultOfReply(host.command("workspace.quiesce"));
    EXPECT_EQ(host.failureOf(registerChild(twin, parent)), outOfScope);
    EXPECT_EQ(host.loaded("child-2"), nullptr);
}

TEST_F(ChildRuntimes, CallbacksAfterTheServiceIsGone)
{
    const auto child = host.openRuntime("child-1", "parent");
    const SubagentCoordinatorCallbacks kept = callbacks();
    host.service.reset();
    host.run();

    EXPECT_EQ(host.failureOf(kept.registerChild(child, Profile::parse(test::profileJSON()), "key-1", parent)),
        "workspace_closed: The helper is closing");
    EXPECT_EQ(host.failureOf(kept.open(SubagentEnvironment { parent, "key-1" }, planFor("child-2", "parent"))),
        "workspace_closed: Helper closed");
    EXPECT_EQ(host.failureOf(kept.retire(parent, planFor("child-1", "parent"), AgentChildTurn { "child-1", JSON() })),
        "workspace_closed: Helper closed");
    EXPECT_EQ(host.failureOf(kept.settled(child)), "none");
}

TEST_F(ChildRuntimes, ASettledChildIsUnloadedUnlessTheApplicationOpenedIt)
{
    const auto child = host.openRuntime("child-1", "parent");
    const auto reader = host.openRuntime("child-2", "parent");
    ASSERT_EQ(host.failureOf(registerChild(child, parent)), "none");
    ASSERT_EQ(host.failureOf(registerChild(reader, parent)), "none");
    ReleaseProbe::markReader(*host.service, "child-2");

    EXPECT_EQ(host.failureOf(callbacks().settled(child)), "none");
    EXPECT_EQ(host.failureOf(callbacks().settled(reader)), "none");
    host.run();

    EXPECT_EQ(host.loaded("child-1"), nullptr);
    EXPECT_EQ(host.loaded("child-2"), reader);
    // The coordinator's own child was never the application's to see.
    EXPECT_TRUE(host.takeUnloaded().empty());
}

TEST_F(ChildRuntimes, ABusyChildIsNotReplacedAndASettledOneIs)
{
    const auto child = host.openRuntime("child-1", "parent");
    ASSERT_EQ(host.failureOf(registerChild(child, parent)), "none");
    host.on(child, [](AgentSession& s) { s.addRequestPermit("attempt-1", std::make_shared<RequestPermit>()); });
    int opened = 0;
    steering->open = [&](SubagentPlan plan, SubagentEnvironment) -> asio::awaitable<std::shared_ptr<AgentSession>> {
        opened += 1;
        return AgentSession::open(host.context.get_executor(), host.runtimeParameters(*plan.childSessionID(), "parent"));
    };
    const SubagentEnvironment environment { parent, "key-2" };

    EXPECT_EQ(host.failureOf(callbacks().open(environment, planFor("child-1", "parent"))), "session_busy: Child is still settling");
    EXPECT_EQ(host.loaded("child-1"), child);
    EXPECT_EQ(opened, 0);

    host.on(child, [](AgentSession& s) { s.removeRequestPermit("attempt-1"); });
    EXPECT_EQ(host.failureOf(callbacks().open(environment, planFor("child-1", "parent"))), "none");
    EXPECT_EQ(opened, 1);
    const auto fresh = host.loaded("child-1");
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, child);
    EXPECT_TRUE(host.on(child, [](AgentSession& s) { return s.closed(); }));
}

TEST_F(ChildRuntimes, AChildThatCannotBeRegisteredIsClosedAgain)
{
    std::shared_ptr<AgentSession> opened;
    steering->open = [&](SubagentPlan plan, SubagentEnvironment) -> asio::awaitable<std::shared_ptr<AgentSession>> {
        return [](asio::any_io_executor executor, AgentSession::OpenParameters parameters,
                   std::shared_ptr<AgentSession>* opened) -> asio::awaitable<std::shared_ptr<AgentSession>> {
            *opened = co_await AgentSession::open(executor, std::move(parameters));
            co_return *opened;
        }(host.context.get_executor(), host.runtimeParameters(*plan.childSessionID(), "parent"), &opened);
    };
    resultOfReply(host.command("workspace.quiesce"));

    EXPECT_EQ(host.failureOf(callbacks().open(SubagentEnvironment { parent, "key-1" }, planFor("child-1", "parent"))), outOfScope);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(host.loaded("child-1"), nullptr);
    EXPECT_TRUE(host.on(opened, [](AgentSession& s) { return s.closed() && !s.journalPath(); }));
}

// The coordinator may report a settled child from within a call the host
// makes while it holds the runtime gate; the report must not wait for the
// gate, or the call would wait for itself.
TEST_F(ChildRuntimes, ASettledReportFromWithinAGatedCallDoesNotWaitForTheGate)
{
    const auto earlier = host.openRuntime("child-0", "parent");
    ASSERT_EQ(host.failureOf(registerChild(earlier, parent)), "none");
    steering->open = [&](SubagentPlan plan, SubagentEnvironment) -> asio::awaitable<std::shared_ptr<AgentSession>> {
        return [](SubagentCoordinatorCallbacks callbacks, std::shared_ptr<AgentSession> earlier, asio::any_io_executor executor,
                   AgentSession::OpenParameters parameters) -> asio::awaitable<std::shared_ptr<AgentSession>> {
            co_await callbacks.settled(earlier);
            co_return co_await AgentSession::open(executor, std::move(parameters));
        }(callbacks(), earlier, host.context.get_executor(), host.runtimeParameters(*plan.childSessionID(), "parent"));
    };

    // Bounded: a wait for itself leaves the loop without work, and the open
    // never ends.
    EXPECT_EQ(host.failureOf(callbacks().open(SubagentEnvironment { parent, "key-1" }, planFor("child-1", "parent"))), "none");
    host.run();
    EXPECT_NE(host.loaded("child-1"), nullptr);
    // The settled child went once the gate was free.
    EXPECT_EQ(host.loaded("child-0"), nullptr);
    EXPECT_FALSE(ReleaseProbe::gateLocked(*host.service));
}

TEST_F(ChildRuntimes, RetiringForAReplacedParentIsRefused)
{
    const auto stranger = host.openRuntime("stranger");
    EXPECT_EQ(host.failureOf(callbacks().retire(stranger, planFor("child-1", "stranger"), AgentChildTurn { "child-1", JSON() })),
        "subagent_scope: The parent runtime changed");
    EXPECT_TRUE(steering->recorded.empty());
}

TEST_F(ChildRuntimes, AnUnloadedChildsTurnIsRecordedInItsJournalOnDisk)
{
    EXPECT_EQ(host.failureOf(callbacks().retire(parent, planFor("child-1", "parent"), AgentChildTurn { "child-1", JSON() })), "none");
    ASSERT_EQ(steering->recorded.size(), 1u);
    EXPECT_EQ(steering->recorded[0].first, "child-1");
    EXPECT_EQ(steering->recorded[0].second, host.sessions);
    EXPECT_TRUE(steering->retiredLoaded.empty());
}

TEST_F(ChildRuntimes, ALoadedChildRetiresOnlyWhenItsOriginAgreesWithThePlan)
{
    // The child's journal predates the reasoning levels of its grant.
    const auto child = host.openRuntime("child-1", "parent", JSON::makeObject({ { "model", JSON("model-b") } }));
    ASSERT_EQ(host.failureOf(registerChild(child, parent)), "none");
    const auto grant = [](const char* model, bool withReasoning) {
        JSON value = JSON::makeObject({ { "model", JSON(model) } });
        if (withReasoning)
            JSON::setMember(value, "reasoning", JSON::makeArray({ JSON("low"), JSON("high") }));
        return value;
    };
    struct Case {
        const char* name;
        SubagentPlan plan;
        std::string failure;
    };
    const Case cases[] = {
        { "another owner", planFor("child-1", "elsewhere", grant("model-b", false)), recovery },
        { "another model", planFor("child-1", "parent", grant("model-c", true)), recovery },
        { "no model", planFor("child-1", "parent"), recovery },
        { "the same origin", planFor("child-1", "parent", grant("model-b", false)), "none" },
        { "the same origin, the plan's grant with reasoning levels", planFor("child-1", "parent", grant("model-b", true)), "none" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.failureOf(callbacks().retire(parent, c.plan, AgentChildTurn { "child-1", JSON() })), c.failure);
    }
    EXPECT_EQ(steering->retiredLoaded.size(), 2u);
    EXPECT_TRUE(steering->recorded.empty());
}

} // namespace
} // namespace quix
