#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "QueueFixture.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::makeSkill;
using test::makeSubmission;
using test::SessionHarness;
using test::ThrowsAgentError;
using test::turnIDs;

const char* const uncertain
    = "The chat's journal could not be synchronized, so the queued edit's state is unknown. Reopen the chat before continuing; nothing "
      "waiting was sent.";

class QueuedEdits : public ::testing::Test {
protected:
    // A chat with a live run and these messages waiting.
    std::shared_ptr<AgentSession> chatWith(const std::vector<std::string>& followUps, const std::vector<std::string>& steering = {})
    {
        AgentSession::OpenParameters p = h.parameters();
        p.profile = test::overridableProfile(true);
        p.tools = tools;
        p.resources = resources;
        faults.install(p);
        auto session = h.open(std::move(p));
        run = h.startScriptedRun(session);
        for (const std::string& turnID : followUps)
            h.on(session, [turnID](AgentSession& s) { (void)s.submit(makeSubmission(turnID, "text of " + turnID), false, std::nullopt); });
        for (const std::string& turnID : steering)
            h.on(session, [turnID](AgentSession& s) { (void)s.submit(makeSubmission(turnID, "text of " + turnID), true, std::nullopt); });
        return session;
    }

    JSON begin(const std::shared_ptr<AgentSession>& session, std::string turnID, std::string editID,
        std::optional<std::int64_t> basis = std::nullopt)
    {
        return h.on(session, [=](AgentSession& s) { return s.beginQueueEdit(turnID, editID, basis); });
    }

    JSON save(const std::shared_ptr<AgentSession>& session, std::string editID, std::string text,
        std::optional<JSON::Array> skills = std::nullopt)
    {
        return h.await(session->saveQueueEdit(std::move(editID), std::move(text), std::move(skills)));
    }

    JSON cancel(const std::shared_ptr<AgentSession>& session, std::string editID)
    {
        return h.on(session, [=](AgentSession& s) { return s.cancelQueueEdit(editID); });
    }

    JSON remove(const std::shared_ptr<AgentSession>& session, std::string editID)
    {
        return h.on(session, [=](AgentSession& s) { return s.removeQueueEdit(editID); });
    }

    JSON status(const std::shared_ptr<AgentSession>& session, std::string editID)
    {
        return h.on(session, [=](AgentSession& s) { return s.queueEditStatus(editID); });
    }

    // The save's outcome, or its error as {"code", "message"}.
    JSON trySave(const std::shared_ptr<AgentSession>& session, std::string editID, std::string text,
        std::optional<JSON::Array> skills = std::nullopt)
    {
        return h.await([](std::shared_ptr<AgentSession> session, std::string editID, std::string text,
                           std::optional<JSON::Array> skills) -> asio::awaitable<JSON> {
            try {
                co_return co_await session->saveQueueEdit(std::move(editID), std::move(text), std::move(skills));
            } catch (const AgentError& error) {
                co_return error.jsonValue();
            }
        }(session, std::move(editID), std::move(text), std::move(skills)));
    }

    static JSON selection(const char* id)
    {
        return JSON::makeObject({ { "id", JSON(id) }, { "contentHash", JSON("c") }, { "metadataHash", JSON("m") }, { "intent", JSON("picker") } });
    }

    void TearDown() override
    {
        run.release->notifyAll();
        tools->release->notifyAll();
        h.runUntilIdle();
    }

    SessionHarness h;
    test::JournalFaults faults;
    std::shared_ptr<test::ScriptedTools> tools = std::make_shared<test::ScriptedTools>();
    std::shared_ptr<test::ScriptedResources> resources = std::make_shared<test::ScriptedResources>();
    SessionHarness::ScriptedRun run;
};

// --- Begin ----------------------------------------------------------------------

TEST_F(QueuedEdits, BeginOpensOneHoldAndRepeatsIt)
{
    auto session = chatWith({ "a", "b" });
    const std::int64_t before = session->sequence();
    const JSON projection = begin(session, "a", "e-1");
    EXPECT_EQ(JSON::encodedText(projection),
        R"({"attachmentCount":0,"commandId":"cmd-a","editId":"e-1","held":{"editId":"e-1","kind":"follow-up","sequence":1,"turnId":"a"},)"
        R"("kind":"follow-up","revision":1,"sequence":1,"skillCount":0,"skills":[],"text":"text of a","textBytes":9,"turnId":"a"})");
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "queue.changed" });

    EXPECT_EQ(begin(session, "a", "e-1"), projection);
    EXPECT_EQ(session->queueEdits().sequence, 1);
    EXPECT_EQ(session->queueEdits().revision, 1);
    EXPECT_THAT([&] { (void)begin(session, "b", "e-1"); },
        ThrowsAgentError("command_conflict", "That edit identity belongs to another queued message"));
    EXPECT_THAT([&] { (void)begin(session, "b", "e-2"); },
        ThrowsAgentError("queue_edit_busy", "Another queued message in this chat is being edited. Finish or cancel that edit first."));
}

TEST_F(QueuedEdits, EditIdentityIsOneTo128Bytes)
{
    auto session = chatWith({ "a" });
    const char* message = "An edit identity is 1\xE2\x80\x93" "128 bytes";
    for (const std::string& identity : { std::string(129, 'x'), std::string(""), [] {
             std::string twoByteLetters;
             for (int index = 0; index < 65; ++index)
                 twoByteLetters += "\xC3\xA9";
             return twoByteLetters;
         }() }) {
        SCOPED_TRACE(identity.size());
        EXPECT_THAT([&] { (void)begin(session, "a", identity); }, ThrowsAgentError("invalid_params", message));
        EXPECT_THAT([&] { (void)status(session, identity); }, ThrowsAgentError("invalid_params", message));
        EXPECT_THAT([&] { (void)cancel(session, identity); }, ThrowsAgentError("invalid_params", message));
    }
    EXPECT_NO_THROW((void)begin(session, "a", std::string(128, 'x')));
}

TEST_F(QueuedEdits, BeginFindsNoQueuedMessage)
{
    auto session = chatWith({ "a" });
    tools->hold = true;
    const test::DeliveryCall delivery = test::startDelivery(h, session);
    EXPECT_THAT([&] { (void)begin(session, "a", "e-1"); },
        ThrowsAgentError("queue_delivering", "That message is already being sent, so it can no longer be edited."));
    tools->hold = false;
    tools->release->notifyAll();
    h.runUntilIdle();
    ASSERT_EQ(*delivery.result, true);
    EXPECT_THAT([&] { (void)begin(session, "a", "e-1"); },
        ThrowsAgentError("queue_delivering", "That message is already being sent, so it can no longer be edited."));
    EXPECT_THAT([&] { (void)begin(session, "nowhere", "e-1"); }, ThrowsAgentError("queue_missing", "Queued message is no longer pending"));
    EXPECT_FALSE(session->queueEdit());
}

TEST_F(QueuedEdits, ClosedSessionRefusesBeginAndSave)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    h.finish(run);
    h.await(session->close());
    EXPECT_THAT([&] { (void)begin(session, "a", "e-2"); }, ThrowsAgentError("session_closed", "Session runtime is unloaded"));
    EXPECT_EQ(trySave(session, "e-1", "x"), AgentError("session_closed", "Session runtime is unloaded").jsonValue());
}

// --- Save -------------------------------------------------------------------------

TEST_F(QueuedEdits, SaveRewritesTheHeldMessageAndRepeatsFromItsRecord)
{
    auto session = chatWith({ "a", "b" });
    (void)begin(session, "b", "e-1");
    const JSON saved = save(session, "e-1", "new text");
    EXPECT_EQ(JSON::encodedText(saved), R"({"accepted":true,"held":null,"outcome":"saved","revision":2,"turnId":"b"})");
    EXPECT_EQ(session->queue()[1].text, "new text");
    EXPECT_EQ(session->queue()[1].textRevision, 1);
    EXPECT_FALSE(session->queueEdit());

    EXPECT_EQ(JSON::encodedText(save(session, "e-1", "new text")),
        R"({"accepted":true,"held":null,"outcome":"saved","repeated":true,"revision":2,"turnId":"b"})");
    EXPECT_EQ(trySave(session, "e-1", "other text"),
        AgentError("command_conflict", "That edit was saved with other text or skills").jsonValue());
    EXPECT_EQ(trySave(session, "e-1", "new text", JSON::Array {}),
        AgentError("command_conflict", "That edit was saved with other text or skills").jsonValue());
    EXPECT_EQ(trySave(session, "never", "x"), AgentError("queue_edit_missing", "That queued edit is no longer open").jsonValue());

    const JSON recorded = status(session, "e-1");
    EXPECT_EQ(JSON::member(recorded, "textDigest"), JSON(sha256Hex("new text")));
    EXPECT_FALSE(recorded.objectIfAny()->contains("inputDigest"));
    EXPECT_EQ(JSON::member(recorded, "state"), JSON("saved"));
    EXPECT_EQ(JSON::member(recorded, "sequence"), JSON(1));
}

TEST_F(QueuedEdits, TextRevisionGrowsOnlyWhenTheMessageChanged)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    (void)save(session, "e-1", "text of a");
    EXPECT_FALSE(session->queue()[0].textRevision);

    (void)begin(session, "a", "e-2", 2);
    (void)save(session, "e-2", "text of a", JSON::Array {});
    EXPECT_EQ(session->queue()[0].textRevision, 1);

    (void)begin(session, "a", "e-3", 3);
    (void)save(session, "e-3", "changed");
    EXPECT_EQ(session->queue()[0].textRevision, 2);
}

TEST_F(QueuedEdits, SaveWithSkillsResolvesThemAndRecordsTheRequestDigest)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    const JSON::Array skills = { selection("s1"), selection("s2") };
    (void)save(session, "e-1", "use these", skills);
    ASSERT_EQ(resources->selected.size(), 1u);
    EXPECT_EQ(resources->lastText, "use these");
    EXPECT_EQ(resources->lastNames, (std::vector<std::string> { "read", "bash" }));
    ASSERT_EQ(session->queue()[0].skills.size(), 2u);
    EXPECT_EQ(session->queue()[0].skills[1].id, "s2");
    EXPECT_EQ(session->queue()[0].textRevision, 1);

    // "queue-edit-v2", a line feed, then each string as its byte count, ":" and itself.
    const std::string digest = sha256Hex("queue-edit-v2\n9:use these2:s11:c1:m0:2:s21:c1:m0:");
    EXPECT_EQ(JSON::member(status(session, "e-1"), "inputDigest"), JSON(digest));
    EXPECT_EQ(JSON::member(save(session, "e-1", "use these", skills), "repeated"), JSON(true));
    EXPECT_EQ(trySave(session, "e-1", "use these", JSON::Array { selection("s2"), selection("s1") }),
        AgentError("command_conflict", "That edit was saved with other text or skills").jsonValue());
}

TEST_F(QueuedEdits, SaveRefusalsKeepTheHoldOpen)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    EXPECT_EQ(trySave(session, "e-1", ""), AgentError("empty_message", "Enter a message or select a skill").jsonValue());
    EXPECT_EQ(trySave(session, "e-1", std::string(Submission::textLimit + 1, 'a')),
        AgentError("queue_limit", "Message or queue limit exceeded").jsonValue());
    resources->selectError = AgentError("invalid_skills", "At most eight unique skills may be selected");
    EXPECT_EQ(trySave(session, "e-1", "x", JSON::Array { selection("s1") }),
        AgentError("invalid_skills", "At most eight unique skills may be selected").jsonValue());
    EXPECT_TRUE(session->queueEdit());
    EXPECT_EQ(session->queue()[0].text, "text of a");

    EXPECT_EQ(JSON::member(save(session, "e-1", std::string(Submission::textLimit, 'a')), "outcome"), JSON("saved"));
}

TEST_F(QueuedEdits, EmptyTextIsKeptWhenAnImageOrSkillRemains)
{
    auto session = chatWith({});
    h.on(session, [&](AgentSession& s) {
        (void)s.submit(test::imageSubmission(h.folder.path(), "img", "caption"), false, std::nullopt);
        Submission skilled = makeSubmission("skilled", "with skill");
        skilled.skills = { makeSkill("s", "Review") };
        (void)s.submit(skilled, false, std::nullopt);
    });
    (void)begin(session, "img", "e-1");
    EXPECT_EQ(JSON::member(save(session, "e-1", ""), "outcome"), JSON("saved"));
    (void)begin(session, "skilled", "e-2", 2);
    EXPECT_EQ(JSON::member(save(session, "e-2", ""), "outcome"), JSON("saved"));
    EXPECT_EQ(session->queue()[1].skills.size(), 1u);
    (void)begin(session, "skilled", "e-3", 3);
    EXPECT_EQ(trySave(session, "e-3", "", JSON::Array {}), AgentError("empty_message", "Enter a message or select a skill").jsonValue());
}

TEST_F(QueuedEdits, SaveStartsOverWhenTheEditChangedWhileItWaited)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    tools->hold = true;
    JSON answer;
    bool answered = false;
    (void)spawnTask(h.context.get_executor(), [](std::shared_ptr<AgentSession> session, JSON* answer, bool* answered) -> asio::awaitable<void> {
        JSON::Array skills;
        skills.push_back(selection("s1"));
        try {
            *answer = co_await session->saveQueueEdit("e-1", "late", std::move(skills));
        } catch (const AgentError& error) {
            *answer = error.jsonValue();
        }
        *answered = true;
    }(session, &answer, &answered),
        "waiting save");
    h.runUntilIdle();
    ASSERT_FALSE(answered);
    (void)cancel(session, "e-1");
    tools->hold = false;
    tools->release->notifyAll();
    h.runUntilIdle();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer, AgentError("queue_edit_cancelled", "That queued edit was already cancelled.").jsonValue());
    EXPECT_EQ(session->queue()[0].text, "text of a");
}

// --- Cancel, remove, status ---------------------------------------------------------

TEST_F(QueuedEdits, CancellationOfAnIdentityNeverSeenIsRemembered)
{
    auto session = chatWith({ "a" });
    EXPECT_EQ(JSON::encodedText(cancel(session, "ghost")), R"({"accepted":true,"held":null,"outcome":"cancelled","revision":1,"unknown":true})");
    EXPECT_EQ(JSON::encodedText(cancel(session, "ghost")),
        R"({"accepted":true,"held":null,"outcome":"cancelled","repeated":true,"revision":1,"turnId":""})");
    EXPECT_THAT([&] { (void)begin(session, "a", "ghost"); }, ThrowsAgentError("queue_edit_cancelled", "That queued edit was already cancelled."));
    EXPECT_EQ(JSON::encodedText(status(session, "ghost")),
        R"({"editId":"ghost","held":null,"revision":1,"sequence":0,"state":"cancelled","turnId":""})");
    EXPECT_THAT([&] { (void)remove(session, "ghost"); }, ThrowsAgentError("queue_edit_cancelled", "That queued edit was already cancelled."));
}

TEST_F(QueuedEdits, UnknownIdentitiesLeaveTheOpenEditAlone)
{
    auto session = chatWith({ "a" });
    const JSON held = JSON::member(begin(session, "a", "e-1"), "held");
    EXPECT_EQ(JSON::member(cancel(session, "ghost"), "held"), held);
    EXPECT_TRUE(session->queueEdit());
    EXPECT_EQ(JSON::encodedText(status(session, "other")),
        R"({"editId":"other","held":{"editId":"e-1","kind":"follow-up","sequence":1,"turnId":"a"},"revision":2,"state":"unknown"})");
    EXPECT_THAT([&] { (void)remove(session, "other"); }, ThrowsAgentError("queue_edit_missing", "That queued edit is no longer open"));
    EXPECT_EQ(JSON::member(status(session, "e-1"), "state"), JSON("active"));
}

TEST_F(QueuedEdits, RemoveTakesEveryCopyOfTheTurnAndAnswersRepeats)
{
    auto session = chatWith({ "a", "b" }, { "s" });
    (void)begin(session, "a", "e-1");
    const JSON removed = remove(session, "e-1");
    EXPECT_EQ(JSON::member(removed, "outcome"), JSON("removed"));
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "b" });
    EXPECT_EQ(test::receiptStatus(*session, "a"), "removed");
    EXPECT_EQ(JSON::member(remove(session, "e-1"), "repeated"), JSON(true));
    EXPECT_THAT([&] { (void)cancel(session, "e-1"); }, ThrowsAgentError("queue_edit_removed", "That queued edit was removed."));
    EXPECT_EQ(trySave(session, "e-1", "x"), AgentError("queue_edit_removed", "That queued edit was removed.").jsonValue());
    const JSON recorded = status(session, "e-1");
    EXPECT_FALSE(recorded.objectIfAny()->contains("textDigest"));
    EXPECT_FALSE(recorded.objectIfAny()->contains("inputDigest"));
}

TEST_F(QueuedEdits, ResolutionsPublishByLane)
{
    auto session = chatWith({ "f" }, { "s" });
    struct Case {
        const char* turnID;
        bool remove;
        const char* event;
    };
    const Case cases[] = {
        { "s", false, "steering.queued" },
        { "f", false, "queue.changed" },
        { "s", true, "steering.queued" },
        { "f", true, "queue.changed" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.turnID) + (c.remove ? " removed" : " cancelled"));
        const std::string editID = "e-" + std::to_string(++index);
        std::int64_t before = session->sequence();
        (void)begin(session, c.turnID, editID, session->queueEdits().revision);
        EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "queue.changed" });
        before = session->sequence();
        if (c.remove)
            (void)remove(session, editID);
        else
            (void)cancel(session, editID);
        EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { c.event });
    }
}

// --- Outcomes kept and forgotten --------------------------------------------------

TEST_F(QueuedEdits, OldRequestsAreRefusedOnceAnOutcomeWasForgotten)
{
    auto session = chatWith({ "a" });
    for (int index = 0; index < 64; ++index)
        (void)cancel(session, "ghost-" + std::to_string(index));
    EXPECT_EQ(session->queueEdits().forgottenRevision, 0);
    EXPECT_NO_THROW((void)begin(session, "a", "first"));
    (void)cancel(session, "first");
    EXPECT_EQ(session->queueEdits().outcomes.size(), 64u);
    // The 65th outcome pushed out the cancellation recorded at revision 1.
    EXPECT_EQ(session->queueEdits().forgottenRevision, 2);
    EXPECT_EQ(session->findQueueEditOutcome("ghost-0"), nullptr);
    EXPECT_THAT([&] { (void)begin(session, "a", "late"); },
        ThrowsAgentError("queue_edit_expired", "That edit request is too old to be told apart from one already resolved. Choose Edit again."));
    EXPECT_THAT([&] { (void)begin(session, "a", "late", 1); },
        ThrowsAgentError("queue_edit_expired", "That edit request is too old to be told apart from one already resolved. Choose Edit again."));
    EXPECT_NO_THROW((void)begin(session, "a", "late", 2));
}

// --- After a resolution -------------------------------------------------------------

TEST_F(QueuedEdits, ResolutionReleasesTheQueueIntoARun)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    h.finish(run);
    ASSERT_FALSE(session->hasRunTask());
    ASSERT_FALSE(session->queuePaused());
    SessionHarness::ScriptedRun next;
    h.on(session, [driver = next.driver()](AgentSession& s) { s.setRunDriver(driver); });
    (void)cancel(session, "e-1");
    EXPECT_EQ(*next.started, 1);
    h.finish(next);
}

TEST_F(QueuedEdits, PausedQueueStaysHeldAfterAResolution)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    h.finish(run, { RunStatus::cancelled, std::nullopt });
    SessionHarness::ScriptedRun next;
    h.on(session, [driver = next.driver()](AgentSession& s) { s.setRunDriver(driver); });
    (void)cancel(session, "e-1");
    EXPECT_EQ(*next.started, 0);
}

// --- The journal behind the edits -----------------------------------------------------

TEST_F(QueuedEdits, FirstEditRequestMakesTheJournalDurable)
{
    auto session = chatWith({ "a" });
    const std::int64_t before = session->journal()->synchronizations();
    (void)status(session, "x");
    EXPECT_EQ(session->journal()->synchronizations(), before + 1);
    EXPECT_TRUE(session->queueEditJournalConfirmed());
    (void)status(session, "x");
    EXPECT_EQ(session->journal()->synchronizations(), before + 1);
}

TEST_F(QueuedEdits, AJournalThatCannotBeSynchronizedAnswersUncertain)
{
    auto session = chatWith({ "a" });
    *faults.failSynchronize = true;
    EXPECT_THAT([&] { (void)status(session, "x"); }, ThrowsAgentError("journal_uncertain", uncertain));
    EXPECT_THAT([&] { (void)cancel(session, "x"); }, ThrowsAgentError("journal_uncertain", uncertain));
    EXPECT_EQ(trySave(session, "x", "y"), AgentError("journal_uncertain", uncertain).jsonValue());
}

TEST_F(QueuedEdits, BeginWhoseRecordPoisonedTheJournalKeepsTheQueueHeld)
{
    auto session = chatWith({ "a" });
    (void)status(session, "confirm");
    *faults.failWrite = true;
    EXPECT_THAT([&] { (void)begin(session, "a", "e-1"); },
        ThrowsAgentError("journal_uncertain", "The edit may have started, but the journal could not be synchronized. Reopen the chat before continuing."));
    ASSERT_TRUE(session->queueEdit());
    EXPECT_EQ(session->queueEdits().revision, 1);
    EXPECT_THAT([&] { (void)status(session, "e-1"); }, ThrowsAgentError("journal_uncertain", uncertain));
}

TEST_F(QueuedEdits, BeginWhoseSynchronizationFailedKeepsTheQueueHeld)
{
    auto session = chatWith({ "a" });
    (void)status(session, "confirm");
    *faults.failSynchronize = true;
    EXPECT_THAT([&] { (void)h.durably(session, [](AgentSession& s) { return s.beginQueueEdit("a", "e-1", std::nullopt); },
                          AgentSession::uncertainEditStart()); },
        ThrowsAgentError("journal_uncertain", "The edit may have started, but the journal could not be synchronized. Reopen the chat before continuing."));
    ASSERT_TRUE(session->queueEdit());
    EXPECT_EQ(session->queueEdits().revision, 1);
    EXPECT_THAT([&] { (void)status(session, "e-1"); }, ThrowsAgentError("journal_uncertain", uncertain));
}

TEST_F(QueuedEdits, ResolutionWhoseSynchronizationFailedStaysInTheFileAndInMemory)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    *faults.failSynchronize = true;
    const JSON answer = h.await([](std::shared_ptr<AgentSession> session) -> asio::awaitable<JSON> {
        try {
            (void)co_await session->saveQueueEdit("e-1", "new", std::nullopt);
            AgentError uncertain = AgentSession::uncertainEditResolution();
            co_await session->awaitJournalDurable(std::move(uncertain));
            co_return JSON();
        } catch (const AgentError& error) {
            co_return error.jsonValue();
        }
    }(session));
    EXPECT_EQ(answer,
        AgentError("journal_uncertain",
            "The edit may have been saved, but the journal could not be synchronized. Reopen the chat before continuing; nothing waiting was sent.")
            .jsonValue());
    // The record reached the file before its synchronization failed, so a
    // reopened chat applies it: memory keeps it too.
    EXPECT_FALSE(session->queueEdit());
    EXPECT_EQ(session->queue()[0].text, "new");
    EXPECT_EQ(session->queueEdits().outcomes.size(), 1u);
    EXPECT_THAT([&] { (void)status(session, "e-1"); }, ThrowsAgentError("journal_uncertain", uncertain));
}

TEST_F(QueuedEdits, ResolutionWhoseRecordPoisonedTheJournalIsUndone)
{
    auto session = chatWith({ "a" });
    (void)begin(session, "a", "e-1");
    *faults.failWrite = true;
    EXPECT_EQ(trySave(session, "e-1", "new"),
        AgentError("journal_uncertain",
            "The edit may have been saved, but the journal could not be synchronized. Reopen the chat before continuing; nothing waiting was sent.")
            .jsonValue());
    EXPECT_TRUE(session->queueEdit());
    EXPECT_EQ(session->queue()[0].text, "text of a");
    EXPECT_TRUE(session->queueEdits().outcomes.empty());
}

TEST_F(QueuedEdits, FailedRecordOnAHealthyJournalUndoesTheStep)
{
    auto session = chatWith({ "a" }, { "s" });
    (void)begin(session, "a", "e-1");
    const std::vector<Submission> queue = session->queue();
    const JSON::Array receipts = session->commands();
    *faults.failAppend = true;
    EXPECT_THAT([&] { (void)remove(session, "e-1"); }, ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_EQ(session->queue(), queue);
    EXPECT_EQ(session->commands(), receipts);
    EXPECT_TRUE(session->queueEdits().outcomes.empty());
    EXPECT_EQ(session->queueEdits().revision, 1);
    ASSERT_TRUE(session->queueEdit());

    EXPECT_THAT([&] { (void)cancel(session, "ghost"); }, ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_TRUE(session->queueEdits().outcomes.empty());
    *faults.failAppend = false;
    (void)cancel(session, "e-1");
    *faults.failAppend = true;
    EXPECT_THAT([&] { (void)begin(session, "s", "e-2"); }, ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_FALSE(session->queueEdit());
    EXPECT_EQ(session->queueEdits().sequence, 1);
    *faults.failAppend = false;
}

} // namespace
} // namespace quix
