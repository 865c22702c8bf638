#include "Session/AgentSession.h"

#include "Concurrency/WakeSignal.h"
#include "QuixTestSupport/Matchers.h"
#include "QueueFixture.h"
#include "Session/AgentSteeringCoordinator.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quix {
namespace {

using test::emptyObject;
using test::makeSubmission;
using test::SessionHarness;
using test::ThrowsAgentError;

class SubmissionAdmission : public ::testing::Test {
protected:
    std::shared_ptr<AgentSession> openChat(std::string sessionID = "s-1")
    {
        AgentSession::OpenParameters p = h.parameters(std::move(sessionID));
        p.profile = test::overridableProfile();
        faults.install(p);
        return h.open(std::move(p));
    }

    JSON submit(const std::shared_ptr<AgentSession>& session, Submission submission, bool steer = false,
        std::optional<std::int64_t> stopCount = std::nullopt)
    {
        return h.on(session, [submission = std::move(submission), steer, stopCount](AgentSession& s) {
            return s.submit(submission, steer, stopCount);
        });
    }

    SessionHarness h;
    test::JournalFaults faults;
};

TEST_F(SubmissionAdmission, FollowUpToAnIdleChatStartsARun)
{
    auto session = openChat();
    SessionHarness::ScriptedRun run;
    h.on(session, [driver = run.driver()](AgentSession& s) { s.setRunDriver(driver); });
    const std::int64_t before = session->sequence();

    const JSON reply = submit(session, makeSubmission("t-1"));
    EXPECT_EQ(JSON::encodedText(reply), R"({"accepted":true,"delivery":"start","queueCount":1,"queued":false,"turnId":"t-1"})");
    EXPECT_EQ(*run.started, 1);
    EXPECT_EQ(session->state(), SessionState::running);
    EXPECT_EQ(test::turnIDs(session->queue()), std::vector<std::string> { "t-1" });
    EXPECT_EQ(JSON::encodedText(session->commands().back()), R"({"commandId":"cmd-t-1","state":"queued","status":"queued","turnId":"t-1"})");
    EXPECT_EQ(test::eventTypesAfter(*session, before), (std::vector<std::string> { "queue.changed", "state" }));
    h.finish(run);
}

TEST_F(SubmissionAdmission, DeliveryWordSaysWhenTheMessageWillBeSent)
{
    {
        SCOPED_TRACE("a follow-up during a run, then a steering message");
        auto session = openChat("s-a");
        auto run = h.startScriptedRun(session);
        EXPECT_EQ(JSON::encodedText(submit(session, makeSubmission("a"))),
            R"({"accepted":true,"delivery":"after-run-would-stop","queueCount":1,"queued":true,"turnId":"a"})");
        EXPECT_EQ(JSON::encodedText(submit(session, makeSubmission("b"), true)),
            R"({"accepted":true,"delivery":"after-current-model-tool-turn","queueCount":1,"queued":true,"turnId":"b"})");
        EXPECT_EQ(*run.started, 1);
        h.finish(run);
    }
    {
        SCOPED_TRACE("any message while a queued edit is open");
        auto session = openChat("s-b");
        auto run = h.startScriptedRun(session);
        (void)submit(session, makeSubmission("a"));
        h.on(session, [](AgentSession& s) { (void)s.beginQueueEdit("a", "edit-1", std::nullopt); });
        EXPECT_EQ(JSON::member(submit(session, makeSubmission("b")), "delivery"), JSON("after-edit"));
        EXPECT_EQ(JSON::member(submit(session, makeSubmission("c"), true), "delivery"), JSON("after-edit"));
        h.finish(run);
    }
    {
        SCOPED_TRACE("a follow-up to a paused chat with another one waiting");
        auto session = openChat("s-c");
        auto run = h.startScriptedRun(session);
        (void)submit(session, makeSubmission("a"));
        h.on(session, [](AgentSession& s) { s.stopRun(true); });
        h.finish(run, { RunStatus::cancelled, std::nullopt });
        ASSERT_FALSE(session->hasRunTask());
        const JSON reply = submit(session, makeSubmission("b"));
        EXPECT_EQ(JSON::encodedText(reply), R"({"accepted":true,"delivery":"after-resume","queueCount":2,"queued":true,"turnId":"b"})");
        EXPECT_FALSE(session->hasRunTask());
        EXPECT_TRUE(session->queuePaused());
    }
    {
        SCOPED_TRACE("a follow-up to a paused chat with nothing waiting");
        auto session = openChat("s-d");
        h.on(session, [](AgentSession& s) { s.stopRun(true); });
        SessionHarness::ScriptedRun run;
        h.on(session, [driver = run.driver()](AgentSession& s) { s.setRunDriver(driver); });
        EXPECT_EQ(JSON::member(submit(session, makeSubmission("a")), "delivery"), JSON("start"));
        EXPECT_FALSE(session->queuePaused());
        EXPECT_EQ(*run.started, 1);
        h.finish(run);
    }
}

TEST_F(SubmissionAdmission, RefusesWithTheFirstFailingCheck)
{
    struct Case {
        const char* name;
        Submission submission;
        bool steer;
        const char* code;
        const char* message;
    };
    Submission empty = makeSubmission("empty", "");
    Submission tooLong = makeSubmission("long", std::string(Submission::textLimit + 1, 'a'));
    Submission badOverride = makeSubmission("override");
    badOverride.maxOutputTokens = 0;
    Submission image = makeSubmission("image");
    image.attachments = { JSON::makeObject({ { "path", JSON("/nowhere.png") } }) };
    const Case cases[] = {
        { "nothing to send", empty, false, "empty_message", "Enter a message or select a skill" },
        { "text over the limit", tooLong, false, "queue_limit", "Message or queue limit exceeded" },
        { "refused override", badOverride, false, "invalid_params",
            "The turn output budget must be positive and below the context capacity; a model output ceiling must be positive" },
        { "image for a text model", image, false, "unsupported_image", "Selected model does not declare image support" },
        { "steering an idle chat", makeSubmission("steer"), true, "not_running", "Steering requires an active run; send a normal message" },
    };
    auto session = openChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)submit(session, c.submission, c.steer); }, ThrowsAgentError(c.code, c.message));
        EXPECT_TRUE(session->queue().empty());
        EXPECT_TRUE(session->steering().empty());
        EXPECT_TRUE(session->commands().empty());
    }
}

TEST_F(SubmissionAdmission, SkillOnlyMessageAndLongestTextAreAccepted)
{
    auto session = openChat();
    auto run = h.startScriptedRun(session);
    Submission skillOnly = makeSubmission("skill", "");
    skillOnly.skills = { test::makeSkill("s", "Review") };
    EXPECT_NO_THROW((void)submit(session, skillOnly));
    EXPECT_NO_THROW((void)submit(session, makeSubmission("longest", std::string(Submission::textLimit, 'a'))));
    EXPECT_EQ(session->queue().size(), 2u);
    h.finish(run);
}

TEST_F(SubmissionAdmission, RepeatedTurnIsNeverQueuedTwice)
{
    auto session = openChat();
    auto run = h.startScriptedRun(session);
    const char* duplicate = "Turn identity already accepted; no duplicate submission was made";
    {
        SCOPED_TRACE("still queued");
        (void)submit(session, makeSubmission("a"));
        EXPECT_THAT([&] { (void)submit(session, makeSubmission("a")); }, ThrowsAgentError("duplicate_turn", duplicate));
    }
    {
        SCOPED_TRACE("removed");
        h.on(session, [](AgentSession& s) { s.removeQueued("a"); });
        EXPECT_THAT([&] { (void)submit(session, makeSubmission("a")); }, ThrowsAgentError("duplicate_turn", duplicate));
    }
    h.finish(run);
    {
        SCOPED_TRACE("delivered, its receipt long gone");
        ChatMessage delivered("user", { textContentPart("hi") });
        delivered.id = "old";
        auto chat = h.openWithHistory({ delivered }, "s-2");
        h.on(chat, [](AgentSession& s) {
            for (int index = 0; index < 200; ++index)
                s.recordCommandStatus(makeSubmission("r-" + std::to_string(index)), "delivered");
        });
        ASSERT_EQ(chat->commands().size(), 128u);
        EXPECT_THAT([&] { (void)submit(chat, makeSubmission("old")); }, ThrowsAgentError("duplicate_turn", duplicate));
    }
}

TEST_F(SubmissionAdmission, ReceiptsKeepTheNewest128AndReplaceByTurn)
{
    auto session = h.openWithHistory();
    h.on(session, [](AgentSession& s) {
        for (int index = 0; index < 200; ++index)
            s.recordCommandStatus(makeSubmission("t-" + std::to_string(index)), "queued");
        s.recordCommandStatus(makeSubmission("t-150"), "delivered");
    });
    ASSERT_EQ(session->commands().size(), 128u);
    EXPECT_EQ(JSON::member(session->commands().front(), "turnId"), JSON("t-72"));
    EXPECT_EQ(test::receiptStatus(*session, "t-150"), "delivered");
    EXPECT_EQ(JSON::member(session->commands()[150 - 72], "turnId"), JSON("t-150"));
}

TEST_F(SubmissionAdmission, AtMost64MessagesWait)
{
    auto session = openChat();
    auto run = h.startScriptedRun(session);
    for (int index = 0; index < 40; ++index)
        (void)submit(session, makeSubmission("f-" + std::to_string(index)));
    for (int index = 0; index < 23; ++index)
        (void)submit(session, makeSubmission("s-" + std::to_string(index)), true);
    const JSON reply = submit(session, makeSubmission("last"));
    EXPECT_EQ(JSON::member(reply, "queueCount"), JSON(41));
    EXPECT_THAT([&] { (void)submit(session, makeSubmission("over")); }, ThrowsAgentError("queue_limit", "Message or queue limit exceeded"));
    EXPECT_THAT([&] { (void)submit(session, makeSubmission("over"), true); }, ThrowsAgentError("queue_limit", "Message or queue limit exceeded"));
    h.finish(run);
}

TEST_F(SubmissionAdmission, MessageBeingDeliveredCountsAgainstTheLimit)
{
    auto tools = std::make_shared<test::ScriptedTools>();
    AgentSession::OpenParameters p = h.parameters();
    p.tools = tools;
    auto session = h.open(std::move(p));
    auto run = h.startScriptedRun(session);
    for (int index = 0; index < 41; ++index)
        (void)submit(session, makeSubmission("f-" + std::to_string(index)));
    for (int index = 0; index < 23; ++index)
        (void)submit(session, makeSubmission("s-" + std::to_string(index)), true);
    tools->hold = true;
    const test::DeliveryCall delivery = test::startDelivery(h, session);
    ASSERT_FALSE(delivery.finished());
    ASSERT_TRUE(session->delivering());
    EXPECT_THAT([&] { (void)submit(session, makeSubmission("last")); }, ThrowsAgentError("queue_limit", "Message or queue limit exceeded"));
    tools->release->notifyAll();
    h.runUntilIdle();
    EXPECT_EQ(*delivery.result, true);
    h.finish(run);
}

TEST_F(SubmissionAdmission, SteeringNeedsARunThatIsRunning)
{
    auto session = openChat();
    test::StubbornRun run;
    h.on(session, [driver = run.driver()](AgentSession& s) {
        s.setRunDriver(driver);
        s.startRun();
    });
    (void)submit(session, makeSubmission("a"), true);
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    ASSERT_EQ(session->state(), SessionState::stopping);
    EXPECT_THAT([&] { (void)submit(session, makeSubmission("b"), true); },
        ThrowsAgentError("not_running", "Steering requires an active run; send a normal message"));
    run.finish(h);
}

TEST_F(SubmissionAdmission, CostLimitRefusesOnlyAMessageThatWouldStartARun)
{
    auto session = openChat();
    h.on(session, [](AgentSession& s) { s.setCostLimitUSD(0.0); });
    EXPECT_THAT([&] { (void)submit(session, makeSubmission("a")); },
        ThrowsAgentError("cost_limit", "This chat reached its $0.00 cost limit ($0.00 spent). Raise the limit to continue."));

    auto run = h.startScriptedRun(session);
    EXPECT_NO_THROW((void)submit(session, makeSubmission("b")));
    h.finish(run);
}

TEST(CostLimitText, WritesDollarsWithCentsOrSmallAmountsInFull)
{
    struct Case {
        double amount;
        const char* text;
    };
    const Case cases[] = {
        { 0, "$0.00" },
        { -1, "$0.00" },
        { 0.0000004, "<$0.000001" },
        { 0.0000006, "$0.000001" },
        { 0.0042, "$0.0042" },
        { 0.009999, "$0.009999" },
        { 0.01, "$0.01" },
        { 2.005, "$2.01" },
        { 12.5, "$12.50" },
        { 3, "$3.00" },
        { 999.999, "$1000.00" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AgentSession::formatLimitUSD(c.amount), c.text);
    }
}

TEST_F(SubmissionAdmission, StopWhilePreparingRefusesTheMessage)
{
    auto session = openChat();
    const std::int64_t stopCount = session->stopCount();
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_THAT([&] { (void)submit(session, makeSubmission("a"), false, stopCount); },
        ThrowsAgentError("submission_stopped", "The chat was stopped while preparing this message. Send it again when ready."));
    EXPECT_TRUE(session->queue().empty());
    EXPECT_TRUE(session->commands().empty());
    EXPECT_NO_THROW((void)submit(session, makeSubmission("a"), false, session->stopCount()));
}

TEST_F(SubmissionAdmission, FailedStateWriteLeavesLaneAndReceiptsAsTheyWere)
{
    auto session = openChat();
    auto run = h.startScriptedRun(session);
    // A full receipt list: recording one more pushes the oldest out, and a
    // failed write must bring it back.
    h.on(session, [](AgentSession& s) {
        for (int index = 0; index < 128; ++index)
            s.recordCommandStatus(makeSubmission("old-" + std::to_string(index)), "delivered");
    });
    (void)submit(session, makeSubmission("a"));
    const JSON::Array receipts = session->commands();
    const std::int64_t before = session->sequence();

    *faults.failAppend = true;
    EXPECT_THAT([&] { (void)submit(session, makeSubmission("b")); }, ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_EQ(test::turnIDs(session->queue()), std::vector<std::string> { "a" });
    EXPECT_EQ(session->commands(), receipts);
    EXPECT_EQ(session->sequence(), before);

    *faults.failAppend = false;
    EXPECT_NO_THROW((void)submit(session, makeSubmission("b")));
    h.finish(run);
}

TEST_F(SubmissionAdmission, QueuedContentOver8MiBIsRefusedBySize)
{
    auto session = h.openWithHistory();
    auto run = h.startScriptedRun(session);
    const std::string text(Submission::textLimit, 'x');
    int accepted = 0;
    try {
        for (; accepted < 40; ++accepted)
            (void)submit(session, makeSubmission("t-" + std::to_string(accepted), text));
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "queue_limit");
        EXPECT_EQ(error.message, "Queued content exceeds 8 MiB");
    }
    EXPECT_EQ(accepted, 31);
    EXPECT_EQ(session->queue().size(), 31u);
    h.finish(run);
}

TEST_F(SubmissionAdmission, SteeringWakesTheFamilyCoordinator)
{
    class Coordinator final : public AgentSteeringCoordinator {
    public:
        asio::awaitable<void> haltForCostPause(std::shared_ptr<AgentSession>, CostPauseGeneration, bool) override { co_return; }
        asio::awaitable<void> stopJobsOfOwner(std::shared_ptr<AgentSession>) override { co_return; }
        asio::awaitable<std::shared_ptr<WakeSignal>> wakeSignal(std::string key) override
        {
            keys.push_back(key);
            co_return signal;
        }
        // Children are not opened or retired in this test.
        asio::awaitable<std::shared_ptr<AgentSession>> openChild(SubagentPlan, SubagentEnvironment) override { co_return nullptr; }
        asio::awaitable<void> recordRetiredTurn(AgentChildTurn, SubagentPlan, std::filesystem::path) override { co_return; }
        asio::awaitable<void> retireChildTurn(std::shared_ptr<AgentSession>, AgentChildTurn) override { co_return; }
        std::vector<std::string> keys;
        std::shared_ptr<WakeSignal> signal = std::make_shared<WakeSignal>();
    };
    auto coordinator = std::make_shared<Coordinator>();
    auto session = openChat();
    h.on(session, [coordinator](AgentSession& s) { s.setAgentCoordinator(coordinator); });
    auto run = h.startScriptedRun(session);

    bool woken = false;
    (void)spawnTask(h.context.get_executor(), [](std::shared_ptr<WakeSignal> signal, bool* woken) -> asio::awaitable<void> {
        co_await signal->wait();
        *woken = true;
    }(coordinator->signal, &woken),
        "family member");
    h.runUntilIdle();
    const std::int64_t before = session->sequence();
    (void)submit(session, makeSubmission("a"), true);
    EXPECT_TRUE(woken);
    EXPECT_EQ(coordinator->keys, std::vector<std::string> { "s-1" });
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "steering.queued" });
    h.finish(run);
}

TEST_F(SubmissionAdmission, ImagesAreCheckedAgainstTheirFiles)
{
    const std::filesystem::path file = h.folder.path() / "a.png";
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of the image";
    std::ofstream(file, std::ios::binary) << png;
    const auto attachment = [&](std::string digest, std::string mimeType, std::string path = {}) {
        return JSON::makeObject({
            { "path", JSON(path.empty() ? file.string() : path) },
            { "bytes", JSON(png.size()) },
            { "sha256", JSON(std::move(digest)) },
            { "mimeType", JSON(std::move(mimeType)) },
        });
    };
    struct Case {
        const char* name;
        JSON::Array attachments;
        const char* code; // null: accepted
        const char* message;
    };
    const std::vector<Case> cases = {
        { "a checked image", { attachment(sha256Hex(png), "image/png") }, nullptr, nullptr },
        { "changed since chosen", { attachment(sha256Hex("other"), "image/png") }, "attachment_changed", "Selected image changed; select it again" },
        { "type and signature differ", { attachment(sha256Hex(png), "image/jpeg") }, "invalid_attachment", "MIME type and image signature differ" },
        { "five images", JSON::Array(5, attachment(sha256Hex(png), "image/png")), "attachment_limit", "At most four images" },
        // The file system would read the path only up to the NUL: a.png.
        { "a path cut short by NUL", { attachment(sha256Hex(png), "image/png", file.string() + std::string("\0.txt", 5)) },
            "invalid_params", "Invalid image path: contains a NUL byte" },
    };
    auto session = openChat();
    auto run = h.startScriptedRun(session);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Submission submission = makeSubmission("image-" + std::to_string(index++), "");
        submission.attachments = c.attachments;
        submission.input = std::vector<std::string> { "text", "image" };
        if (!c.code) {
            EXPECT_NO_THROW((void)submit(session, submission));
            continue;
        }
        EXPECT_THAT([&] { (void)submit(session, submission); }, ThrowsAgentError(c.code, c.message));
    }
    h.finish(run);
}

} // namespace
} // namespace quix
