// "turn.submit", "turn.steer" and "turn.edit" on a chat loaded in the service:
// the order in which the preparation refuses, how the session takes the
// message, and that nothing changes when a command is refused.

#include "ChatHarness.h"

#include "Concurrency/WakeSignal.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using test::ChatHarness;
using test::failureOf;
using test::queuedTurns;
using test::resultOf;
using test::text;

TEST(TurnCommands, AMessageToAnIdleChatStartsARunAndStaysQueuedWhenTheRunCannotTakeIt)
{
    ChatHarness h;
    EXPECT_EQ(JSON::encodedText(resultOf(h.submit("t-1", "hello"))),
        R"({"accepted":true,"delivery":"start","queueCount":1,"queued":false,"turnId":"t-1"})");
    // No run loop in this host: the run fails at once and the message waits.
    EXPECT_EQ(h.onSession([](AgentSession& s) { return std::string(s.errorCode().value_or("")); }), "run_unavailable");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.read", JSON::makeObject({ { "turnId", JSON("t-1") } })))),
        R"({"commandId":"c-3","kind":"follow-up","text":"hello","textBytes":5,"turnId":"t-1"})");
}

TEST(TurnCommands, MessagesWaitBehindAnOpenEditAndBehindAPausedQueue)
{
    ChatHarness h;
    (void)resultOf(h.submit("t-1", "first"));
    (void)resultOf(h.onChat("queue.edit.begin", JSON::makeObject({ { "turnId", JSON("t-1") }, { "editId", JSON("e-1") } })));
    EXPECT_EQ(JSON::encodedText(resultOf(h.submit("t-2", "second"))),
        R"({"accepted":true,"delivery":"after-edit","queueCount":2,"queued":true,"turnId":"t-2"})");
    (void)resultOf(h.onChat("queue.edit.cancel", JSON::makeObject({ { "editId", JSON("e-1") } })));

    // A stop holds the queue until the user resumes it.
    ASSERT_TRUE(test::runToEnd(h.context, h.session()->stopRunFromHost(true)));
    EXPECT_EQ(JSON::encodedText(resultOf(h.submit("t-3", "third"))),
        R"({"accepted":true,"delivery":"after-resume","queueCount":3,"queued":true,"turnId":"t-3"})");
    EXPECT_EQ(queuedTurns(h), (std::vector<std::string> { "t-1", "t-2", "t-3" }));
}

TEST(TurnCommands, ParametersAreRefusedInTheOrderOfPreparation)
{
    ChatHarness h;
    struct Case {
        const char* name;
        const char* method;
        const char* params; // the chat's session id is added
        const char* failure;
    };
    const Case cases[] = {
        { "no turn id after an empty skill selection", "turn.submit", R"({"text":"hi"})", "invalid_params: Invalid identity" },
        { "turn id with a slash", "turn.submit", R"({"clientTurnId":"a/b","text":"hi"})", "invalid_identity: Invalid identity" },
        { "turn id of dots", "turn.steer", R"({"clientTurnId":"..","text":"hi"})", "invalid_identity: Invalid identity" },
        { "a chosen skill before the turn id", "turn.submit", R"({"skills":[{"id":"gone"}],"clientTurnId":"a/b"})",
            "skill_changed: A selected skill is no longer available. Remove it from the message, or choose another." },
        { "overrides before the turn id", "turn.submit", R"({"model":"","clientTurnId":"a/b"})",
            "invalid_params: Invalid model override" },
        { "an override of each kind", "turn.submit", R"({"clientTurnId":"t","text":"hi","contextWindow":0})",
            "invalid_params: Invalid turn contextWindow override" },
        { "grants that do not decode", "turn.submit", R"({"clientTurnId":"t","text":"hi","subagentModels":"m"})",
            "invalid_params: Invalid subagentModels" },
        { "a grant without a model", "turn.submit", R"({"clientTurnId":"t","text":"hi","subagentModels":[{}]})",
            "invalid_params: Invalid subagentModels" },
        { "repeated grants", "turn.submit",
            R"({"clientTurnId":"t","text":"hi","subagentModels":[{"model":"m"},{"model":"m"}]})",
            "subagent_model: Duplicate model grant" },
        { "a skills string is no selection", "turn.submit", R"({"clientTurnId":"t","skills":"x","attachments":{}})",
            "empty_message: Enter a message or select a skill" },
        { "steering without a run", "turn.steer", R"({"clientTurnId":"t","text":"hi"})",
            "not_running: Steering requires an active run; send a normal message" },
        { "edit: the message id after the turn id", "turn.edit", R"({"clientTurnId":"t","text":"hi","messageId":"a/b"})",
            "invalid_identity: Invalid identity" },
        { "edit: no message id", "turn.edit", R"({"clientTurnId":"t","text":"hi"})", "invalid_params: Invalid identity" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(h.onChat(c.method, JSON::parse(c.params))), c.failure);
    }
    EXPECT_TRUE(queuedTurns(h).empty());
}

TEST(TurnCommands, ParamsThatAreNotAnObjectFailAtTheTurnId)
{
    ChatHarness h;
    JSON frame = h.commandFrame("c-bare", "turn.submit");
    JSON::setMember(frame, "sessionId", JSON(ChatHarness::chat));
    h.send(std::move(frame));
    EXPECT_EQ(failureOf(h.takeOne()), "invalid_params: Invalid identity");
}

TEST(TurnCommands, ARepeatedTurnIdIsRefusedAndTheFirstMessageIsKept)
{
    ChatHarness h;
    (void)resultOf(h.submit("t-1", "first"));
    EXPECT_EQ(failureOf(h.submit("t-1", "second")),
        "duplicate_turn: Turn identity already accepted; no duplicate submission was made");
    EXPECT_EQ(text(resultOf(h.onChat("queue.read", JSON::makeObject({ { "turnId", JSON("t-1") } }))), "text"), "first");
    EXPECT_EQ(queuedTurns(h), std::vector<std::string> { "t-1" });
}

TEST(TurnCommands, AStopWhileTheMessageIsPreparedWins)
{
    // The stop lands between the stop mark and the session's step, as a
    // "turn.stop" would while the skills are being frozen.
    ChatHarness* harness = nullptr;
    NativeHostService::Environment::Hooks hooks;
    int stops = 0;
    hooks.beforeSubmissionPreflight = [&]() -> asio::awaitable<void> {
        if (stops++ == 0)
            co_await harness->session()->stopRunFromHost(true);
    };
    ChatHarness h(hooks);
    harness = &h;
    EXPECT_EQ(failureOf(h.submit("t-1", "hello")),
        "submission_stopped: The chat was stopped while preparing this message. Send it again when ready.");
    EXPECT_TRUE(queuedTurns(h).empty());

    // The same message sent again is taken.
    EXPECT_EQ(text(resultOf(h.submit("t-1", "hello")), "turnId"), "t-1");
    EXPECT_EQ(queuedTurns(h), std::vector<std::string> { "t-1" });
}

TEST(TurnCommands, GrantsAreAppliedOnlyWithAnAcceptedMessage)
{
    ChatHarness h;
    const JSON grants = JSON::parse(R"([{"model":"child-model","reasoning":["low","high"]}])");

    // Refused by the session after the grants were checked: the chat's grants
    // and its context stay as they were, and nothing is announced.
    JSON refused = JSON::makeObject({ { "subagentModels", grants } });
    EXPECT_EQ(failureOf(h.submit("t-1", "", refused)), "empty_message: Enter a message or select a skill");
    EXPECT_TRUE(h.onSession([](AgentSession& s) { return s.subagentModelGrants(); }).empty());
    EXPECT_TRUE(h.announcedChanges().empty());

    (void)resultOf(h.submit("t-1", "go", JSON::makeObject({ { "subagentModels", grants } })));
    const std::vector<SubagentModelGrant> applied = h.onSession([](AgentSession& s) { return s.subagentModelGrants(); });
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied.front().model, "child-model");
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.queue().front().subagentModels; }), applied);

    // Null is no grant at all: the chat keeps what it has.
    (void)resultOf(h.submit("t-2", "more", JSON::makeObject({ { "subagentModels", JSON() } })));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.subagentModelGrants(); }), applied);
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.queue().back().subagentModels; }), std::nullopt);

    // An empty list is a list like any other.
    (void)resultOf(h.submit("t-3", "less", JSON::makeObject({ { "subagentModels", JSON::Array {} } })));
    EXPECT_TRUE(h.onSession([](AgentSession& s) { return s.subagentModelGrants(); }).empty());
}

TEST(TurnCommands, OverridesAndAttachmentsTravelInTheSubmission)
{
    ChatHarness h;
    (void)resultOf(h.submit("t-1", "look", JSON::parse(
        R"({"model":"other","thinkingLevel":"high","contextWindow":100000,"maxOutputTokens":4000,)"
        R"("modelOutputLimit":8000,"input":["image","text"]})")));
    const Submission submission = h.onSession([](AgentSession& s) { return s.queue().front(); });
    EXPECT_EQ(submission.commandID, "c-3");
    EXPECT_EQ(submission.model, std::optional<std::string>("other"));
    EXPECT_EQ(submission.thinkingLevel, std::optional<std::string>("high"));
    EXPECT_EQ(submission.contextWindow, std::optional<std::int64_t>(100000));
    EXPECT_EQ(submission.maxOutputTokens, std::optional<std::int64_t>(4000));
    EXPECT_EQ(submission.modelOutputLimit, std::optional<std::int64_t>(8000));
    EXPECT_EQ(submission.input, (std::optional<std::vector<std::string>>({ "image", "text" })));
    EXPECT_TRUE(submission.attachments.empty());
    EXPECT_TRUE(submission.skills.empty());
    EXPECT_EQ(submission.textRevision, std::nullopt);
}

TEST(TurnCommands, AnEditIsCheckedWholeAndRefusedOnABusyChatWithoutChangingIt)
{
    ChatHarness h;
    (void)resultOf(h.submit("t-1", "first"));
    const std::int64_t before = h.onSession([](AgentSession& s) { return s.sequence(); });
    EXPECT_EQ(failureOf(h.onChat("turn.edit", JSON::parse(
                  R"({"clientTurnId":"t-2","text":"again","messageId":"t-1","editSourceTimeline":5,)"
                  R"("subagentModels":[{"model":"child-model"}]})"))),
        "session_busy: Edit requires an idle session with empty queues");
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.sequence(); }), before);
    EXPECT_TRUE(h.onSession([](AgentSession& s) { return s.subagentModelGrants(); }).empty());
    EXPECT_EQ(queuedTurns(h), std::vector<std::string> { "t-1" });
}

TEST(TurnCommands, WhileARunIsLiveMessagesWaitAndSteeringJoinsIt)
{
    ChatHarness h;
    // A run that lasts until the test ends it, standing in for the run loop.
    auto release = std::make_shared<WakeSignal>();
    h.onSession([release](AgentSession& s) {
        s.setRunDriver([release](std::shared_ptr<AgentSession>) -> asio::awaitable<AgentSession::RunOutcome> {
            co_await release->wait();
            co_return AgentSession::RunOutcome { RunStatus::idle, std::nullopt };
        });
        return true;
    });

    EXPECT_EQ(text(resultOf(h.submit("t-1", "first")), "delivery"), "start");
    EXPECT_EQ(JSON::encodedText(resultOf(h.submit("t-2", "second"))),
        R"({"accepted":true,"delivery":"after-run-would-stop","queueCount":2,"queued":true,"turnId":"t-2"})");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("turn.steer", JSON::parse(R"({"clientTurnId":"t-3","text":"now"})")))),
        R"({"accepted":true,"delivery":"after-current-model-tool-turn","queueCount":2,"queued":true,"turnId":"t-3"})");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.steer", JSON::makeObject({ { "turnId", JSON("t-2") } })))),
        R"({"accepted":true})");
    EXPECT_EQ(text(resultOf(h.onChat("queue.read", JSON::makeObject({ { "turnId", JSON("t-2") } }))), "kind"), "steering");
    EXPECT_EQ(failureOf(h.onChat("queue.resume")), "session_busy: Run already active");
    EXPECT_EQ(queuedTurns(h), std::vector<std::string> { "t-1" });
    EXPECT_EQ(h.onSession([](AgentSession& s) {
        std::vector<std::string> turns;
        for (const Submission& submission : s.steering())
            turns.push_back(submission.turnID);
        return turns;
    }),
        (std::vector<std::string> { "t-3", "t-2" }));

    release->notifyAll();
    h.run();
    EXPECT_FALSE(h.onSession([](AgentSession& s) { return s.hasRunTask(); }));
}

} // namespace
} // namespace quix
