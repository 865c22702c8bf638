#include "Session/AgentSession.h"

#include "JournalFixture.h"
#include "QuixTestSupport/Matchers.h"
#include "Session/SessionTime.h"
#include "SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quix {
namespace {

using test::SessionHarness;
using test::ThrowsAgentError;

// The journal's lines after the header, parsed.
std::vector<JSON> journalRecords(const std::filesystem::path& file)
{
    std::vector<JSON> parsed;
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    while (std::getline(stream, line))
        parsed.push_back(JSON::parse(line));
    return parsed;
}

RequestObservation awaiting(std::string attemptID, std::string purpose = "turn")
{
    RequestObservation observation;
    observation.attemptID = std::move(attemptID);
    observation.purpose = std::move(purpose);
    observation.phase = "awaiting";
    return observation;
}

TEST(AgentSessionMessages, AppendStampsTheMessageJournalsItAndShowsIt)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    ChatMessage timed = test::message("n-1", "system", "notice");
    timed.timestamp = 1234;
    timed.turn = "someone-elses-turn";
    timed.taskRootID = "someone-elses-root";
    ChatMessage untimed("system", { textContentPart("second") });
    untimed.timestamp.reset();
    untimed.requestAttemptIDs = std::vector<std::string> { "attempt-1", "attempt-2" };

    const double before = unixMilliseconds();
    h.on(session, [&](AgentSession& s) {
        const std::uint64_t generation = s.contentGeneration();
        s.appendMessage(timed);
        s.appendMessage(untimed);
        EXPECT_EQ(s.contentGeneration(), generation + 2);
        ASSERT_EQ(s.history().size(), 2u);
        EXPECT_EQ(s.visible().size(), 2u);
        EXPECT_TRUE(s.context().empty());
        const ChatMessage& first = s.history()[0];
        EXPECT_EQ(first.timestamp, 1234);
        // The session's own turn and task, whatever the caller set.
        EXPECT_EQ(first.turn, "");
        EXPECT_FALSE(first.taskRootID);
        EXPECT_GE(*s.history()[1].timestamp, before);
        EXPECT_EQ(s.pendingRequestLinks().at("attempt-1"), (std::vector<std::string> { untimed.id }));
        EXPECT_EQ(s.pendingRequestLinks().at("attempt-2"), (std::vector<std::string> { untimed.id }));
    });
    const std::vector<JSON> records = journalRecords(test::journalFile(h));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(JSON::stringValue(JSON::member(records[1], "type")), "message");
    EXPECT_EQ(JSON::stringValue(JSON::member(records[1], "id")), "n-1");
    EXPECT_EQ(JSON::stringValue(JSON::member(records[2], "id")), untimed.id);
    // Appended while no run is live: its durability was asked for at once,
    // and the harness let the journal's sync worker answer.
    EXPECT_FALSE(h.on(session, [](AgentSession& s) { return s.journal()->isUnsynced(); }));
}

TEST(AgentSessionMessages, AFailedAppendChangesNothingAndASessionWithoutJournalStillShows)
{
    SessionHarness h;
    AgentSession::OpenParameters p = h.parameters();
    auto refuse = std::make_shared<bool>(false);
    p.beforeAppend = [refuse](const JSON&) {
        if (*refuse)
            throw AgentError("test_refusal", "Refused by the test");
    };
    auto session = h.open(std::move(p));
    *refuse = true;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.appendMessage(test::message("n-1", "system", "x")); }); },
        ThrowsAgentError("test_refusal", "Refused by the test"));
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.history().empty());
        EXPECT_TRUE(s.visible().empty());
    });

    auto withoutJournal = h.openWithHistory({}, "s-2");
    h.on(withoutJournal, [](AgentSession& s) {
        s.appendMessage(test::message("n-1", "system", "x"));
        EXPECT_EQ(s.history().size(), 1u);
        EXPECT_EQ(s.visible().size(), 1u);
    });
}

TEST(AgentSessionMessages, AnIDTheChatAlreadyHoldsIsRefusedAndTheChatStillOpens)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) { s.appendMessage(test::message("n-1", "system", "first")); });
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.appendMessage(test::message("n-1", "system", "again")); }); },
        ThrowsAgentError("duplicate_message", "This chat already holds a message with this id; nothing was written"));
    h.on(session, [](AgentSession& s) { EXPECT_EQ(s.history().size(), 1u); });
    EXPECT_EQ(journalRecords(test::journalFile(h)).size(), 2u);

    h.await(session->close());
    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = test::journalFile(h).string();
    auto reopened = h.open(std::move(p));
    ASSERT_EQ(reopened->history().size(), 1u);
    EXPECT_EQ(reopened->history()[0].id, "n-1");
}

TEST(AgentSessionMessages, PresentationUpdatesReviseOnlyPresentationMessages)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    ChatMessage user = test::message("u-1", "user", "question");
    ChatMessage ledger("system", {});
    ledger.id = "ledger-1";
    ledger.kind = "requestLedger";
    ledger.detail = "Request dispatched";
    ledger.requestAttemptIDs = std::vector<std::string> { "attempt-1" };
    h.on(session, [&](AgentSession& s) {
        s.appendMessage(user);
        s.appendMessage(ledger);
    });
    const auto recordsBefore = journalRecords(test::journalFile(h)).size();

    // A user message is not revised, journal or not.
    h.on(session, [&user](AgentSession& s) {
        ChatMessage changed = user;
        changed.content = { textContentPart("changed") };
        s.writePresentationUpdate(changed, true);
        EXPECT_EQ(s.history()[0].text(), "question");
    });
    EXPECT_EQ(journalRecords(test::journalFile(h)).size(), recordsBefore);

    // The ledger is revised in place, journaled as an update, and a new
    // attempt is linked once.
    h.on(session, [&ledger](AgentSession& s) {
        ChatMessage revised = s.history()[1];
        revised.detail = "Request completed";
        revised.requestAttemptIDs = std::vector<std::string> { "attempt-1", "attempt-2" };
        const std::uint64_t generation = s.contentGeneration();
        s.writePresentationUpdate(revised, true);
        EXPECT_EQ(s.history()[1].detail, "Request completed");
        EXPECT_EQ(s.visible()[1].detail, "Request completed");
        EXPECT_EQ(s.contentGeneration(), generation + 1);
        EXPECT_EQ(s.pendingRequestLinks().at("attempt-1"), (std::vector<std::string> { ledger.id }));
        EXPECT_EQ(s.pendingRequestLinks().at("attempt-2"), (std::vector<std::string> { ledger.id }));
    });
    const std::vector<JSON> records = journalRecords(test::journalFile(h));
    ASSERT_EQ(records.size(), recordsBefore + 1);
    EXPECT_EQ(JSON::stringValue(JSON::member(records.back(), "customType")), "quix-app.presentation.update.v1");
    EXPECT_EQ(JSON::encodedText(JSON::member(records.back(), "data")), R"({"id":"ledger-1"})");

    // Without `journal` only memory changes.
    h.on(session, [](AgentSession& s) {
        ChatMessage revised = s.history()[1];
        revised.detail = "Request streaming";
        s.writePresentationUpdate(revised, false);
        EXPECT_EQ(s.history()[1].detail, "Request streaming");
    });
    EXPECT_EQ(journalRecords(test::journalFile(h)).size(), recordsBefore + 1);
}

TEST(AgentSessionMessages, APresentationUpdateThatChangesTheKindIsJournaledToo)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) { s.recordToolStart("call-1", "read"); });
    const std::string id = session->history()[0].id;
    const auto recordsBefore = journalRecords(test::journalFile(h)).size();

    h.on(session, [](AgentSession& s) {
        ChatMessage revised = s.history()[0];
        revised.kind = "notice";
        revised.detail = "Tool finished · read";
        s.writePresentationUpdate(revised, true);
    });
    EXPECT_EQ(session->history()[0].kind, "notice");
    const std::vector<JSON> records = journalRecords(test::journalFile(h));
    ASSERT_EQ(records.size(), recordsBefore + 1);
    EXPECT_EQ(JSON::stringValue(JSON::member(records.back(), "customType")), "quix-app.presentation.update.v1");
    EXPECT_EQ(JSON::encodedText(JSON::member(records.back(), "data")), JSON::encodedText(JSON::makeObject({ { "id", JSON(id) } })));
    h.await(session->close());

    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = test::journalFile(h).string();
    auto reopened = h.open(std::move(p));
    ASSERT_EQ(reopened->history().size(), 1u);
    EXPECT_EQ(reopened->history()[0].kind, "notice");
    EXPECT_EQ(reopened->history()[0].detail, "Tool finished · read");
}

TEST(AgentSessionMessages, AToolStartShowsAnExecutionMessage)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) { s.recordToolStart("call-1", "read"); });
    h.on(session, [](AgentSession& s) {
        ASSERT_EQ(s.history().size(), 1u);
        const ChatMessage& execution = s.history()[0];
        EXPECT_EQ(execution.role, "system");
        EXPECT_EQ(execution.kind, "execution");
        EXPECT_EQ(execution.detail, "Tool started · read");
        ASSERT_TRUE(execution.responseTimeline);
        const ResponseTimeline& timeline = *execution.responseTimeline;
        EXPECT_EQ(timeline.terminal, "recorded");
        ASSERT_EQ(timeline.segments().size(), 1u);
        const ResponseTimeline::Segment& segment = timeline.segments()[0];
        EXPECT_EQ(segment.state, "recorded");
        EXPECT_EQ(segment.text, "Invocation started: read");
        // No request attempt known: the message's own id stands in.
        EXPECT_EQ(segment.part.attemptID, execution.id);
        EXPECT_EQ(segment.part.callID, "call-1");
        EXPECT_EQ(segment.part.evidence, "local");
        EXPECT_EQ(segment.part.ordinal, 1);
        EXPECT_EQ(s.presentationOrdinal(), 1);
        ASSERT_EQ(s.events().size(), 1u);
        EXPECT_EQ(JSON::stringValue(JSON::member(s.events()[0], "type")), "tool_execution_start");
    });
}

TEST(AgentSessionMessages, TheRequestLedgerFollowsOneStreamedReply)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) {
        // Nothing streams yet: no ledger.
        s.recordRequestDispatched(awaiting("attempt-0"));
        EXPECT_TRUE(s.history().empty());

        ResponsePartEvent event;
        event.attemptID = "attempt-1";
        event.ordinal = 1;
        event.itemID = "item-1";
        event.kind = "text";
        event.update = "begin";
        event.text = "Hel";
        event.evidence = "stream";
        s.beginPartialReply("reply-1", event);

        s.recordRequestDispatched(awaiting("attempt-1", "compaction"));
        EXPECT_TRUE(s.history().empty());
        RequestObservation preparing = awaiting("attempt-1");
        preparing.phase = "preparing";
        s.recordRequestDispatched(preparing);
        EXPECT_TRUE(s.history().empty());

        s.recordRequestDispatched(awaiting("attempt-1"));
        s.recordRequestDispatched(awaiting("attempt-1"));
        ASSERT_EQ(s.history().size(), 1u);
        const ChatMessage& ledger = s.history()[0];
        EXPECT_EQ(ledger.kind, "requestLedger");
        EXPECT_EQ(ledger.detail, "Request dispatched");
        EXPECT_EQ(ledger.presentationSourceID, "reply-1");
        EXPECT_EQ(ledger.requestAttemptIDs, (std::vector<std::string> { "attempt-1" }));
        EXPECT_EQ(s.partialLedgerID(), ledger.id);

        s.updateRequestLedger(true, "interrupted");
        const ChatMessage& closed = s.history()[0];
        EXPECT_EQ(closed.detail, "Request interrupted");
        ASSERT_TRUE(closed.responseTimeline);
        ASSERT_EQ(closed.responseTimeline->segments().size(), 1u);
        EXPECT_EQ(closed.responseTimeline->segments()[0].state, "interrupted");
        EXPECT_EQ(closed.responseTimeline->segments()[0].revision, 1);
        // The ending is on record, so the journal's copy reads back as ended
        // rather than as a request that never got a terminal receipt.
        EXPECT_EQ(closed.responseTimeline->terminal, "interrupted");
        // The streamed reply's own timeline is untouched.
        EXPECT_EQ(s.partialTimeline().segments()[0].state, "streaming");
    });
}

TEST(AgentSessionMessages, AFailedLedgerAppendMarksTheStreamedReplyPartial)
{
    SessionHarness h;
    AgentSession::OpenParameters p = h.parameters();
    auto refuse = std::make_shared<bool>(false);
    p.beforeAppend = [refuse](const JSON&) {
        if (*refuse)
            throw AgentError("test_refusal", "Refused by the test");
    };
    auto session = h.open(std::move(p));
    *refuse = true;
    h.on(session, [](AgentSession& s) {
        ResponsePartEvent event;
        event.attemptID = "attempt-1";
        event.itemID = "item-1";
        event.kind = "text";
        event.update = "begin";
        event.evidence = "stream";
        s.beginPartialReply("reply-1", event);
        s.recordRequestDispatched(awaiting("attempt-1"));
        EXPECT_TRUE(s.history().empty());
        EXPECT_FALSE(s.partialLedgerID());
        EXPECT_EQ(s.partialTimeline().coverage, "partial");
        // A tool start that cannot be journaled is dropped but still told.
        s.recordToolStart("call-1", "read");
        EXPECT_TRUE(s.history().empty());
        EXPECT_EQ(s.events().size(), 1u);
    });
}

} // namespace
} // namespace quix
