#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "QueueFixture.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::makeSkill;
using test::makeSubmission;
using test::SessionHarness;
using test::ThrowsAgentError;
using test::turnIDs;

class Delivery : public ::testing::Test {
protected:
    // A chat with a live run (so that messages wait) and scripted tools and
    // skill resources.
    std::shared_ptr<AgentSession> openChat(bool images = false)
    {
        AgentSession::OpenParameters p = h.parameters();
        p.profile = test::overridableProfile(images);
        p.tools = tools;
        p.resources = resources;
        auto session = h.open(std::move(p));
        run = h.startScriptedRun(session);
        return session;
    }

    void queue(const std::shared_ptr<AgentSession>& session, Submission submission, bool steer = false)
    {
        h.on(session, [submission = std::move(submission), steer](AgentSession& s) { (void)s.submit(submission, steer, std::nullopt); });
    }

    void configure(const std::shared_ptr<AgentSession>& session, const char* key, const char* mode)
    {
        h.on(session, [key, mode](AgentSession& s) { s.configureQueue(JSON::makeObject({ { key, JSON(mode) } })); });
    }

    const ChatMessage* historyMessage(const std::shared_ptr<AgentSession>& session, const std::string& id)
    {
        for (const ChatMessage& message : session->history()) {
            if (message.id == id)
                return &message;
        }
        return nullptr;
    }

    void TearDown() override
    {
        tools->release->notifyAll();
        run.release->notifyAll();
        h.runUntilIdle();
    }

    SessionHarness h;
    std::shared_ptr<test::ScriptedTools> tools = std::make_shared<test::ScriptedTools>();
    std::shared_ptr<test::ScriptedResources> resources = std::make_shared<test::ScriptedResources>();
    SessionHarness::ScriptedRun run;
};

TEST_F(Delivery, OneAtATimeDeliversOnlyTheOldest)
{
    auto session = openChat();
    for (const char* turnID : { "a", "b", "c" })
        queue(session, makeSubmission(turnID));
    const test::DeliveryCall call = test::startDelivery(h, session);
    EXPECT_EQ(*call.result, true);
    EXPECT_EQ(turnIDs(session->queue()), (std::vector<std::string> { "b", "c" }));
    ASSERT_NE(historyMessage(session, "a"), nullptr);
    EXPECT_EQ(test::receiptStatus(*session, "a"), "delivered");
    EXPECT_EQ(session->currentTurnID(), "a");
    EXPECT_EQ(session->activeSubmission()->turnID, "a");
    EXPECT_FALSE(session->delivering());
}

TEST_F(Delivery, AllDeliversTheBatchIntoOneTurn)
{
    auto session = openChat();
    configure(session, "followUpMode", "all");
    for (const char* turnID : { "a", "b", "c" })
        queue(session, makeSubmission(turnID));
    const std::int64_t before = session->sequence();
    const test::DeliveryCall call = test::startDelivery(h, session);
    EXPECT_EQ(*call.result, true);
    EXPECT_TRUE(session->queue().empty());
    std::vector<std::string> delivered;
    for (const ChatMessage& message : session->history()) {
        delivered.push_back(message.id);
        EXPECT_EQ(message.taskRootID, "a");
        EXPECT_EQ(message.inputLane, "follow-up");
    }
    EXPECT_EQ(delivered, (std::vector<std::string> { "a", "b", "c" }));
    // Only the first opens the turn: one "state" event, one message end each.
    EXPECT_EQ(test::eventTypesAfter(*session, before),
        (std::vector<std::string> { "state", "message_end", "message_end", "message_end" }));
}

TEST_F(Delivery, AMessageRemovedDuringTheBatchIsSkipped)
{
    auto session = openChat();
    configure(session, "followUpMode", "all");
    for (const char* turnID : { "a", "b", "c" })
        queue(session, makeSubmission(turnID));
    tools->hold = true;
    const test::DeliveryCall call = test::startDelivery(h, session);
    ASSERT_FALSE(call.finished());
    EXPECT_EQ(session->delivering()->second.turnID, "a");
    h.on(session, [](AgentSession& s) { s.removeQueued("b"); });
    tools->hold = false;
    tools->release->notifyAll();
    h.runUntilIdle();
    EXPECT_EQ(*call.result, true);
    EXPECT_NE(historyMessage(session, "a"), nullptr);
    EXPECT_EQ(historyMessage(session, "b"), nullptr);
    EXPECT_NE(historyMessage(session, "c"), nullptr);
}

TEST_F(Delivery, AnEditOpenedDuringTheBatchStopsIt)
{
    auto session = openChat();
    configure(session, "followUpMode", "all");
    for (const char* turnID : { "a", "b" })
        queue(session, makeSubmission(turnID));
    tools->hold = true;
    const test::DeliveryCall call = test::startDelivery(h, session);
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { (void)s.beginQueueEdit("a", "e-1", std::nullopt); }); },
        ThrowsAgentError("queue_delivering", "That message is already being sent, so it can no longer be edited."));
    h.on(session, [](AgentSession& s) { (void)s.beginQueueEdit("b", "e-2", std::nullopt); });
    tools->hold = false;
    tools->release->notifyAll();
    h.runUntilIdle();
    EXPECT_EQ(*call.result, true);
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "b" });
    EXPECT_EQ(*test::startDelivery(h, session).result, false);
}

TEST_F(Delivery, NothingToDeliver)
{
    auto session = openChat();
    EXPECT_EQ(*test::startDelivery(h, session).result, false);
    EXPECT_EQ(*test::startDelivery(h, session, true).result, false);
}

TEST_F(Delivery, ImagesFollowTheTextAndTheirBytesStayOutOfTheRecordedInput)
{
    auto session = openChat(true);
    queue(session, test::imageSubmission(h.folder.path(), "with-text", "see this"));
    queue(session, test::imageSubmission(h.folder.path(), "image-only", ""));
    configure(session, "followUpMode", "all");
    EXPECT_EQ(*test::startDelivery(h, session).result, true);

    const ChatMessage* withText = historyMessage(session, "with-text");
    ASSERT_NE(withText, nullptr);
    ASSERT_EQ(withText->content.size(), 2u);
    EXPECT_EQ(JSON::encodedText(withText->content[0]), R"({"text":"see this","type":"text"})");
    EXPECT_EQ(JSON::member(withText->content[1], "type"), JSON("image"));
    EXPECT_EQ(JSON::member(withText->content[1], "mimeType"), JSON("image/png"));
    EXPECT_EQ(withText->displayText, "see this");
    const JSON& attachments = JSON::member(*withText->userInput, "attachments");
    ASSERT_EQ(JSON::arrayElements(attachments).size(), 1u);
    EXPECT_FALSE(JSON::arrayElements(attachments)[0].objectIfAny()->contains("data"));
    EXPECT_EQ(JSON::member(*withText->userInput, "version"), JSON(1));

    const ChatMessage* imageOnly = historyMessage(session, "image-only");
    ASSERT_NE(imageOnly, nullptr);
    ASSERT_EQ(imageOnly->content.size(), 1u);
    EXPECT_EQ(JSON::member(imageOnly->content[0], "type"), JSON("image"));
}

TEST_F(Delivery, AnImageForAModelWithoutImagesFails)
{
    auto session = openChat(true);
    Submission image = test::imageSubmission(h.folder.path(), "img", "look");
    queue(session, image);
    // The chat moved to a model that reads text only while the image waited.
    h.on(session, [](AgentSession& s) { s.applyConfiguration(test::overridableProfile(false), "key"); });
    const test::DeliveryCall call = test::startDelivery(h, session);
    EXPECT_EQ(call.error(), std::make_pair(std::string("unsupported_image"), std::string("Selected model does not declare image support")));
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "img" });
    EXPECT_EQ(test::receiptStatus(*session, "img"), "failed");
}

TEST_F(Delivery, SkillsAreComposedIntoTheTextAndRecordedAsSummaries)
{
    auto session = openChat();
    Submission submission = makeSubmission("t", "do it");
    submission.skills = { makeSkill("s1", "Review", "carefully") };
    submission.model = "model-b";
    submission.contextWindow = 100000;
    queue(session, submission);
    EXPECT_EQ(*test::startDelivery(h, session).result, true);
    const ChatMessage* message = historyMessage(session, "t");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), submission.skills[0].promptBlock("t") + "\n\nCurrent explicit selection IDs: s1\n\ndo it");
    EXPECT_EQ(message->displayText, "do it");
    EXPECT_EQ(JSON::member(*message->userInput, "skills"), JSON::makeArray({ submission.skills[0].summary() }));
    EXPECT_EQ(resources->rechecked, 1);
    EXPECT_EQ(session->appliedSnapshot()->revision, "revision-1");
    EXPECT_EQ(tools->asked, 1);
}

TEST_F(Delivery, ContinuationTurnIsCompletedByANewFollowUp)
{
    auto session = openChat();
    h.on(session, [](AgentSession& s) { s.setActiveSubmission(makeSubmission("continue:1")); });
    queue(session, makeSubmission("a"));
    ASSERT_EQ(*test::startDelivery(h, session).result, true);
    EXPECT_EQ(test::receiptStatus(*session, "a"), "delivered");
    EXPECT_EQ(JSON::encodedText(session->commands().back()),
        R"({"commandId":"cmd-continue:1","state":"complete","status":"complete","turnId":"continue:1"})");
}

TEST_F(Delivery, SteeringJoinsAnOpenTask)
{
    auto session = openChat();
    queue(session, makeSubmission("a"));
    ASSERT_EQ(*test::startDelivery(h, session).result, true);
    const std::optional<TaskPresentationRecord> task = session->activeTaskPresentation();
    ASSERT_TRUE(task);
    queue(session, makeSubmission("s"), true);
    const std::int64_t before = session->sequence();
    ASSERT_EQ(*test::startDelivery(h, session, true).result, true);
    EXPECT_EQ(session->activeTaskPresentation()->executionID, task->executionID);
    EXPECT_EQ(historyMessage(session, "s")->taskRootID, "a");
    EXPECT_EQ(historyMessage(session, "s")->inputLane, "steering");
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "message_end" });
}

TEST_F(Delivery, ATaskBeginsPreparingAtItsInput)
{
    auto session = openChat();
    queue(session, makeSubmission("a"));
    ASSERT_EQ(*test::startDelivery(h, session).result, true);
    const std::optional<TaskPresentationRecord> task = session->activeTaskPresentation();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->rootID, "a");
    EXPECT_EQ(task->phase, "preparing");
    EXPECT_EQ(task->anchorSourceID, "a");
    EXPECT_EQ(task->activeInputID, "a");
}

TEST_F(Delivery, AFinishedTasksDetailKeepsItsFirst2048Bytes)
{
    const std::string e = "\xC3\xA9";
    const std::string mark = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string detail;
        std::string kept;
    };
    const Case cases[] = {
        { "short", "disk full", "disk full" },
        { "3000 ASCII bytes", std::string(3000, 'x'), std::string(2048, 'x') },
        { "cut inside a character", std::string(2047, 'x') + e + "tail", std::string(2047, 'x') },
        { "replacement marks at both ends", mark + "middle" + mark + mark, "middle" },
        { "malformed bytes", "\xFF" "bad\xC3", "bad" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentSession::OpenParameters p = h.parameters("detail-" + std::to_string(++index));
        p.profile = test::overridableProfile(false);
        p.tools = tools;
        p.resources = resources;
        auto session = h.open(std::move(p));
        SessionHarness::ScriptedRun chatRun = h.startScriptedRun(session);
        queue(session, makeSubmission("a"));
        ASSERT_EQ(*test::startDelivery(h, session).result, true);
        h.on(session, [&c](AgentSession& s) { s.writeTaskTerminal("failed", c.detail, std::string("some_code")); });
        ASSERT_FALSE(session->recentTaskPresentations().empty());
        const TaskPresentationRecord& record = session->recentTaskPresentations().back();
        EXPECT_EQ(record.detail, c.kept);
        EXPECT_EQ(record.errorCode, "some_code");
        EXPECT_EQ(record.phase, "terminal");
        EXPECT_FALSE(session->activeTaskPresentation());
        chatRun.release->notifyAll();
        h.runUntilIdle();
    }
}

TEST_F(Delivery, RecordedMessagesOfTheTaskCountInItsRecord)
{
    auto session = openChat();
    queue(session, makeSubmission("a"));
    ASSERT_EQ(*test::startDelivery(h, session).result, true);
    const TaskPresentationRecord begun = *session->activeTaskPresentation();

    h.on(session, [](AgentSession& s) {
        ChatMessage reply("assistant", { textContentPart("calling three") });
        reply.id = "reply-1";
        for (const char* callID : { "c-1", "c-2", "c-3" })
            reply.content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(callID) }, { "name", JSON("read") } }));
        reply.content.push_back(JSON("not an object"));
        (void)s.recordMessage(reply, JSON());

        ChatMessage timed("toolResult", { textContentPart("done") });
        timed.id = "result-1";
        timed.toolCallId = "c-1";
        timed.toolStats = JSON::makeObject({ { "durationMs", JSON(12.5) } });
        (void)s.recordMessage(timed, JSON());
        for (JSON stats : { JSON(), JSON::makeObject({ { "durationMs", JSON("12") } }), JSON(3) }) {
            ChatMessage untimed("toolResult", { textContentPart("done") });
            untimed.toolCallId = "c-2";
            if (!JSON::isNull(stats))
                untimed.toolStats = stats;
            (void)s.recordMessage(untimed, JSON());
        }

        ChatMessage steer("user", { textContentPart("also this") });
        steer.id = "steer-1";
        (void)s.recordMessage(steer, JSON());

        // A message of another task leaves the record alone.
        ChatMessage other("assistant", { textContentPart("elsewhere") });
        other.id = "other-1";
        other.taskExecutionID = "another execution";
        (void)s.recordMessage(other, JSON());
    });

    const TaskPresentationRecord task = *session->activeTaskPresentation();
    EXPECT_EQ(task.replies, begun.replies + 1);
    EXPECT_EQ(task.issuedCalls, begun.issuedCalls + 3);
    EXPECT_EQ(task.assistantID, "reply-1");
    EXPECT_DOUBLE_EQ(task.toolMs, begun.toolMs + 12.5);
    EXPECT_EQ(task.activeInputID, "steer-1");
    EXPECT_EQ(task.lastSourceID, "steer-1");

    h.on(session, [](AgentSession& s) { s.writeTaskTerminal("completed", std::nullopt, std::nullopt); });
    EXPECT_EQ(session->recentTaskPresentations().back().lastSourceID, "steer-1");
}

TEST_F(Delivery, ATaskThatRecordedNothingEndsAtItsAnchor)
{
    auto session = openChat();
    h.on(session, [](AgentSession& s) {
        s.beginTaskPresentation("root-x");
        s.writeTaskTerminal("cancelled", std::nullopt, std::nullopt);
    });
    const TaskPresentationRecord& record = session->recentTaskPresentations().back();
    EXPECT_EQ(record.lastSourceID, "root-x");
    EXPECT_EQ(record.outcome, "cancelled");
    EXPECT_EQ(record.preparingCalls, 0);
    EXPECT_FALSE(record.currentTool);
}

TEST_F(Delivery, AFailedWriteAfterTheMessageWasRecordedLeavesItInTheHistory)
{
    AgentSession::OpenParameters p = h.parameters();
    test::JournalFaults faults;
    faults.install(p);
    p.profile = test::overridableProfile();
    auto session = h.open(std::move(p));
    run = h.startScriptedRun(session);
    queue(session, makeSubmission("a"));
    queue(session, makeSubmission("b"));
    *faults.failStateRecords = true;
    const test::DeliveryCall call = test::startDelivery(h, session);
    EXPECT_EQ(call.error(), std::make_pair(std::string("write_refused"), std::string("The disk refused the record")));
    EXPECT_NE(historyMessage(session, "a"), nullptr);
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "b" });
    EXPECT_EQ(test::receiptStatus(*session, "a"), "failed");
    EXPECT_FALSE(session->delivering());
}

TEST_F(Delivery, AFailureBeforeTheHistoryPutsTheMessageBackInFront)
{
    auto session = openChat();
    queue(session, makeSubmission("a"));
    queue(session, makeSubmission("b"));
    Submission refused = makeSubmission("c");
    refused.maxOutputTokens = 8192;
    queue(session, refused);
    h.on(session, [](AgentSession& s) { s.reorderQueue({ "c", "a", "b" }); });
    // The chat's window shrank below the turn's output budget since it was queued.
    Profile smaller = test::overridableProfile();
    smaller.contextWindow = 4096;
    smaller.maxOutput = 1024;
    JSON::setMember(smaller.raw, "contextWindow", JSON(4096));
    JSON::setMember(smaller.raw, "maxOutputTokens", JSON(1024));
    h.on(session, [&](AgentSession& s) { s.applyConfiguration(smaller, "key"); });
    const test::DeliveryCall call = test::startDelivery(h, session);
    EXPECT_EQ(call.error().first, "invalid_params");
    EXPECT_EQ(turnIDs(session->queue()), (std::vector<std::string> { "c", "a", "b" }));
    EXPECT_EQ(test::receiptStatus(*session, "c"), "failed");
    EXPECT_EQ(historyMessage(session, "c"), nullptr);
}

// --- A skill that changed while its message waited ----------------------------

class SkillChange : public Delivery {
protected:
    std::shared_ptr<AgentSession> chatWith(std::vector<FrozenSkill> skills, std::string text = "please")
    {
        auto session = openChat();
        Submission submission = makeSubmission("t", std::move(text));
        submission.skills = std::move(skills);
        queue(session, submission);
        return session;
    }

    std::pair<std::string, std::string> deliver(const std::shared_ptr<AgentSession>& session)
    {
        return test::startDelivery(h, session).error();
    }
};

TEST_F(SkillChange, AnEditedSkillIsRefreshedAndExplained)
{
    auto session = chatWith({ makeSkill("s1", "Review") });
    resources->revokedIDs = { "s1" };
    resources->updatedIDs = { "s1" };
    EXPECT_EQ(deliver(session), std::make_pair(std::string("skill_updated"),
        std::string("\xE2\x80\x9CReview\xE2\x80\x9D changed after this message was queued. The message now uses the updated version. Press Resume to send it.")));
    ASSERT_EQ(turnIDs(session->queue()), std::vector<std::string> { "t" });
    EXPECT_EQ(session->queue()[0].skills[0].body, "Body of Review (new)");
    EXPECT_EQ(session->queue()[0].text, "please");
    EXPECT_FALSE(session->queue()[0].textRevision);
    EXPECT_EQ(test::receiptStatus(*session, "t"), "failed");
    EXPECT_TRUE(session->hasSkillUpdatedMessage());
    EXPECT_TRUE(historyMessage(session, "t") == nullptr);

    // Changed again before Resume could send it.
    EXPECT_EQ(deliver(session), std::make_pair(std::string("skill_updated"),
        std::string("\xE2\x80\x9CReview\xE2\x80\x9D changed again after this queued message was updated, so it seems to be changing right now. "
                    "The message now uses the latest version; press Resume once the skill has stopped changing.")));

    // Once it is sent, a later change starts over with the plain notice.
    resources->revokedIDs.clear();
    EXPECT_EQ(*test::startDelivery(h, session).result, true);
    EXPECT_FALSE(session->hasSkillUpdatedMessage());
}

TEST_F(SkillChange, RemovedSkillsKeepWhatTheUserWroteForThem)
{
    auto session = chatWith({ makeSkill("s1", "Lint", "only src/"), makeSkill("s2", "Format") }, "tidy up");
    resources->revokedIDs = { "s1" };
    resources->removedIDs = { "s1", "s2" };
    EXPECT_EQ(deliver(session).second,
        "\xE2\x80\x9CLint\xE2\x80\x9D and \xE2\x80\x9C" "Format\xE2\x80\x9D are no longer available, so they were taken off this queued message; "
        "what you wrote for them is kept in the message. Press Resume to send it.");
    const Submission& queued = session->queue()[0];
    EXPECT_TRUE(queued.skills.empty());
    EXPECT_EQ(queued.text, "only src/\n\ntidy up");
    EXPECT_EQ(queued.textRevision, 1);
}

TEST_F(SkillChange, NothingLeftToSend)
{
    auto session = chatWith({ makeSkill("s1", "Lint") }, "");
    resources->revokedIDs = { "s1" };
    resources->removedIDs = { "s1" };
    EXPECT_EQ(deliver(session), std::make_pair(std::string("skill_revoked"),
        std::string("\xE2\x80\x9CLint\xE2\x80\x9D is no longer available, so this queued message has nothing left to send. Remove it from the queue.")));
    ASSERT_EQ(session->queue()[0].skills.size(), 1u);
}

TEST_F(SkillChange, OneRemovedWithoutArgumentsAndOneUpdated)
{
    auto session = chatWith({ makeSkill("s1", "Lint"), makeSkill("s2", "Review"), makeSkill("s3", "Docs") });
    resources->revokedIDs = { "s1" };
    resources->removedIDs = { "s1" };
    resources->updatedIDs = { "s2", "s3" };
    EXPECT_EQ(deliver(session).second,
        "\xE2\x80\x9CReview\xE2\x80\x9D and \xE2\x80\x9C" "Docs\xE2\x80\x9D changed after this message was queued. The message now uses the updated versions. "
        "\xE2\x80\x9CLint\xE2\x80\x9D is no longer available, so it was taken off this queued message. Press Resume to send it.");
}

TEST_F(SkillChange, AMessageUnderEditOrGoneIsNotTouched)
{
    auto session = chatWith({ makeSkill("s1", "Lint") });
    resources->revokedIDs = { "s1" };
    resources->removedIDs = { "s1" };
    const std::string revoked = "\xE2\x80\x9CLint\xE2\x80\x9D changed or was removed after it was chosen. Choose it again to use the current version.";
    // The refresh waits for the tools; meanwhile the user opens an edit.
    tools->hold = true;
    const test::DeliveryCall call = test::startDelivery(h, session);
    tools->release->notifyAll(); // the recheck's own question
    h.runUntilIdle();
    ASSERT_FALSE(call.finished());
    h.on(session, [](AgentSession& s) { (void)s.beginQueueEdit("t", "e-1", std::nullopt); });
    tools->hold = false;
    tools->release->notifyAll();
    h.runUntilIdle();
    EXPECT_EQ(call.error(), std::make_pair(std::string("skill_revoked"), revoked));
    EXPECT_EQ(session->queue()[0].skills.size(), 1u);
}

TEST_F(SkillChange, OtherFailuresPassUnchanged)
{
    auto session = chatWith({ makeSkill("s1", "Lint") });
    resources->revokedIDs = { "s1" };
    resources->refreshError = AgentError("skill_revoked", "The skill list could not be read completely");
    EXPECT_EQ(deliver(session).second, "\xE2\x80\x9CLint\xE2\x80\x9D changed or was removed after it was chosen. Choose it again to use the current version.");
}

TEST(QuotedNameList, JoinsWithCommasAndAnd)
{
    EXPECT_EQ(Resources::quotedNameList({}), "");
    EXPECT_EQ(Resources::quotedNameList({ "a" }), "\xE2\x80\x9C" "a\xE2\x80\x9D");
    EXPECT_EQ(Resources::quotedNameList({ "a", "b", "c" }),
        "\xE2\x80\x9C" "a\xE2\x80\x9D, \xE2\x80\x9C" "b\xE2\x80\x9D and \xE2\x80\x9C" "c\xE2\x80\x9D");
}

} // namespace
} // namespace quix
