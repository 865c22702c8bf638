#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::SessionHarness;
using test::ThrowsAgentError;

std::vector<std::string> eventTypes(SessionHarness& h, const std::shared_ptr<AgentSession>& session)
{
    std::vector<std::string> types;
    for (const JSON& event : h.on(session, [](AgentSession& s) { return s.events(); }))
        types.push_back(*JSON::stringValue(JSON::member(event, "type")));
    return types;
}

// A chat whose profile came from the application, so that a grant can be
// applied to it the way a child's profile is made.
std::shared_ptr<AgentSession> openChat(SessionHarness& h)
{
    AgentSession::OpenParameters p = h.parameters();
    p.profile = Profile::parse(JSON::parse(R"({"id":"work","api":"openai-responses","providerId":"litellm",)"
                                           R"("baseUrl":"http://127.0.0.1:4000","modelId":"model-a","contextWindow":200000,)"
                                           R"("maxOutputTokens":8192})"));
    return h.open(std::move(p));
}

SubagentModelGrant grant(std::string model, std::optional<std::vector<std::string>> reasoning = std::nullopt)
{
    SubagentModelGrant g;
    g.model = std::move(model);
    g.reasoning = std::move(reasoning);
    return g;
}

TEST(AgentSessionGrants, RefusesGrantsThatCannotStandTogetherAndKeepsTheOldOnes)
{
    SessionHarness h;
    auto session = openChat(h);
    struct Case { const char* name; std::vector<SubagentModelGrant> grants; const char* message; };
    const Case cases[] = {
        { "two grants of one model", { grant("m1"), grant("m1") }, "Duplicate model grant" },
        { "a repeated reasoning name", { grant("m1", std::vector<std::string> { "low", "low" }) }, "Invalid model reasoning capabilities" },
        { "default is no capability", { grant("m1", std::vector<std::string> { "default" }) }, "Invalid model reasoning capabilities" },
        { "an unknown name", { grant("m1", std::vector<std::string> { "extreme" }) }, "Invalid model reasoning capabilities" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { h.on(session, [&](AgentSession& s) { s.applySubagentModelGrants(c.grants); }); },
            ThrowsAgentError("subagent_model", c.message));
    }
    EXPECT_TRUE(h.on(session, [](AgentSession& s) { return s.subagentModelGrants(); }).empty());
    EXPECT_TRUE(eventTypes(h, session).empty());
}

TEST(AgentSessionGrants, NewGrantsAnnounceChangedInputsOnceAndAnEmptyReasoningListPasses)
{
    SessionHarness h;
    auto session = openChat(h);
    const std::vector<SubagentModelGrant> grants { grant("m1", std::vector<std::string> {}), grant("m2", std::vector<std::string> { "high", "low" }) };
    h.on(session, [&](AgentSession& s) { s.applySubagentModelGrants(grants); });
    h.on(session, [&](AgentSession& s) { s.applySubagentModelGrants(grants); });
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.subagentModelGrants(); }), grants);
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.contextResetReason(); }), "input-changed");
    EXPECT_EQ(eventTypes(h, session), (std::vector<std::string> { "context.inputs-changed" }));
}

TEST(AgentSessionGrants, WhileATurnRunsTheGrantsWaitWithoutAnEvent)
{
    SessionHarness h;
    auto session = openChat(h);
    auto run = h.startScriptedRun(session);
    const std::size_t before = eventTypes(h, session).size();
    h.on(session, [](AgentSession& s) { s.applySubagentModelGrants({ grant("m1") }); });
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.subagentModelGrants(); }).size(), 1u);
    EXPECT_EQ(eventTypes(h, session).size(), before);
    h.finish(run);
}

TEST(AgentSessionCostLimit, AChangedLimitIsAnnouncedWithTheCostPayloadAndAnUnchangedOneIsNot)
{
    SessionHarness h;
    auto session = openChat(h);
    std::vector<JSON> sent;
    h.on(session, [&](AgentSession& s) {
        s.setCostEventSink([&](const std::string&, JSON payload) { sent.push_back(std::move(payload)); }, "epoch");
    });
    h.on(session, [](AgentSession& s) { s.applyCostLimit(2.5); });
    h.on(session, [](AgentSession& s) { s.applyCostLimit(2.5); });
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.costLimitUSD(); }), std::optional<double>(2.5));
    EXPECT_EQ(eventTypes(h, session), (std::vector<std::string> { "cost.limit" }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(JSON::encodedData(sent[0]),
        R"({"accountingRevision":0,"familyUsage":{"reportedFields":{},"unknownRequests":0},"limitUSD":2.5,"reached":false,)"
        R"("reportedRequests":0,"spentUSD":0,"unreportedRequests":0})");

    h.on(session, [](AgentSession& s) { s.applyCostLimit(std::nullopt); });
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.costLimitUSD(); }), std::nullopt);
    EXPECT_EQ(eventTypes(h, session), (std::vector<std::string> { "cost.limit", "cost.limit" }));
}

} // namespace
} // namespace quix
