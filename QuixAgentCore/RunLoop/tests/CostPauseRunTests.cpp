#include "RunLoop/TurnRunLoop.h"

#include "Concurrency/Clock.h"
#include "RunLoop/ToolCallBatch.h"
#include "Tools/MCP/MCPManager.h"
#include "Tools/NativeTools.h"
#include "ProviderClient/ModelClient.h"
#include "ProviderClient/ModelReply.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/QueueFixture.h"
#include "Session/tests/SessionHarness.h"
#include "RunLoop/tests/ScriptedModel.h"
#include "QuixTestSupport/Waiting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::makeSubmission;
using test::ScriptedModel;
using test::SessionHarness;
using test::replyOf;
using test::streaming;

// The scripted model, with each attempt ending the way the request path ends
// one: a last observation whose trace summary holds the outcome and the
// gateway's cost.
class CostingModel final : public ModelClient {
public:
    using ModelClient::complete;

    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey, std::shared_ptr<const PreparedRequest> request,
        std::string, std::string, std::string, DeltaReceiver onDelta) override
    {
        co_return co_await scripted->complete(std::move(profile), std::move(apiKey), std::move(request), std::string(),
            std::string(), std::string(), std::move(onDelta));
    }

    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey, std::shared_ptr<const PreparedRequest> request,
        std::string sessionID, std::string turnID, std::string purpose, ObservationReceiver observe,
        DeltaReceiver onDelta) override
    {
        ModelReply reply = co_await scripted->complete(std::move(profile), std::move(apiKey), std::move(request), sessionID,
            turnID, purpose, observe, std::move(onDelta));
        RequestObservation last;
        last.sessionID = std::move(sessionID);
        last.turnID = std::move(turnID);
        last.attemptID = "attempt-" + std::to_string(scripted->requests.size());
        last.purpose = std::move(purpose);
        last.phase = "final";
        const double usd = costs.empty() ? 0 : costs.front();
        if (!costs.empty())
            costs.erase(costs.begin());
        last.monitoring = JSON::makeObject({
            { "outcome", JSON("completed") },
            { "gateway", JSON::makeObject({ { "cost", JSON::makeObject({ { "status", JSON("reported") }, { "usd", JSON(usd) } }) } }) },
        });
        co_await observe(std::move(last));
        co_return reply;
    }

    std::shared_ptr<ScriptedModel> scripted = std::make_shared<ScriptedModel>();
    // The cost the gateway reports for each attempt, in order.
    std::vector<double> costs;
};

ScriptedModel::Step replyWithRead()
{
    return [](ModelClient::DeltaReceiver) -> asio::awaitable<ModelReply> {
        ModelReply reply = replyOf("Let me look.");
        ToolCall call { "call-read", "read", JSON::makeObject({ { "path", JSON("notes.txt") } }), std::nullopt, std::nullopt };
        reply.message.content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(call.id) },
            { "name", JSON(call.name) }, { "arguments", call.arguments } }));
        reply.calls.push_back(std::move(call));
        co_return reply;
    };
}

class CostPauseRunTest : public ::testing::Test {
protected:
    CostPauseRunTest()
    {
        std::filesystem::create_directories(work);
        std::ofstream(work / "notes.txt") << "first line\n";
    }

    std::shared_ptr<AgentSession> open(bool fresh = true)
    {
        auto mcp = std::make_shared<MCPManager>(h.context.get_executor(), work, std::vector<std::filesystem::path> {}, std::nullopt);
        auto tools = std::make_shared<NativeTools>(h.context.get_executor(), work, std::vector<std::filesystem::path> {},
            h.folder.path() / "tool-output", mcp);
        AgentSession::OpenParameters p = h.parameters();
        p.client = model;
        p.cwd = work;
        p.tools = tools;
        if (!fresh)
            p.journalPath = test::journalFile(h).string();
        auto session = h.open(std::move(p));
        h.on(session, [this](AgentSession& s) { s.setRunLoop(loop); });
        return session;
    }

    void settle(const std::shared_ptr<AgentSession>& session)
    {
        ASSERT_TRUE(test::waitUntil([&] {
            h.runUntilIdle();
            return !session->hasRunTask();
        }));
    }

    std::vector<JSON> eventsNamed(const std::shared_ptr<AgentSession>& session, const std::string& type)
    {
        return h.on(session, [type](AgentSession& s) {
            std::vector<JSON> found;
            for (const JSON& event : s.events()) {
                if (*JSON::member(event, "type").stringIfAny() == type)
                    found.push_back(JSON::member(event, "payload"));
            }
            return found;
        });
    }

    SessionHarness h;
    std::filesystem::path work = h.folder.path() / "work";
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<CostingModel> model = std::make_shared<CostingModel>();
    std::shared_ptr<TurnRunLoop> loop = std::make_shared<TurnRunLoop>(clock, nullptr, std::make_shared<ToolCallBatch>());
};

TEST_F(CostPauseRunTest, AReplyThatReachesTheLimitPausesTheChatAndHoldsItsCall)
{
    auto session = open();
    h.on(session, [](AgentSession& s) { s.applyCostLimit(0.5); });
    model->costs = { 0.75 };
    model->scripted->steps.push_back(replyWithRead());
    h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1", "hello"), false, std::nullopt); });
    settle(session);

    // One request, its call held before it began, the chat paused at the limit.
    EXPECT_EQ(model->scripted->requests.size(), 1u);
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.costPaused());
        EXPECT_EQ(s.costPendingCalls(), std::vector<std::string> { "call-read" });
        EXPECT_EQ(s.state(), SessionState::paused);
        EXPECT_EQ(s.runStatus(), RunStatus::cancelled);
        EXPECT_EQ(s.errorCode(), "cost_limit");
        EXPECT_EQ(s.errorMessage(), "Paused at the cost limit: $0.75 spent of $0.50. Raise the limit above the spend, then choose Resume.");
        EXPECT_EQ(s.spend().usd, 0.75);
        EXPECT_EQ(s.spend().reported, 1);
        EXPECT_EQ(s.costPauseCount(), 1);
        EXPECT_TRUE(s.costPauseClock()->isPaused());
        EXPECT_EQ(s.history().back().role, "assistant");
        const JSON payload = s.costPayload();
        EXPECT_EQ(JSON::member(payload, "reached"), JSON(true));
        EXPECT_EQ(JSON::member(payload, "paused"), JSON(true));
        EXPECT_EQ(JSON::member(payload, "spentUSD"), JSON(0.75));
    });
    const std::vector<JSON> spends = eventsNamed(session, "cost.spend");
    ASSERT_EQ(spends.size(), 1u);
    EXPECT_EQ(JSON::member(spends[0], "reportedRequests"), JSON(1));

    // Refused while paused, with the limit's own sentence.
    const std::string refusal = h.on(session, [](AgentSession& s) {
        try {
            s.continuePausedWork("resume-1", JSON::Object {}, s.stopCount());
        } catch (const AgentError& error) {
            return error.code + ": " + error.message;
        }
        return std::string("accepted");
    });
    EXPECT_EQ(refusal, "cost_limit: This chat reached its $0.50 cost limit ($0.75 spent). Raise the limit to continue.");
    EXPECT_TRUE(session->costPaused());

    // A raised limit leaves the chat paused; the Resume runs the held call,
    // then sends its result.
    h.on(session, [](AgentSession& s) { s.applyCostLimit(5.0); });
    EXPECT_TRUE(session->costPaused());
    ASSERT_EQ(eventsNamed(session, "cost.limit").size(), 2u);
    model->costs = { 0.25 };
    model->scripted->steps.push_back(streaming({ "Done." }));
    const JSON resumed = h.on(session, [](AgentSession& s) { return s.continuePausedWork("resume-1", JSON::Object {}, s.stopCount()); });
    EXPECT_EQ(JSON::encodedText(resumed), R"({"accepted":true,"continued":true,"pausedMembers":[],"resumedFamily":true})");
    settle(session);

    ASSERT_EQ(model->scripted->requests.size(), 2u);
    const std::vector<ChatMessage>& second = model->scripted->requests[1];
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back().role, "toolResult");
    EXPECT_EQ(second.back().toolCallId, "call-read");
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.costPaused());
        EXPECT_FALSE(s.costResumePending());
        EXPECT_TRUE(s.costPendingCalls().empty());
        EXPECT_EQ(s.state(), SessionState::idle);
        EXPECT_FALSE(s.errorCode());
        EXPECT_EQ(s.spend().usd, 1.0);
        EXPECT_EQ(s.costResumeCount(), 1);
    });
}

TEST_F(CostPauseRunTest, APauseSurvivesAReopenWithItsHeldCall)
{
    auto session = open();
    h.on(session, [](AgentSession& s) { s.applyCostLimit(0.5); });
    model->costs = { 1.0 };
    model->scripted->steps.push_back(replyWithRead());
    h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1", "hello"), false, std::nullopt); });
    settle(session);
    ASSERT_TRUE(session->costPaused());
    h.await(session->close());

    auto reopened = open(false);
    h.on(reopened, [](AgentSession& s) {
        // The spend comes back with the chat; the limit comes from the
        // application with every open.
        EXPECT_EQ(s.spend().usd, 1.0);
        EXPECT_EQ(s.spend().reported, 1);
        EXPECT_TRUE(s.costPaused());
        EXPECT_TRUE(s.costPauseClock()->isPaused());
        EXPECT_EQ(s.costPendingCalls(), std::vector<std::string> { "call-read" });
        EXPECT_EQ(s.state(), SessionState::paused);
        EXPECT_EQ(s.errorCode(), "cost_limit");
        EXPECT_TRUE(s.queuePaused());
    });
}

TEST_F(CostPauseRunTest, AChatAtRestThatReachesItsLimitRecordsTheStopWithoutPausing)
{
    auto session = open();
    h.on(session, [](AgentSession& s) {
        s.recordRequestCost("a-1", "title", JSON::makeObject({ { "outcome", JSON("completed") },
            { "gateway", JSON::makeObject({ { "cost", JSON::makeObject({ { "status", JSON("reported") }, { "usd", JSON(2.0) } }) } }) } }));
        s.applyCostLimit(1.0);
        EXPECT_FALSE(s.costPaused());
        EXPECT_TRUE(s.budgetStopIssued());
        ASSERT_TRUE(s.familyStopReason());
        EXPECT_EQ(s.familyStopReason()->code, "cost_limit");
        const JSON payload = s.costPayload();
        EXPECT_EQ(JSON::member(payload, "reached"), JSON(true));
        EXPECT_TRUE(JSON::isNull(JSON::member(payload, "paused")));
        // A limit above the spend lifts the stop again.
        s.applyCostLimit(3.0);
        EXPECT_FALSE(s.budgetStopIssued());
        EXPECT_FALSE(s.familyStopReason());
    });
}

} // namespace
} // namespace quix
