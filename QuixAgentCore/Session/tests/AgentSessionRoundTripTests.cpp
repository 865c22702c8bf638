#include "Session/AgentSession.h"

#include "JournalFixture.h"
#include "Journal/JournalCheckpoint.h"
#include "SessionHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;

// What a reopened session must reproduce of the session that wrote the
// journal.
struct Snapshot {
    std::vector<ChatMessage> history;
    std::vector<ChatMessage> visible;
    std::vector<ChatMessage> context;
    JSON::Array commands;
    bool queuePaused { false };
    SessionState state { SessionState::idle };
    RunStatus runStatus { RunStatus::idle };
    std::optional<std::string> errorMessage;
    std::optional<std::string> errorCode;
    std::string steeringMode;
    std::string followUpMode;
    std::int64_t assistantMessageCount { 0 };
    std::optional<std::string> latestAssistantMessageID;
    std::map<std::string, std::vector<std::string>> pendingRequestLinks;
    std::int64_t presentationOrdinal { 0 };
    SessionSpend spend;
    std::optional<std::string> taskRootID;

    static Snapshot of(const AgentSession& s)
    {
        return Snapshot { s.history(), s.visible(), s.context(), s.commands(), s.queuePaused(), s.state(), s.runStatus(),
            s.errorMessage(), s.errorCode(), s.steeringMode(), s.followUpMode(), s.assistantMessageCount(),
            s.latestAssistantMessageID(), s.pendingRequestLinks(), s.presentationOrdinal(), s.spend(), s.taskRootID() };
    }

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Messages as the journal keeps them. A message read back from a journal
// always carries a usage (null when it has none), so the in-memory values of a
// written and a read message differ only there.
std::vector<std::string> durableForms(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> forms;
    for (ChatMessage message : messages) {
        if (message.usage && JSON::isNull(*message.usage))
            message.usage.reset();
        forms.push_back(message.id + " " + JSON::encodedText(message.journalMessage()));
    }
    return forms;
}

void expectEqual(const Snapshot& written, const Snapshot& read, bool compareContext)
{
    EXPECT_EQ(durableForms(read.history), durableForms(written.history));
    EXPECT_EQ(durableForms(read.visible), durableForms(written.visible));
    if (compareContext) {
        EXPECT_EQ(durableForms(read.context), durableForms(written.context));
    }
    EXPECT_EQ(read.commands, written.commands);
    EXPECT_EQ(read.queuePaused, written.queuePaused);
    EXPECT_EQ(read.state, written.state);
    EXPECT_EQ(read.runStatus, written.runStatus);
    EXPECT_EQ(read.errorMessage, written.errorMessage);
    EXPECT_EQ(read.errorCode, written.errorCode);
    EXPECT_EQ(read.steeringMode, written.steeringMode);
    EXPECT_EQ(read.followUpMode, written.followUpMode);
    EXPECT_EQ(read.assistantMessageCount, written.assistantMessageCount);
    EXPECT_EQ(read.latestAssistantMessageID, written.latestAssistantMessageID);
    EXPECT_EQ(read.pendingRequestLinks, written.pendingRequestLinks);
    EXPECT_EQ(read.presentationOrdinal, written.presentationOrdinal);
    EXPECT_EQ(read.spend, written.spend);
}

std::shared_ptr<AgentSession> reopen(SessionHarness& h, const std::filesystem::path& file)
{
    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    return h.open(std::move(p));
}

// Writes a small chat through the session: messages, presentation messages,
// a stop and its state record with receipts.
Snapshot writeChat(SessionHarness& h, const std::shared_ptr<AgentSession>& session)
{
    return h.on(session, [](AgentSession& s) {
        s.appendMessage(test::message("u-1", "user", "read the file"));
        ChatMessage calling = test::assistantCalling("a-1", { "call-1" });
        calling.requestAttemptIDs = std::vector<std::string> { "attempt-1" };
        s.appendMessage(calling);
        s.recordToolStart("call-1", "read");
        s.appendMessage(test::toolResult("r-1", "call-1"));
        ChatMessage reply = test::message("a-2", "assistant", "It says hello.");
        reply.requestAttemptIDs = std::vector<std::string> { "attempt-2" };
        s.appendMessage(reply);
        s.setCommands({
            JSON::makeObject({ { "commandId", JSON("c-1") }, { "turnId", JSON("u-1") }, { "status", JSON("completed") },
                { "state", JSON("idle") } }),
        });
        s.stopRun(true);
        (void)s.writeNativeState();
        return Snapshot::of(s);
    });
}

TEST(AgentSessionRoundTrip, AJournalWrittenThroughTheSessionReopensToAnEqualState)
{
    SessionHarness h;
    auto writer = h.open(h.parameters());
    const Snapshot written = writeChat(h, writer);
    h.await(writer->close());
    const std::filesystem::path file = test::journalFile(h);
    const auto size = test::fileSize(file);

    auto first = reopen(h, file);
    const Snapshot read = h.on(first, [](AgentSession& s) { return Snapshot::of(s); });
    // The run loop builds the context; messages the session appends itself
    // are not part of it until the journal is read.
    expectEqual(written, read, false);
    EXPECT_EQ(read.state, SessionState::paused);
    EXPECT_TRUE(read.queuePaused);
    EXPECT_EQ(read.history.size(), 5u);
    h.await(first->close());

    // A settled chat reopens to the same state again, writing nothing.
    auto second = reopen(h, file);
    expectEqual(read, h.on(second, [](AgentSession& s) { return Snapshot::of(s); }), true);
    EXPECT_EQ(test::fileSize(file), size);
}

TEST(AgentSessionRoundTrip, ReceiptDeltasAndAFailedRunComeBackWhole)
{
    SessionHarness h;
    auto writer = h.open(h.parameters());
    const Snapshot written = h.on(writer, [](AgentSession& s) {
        JSON::Array receipts;
        // More state records than a delta chain may hold, each one adding a
        // receipt: the reopened list is the whole list.
        for (int turn = 0; turn < 70; ++turn) {
            receipts.push_back(JSON::makeObject({ { "commandId", JSON("c-" + std::to_string(turn)) },
                { "turnId", JSON("t-" + std::to_string(turn)) }, { "status", JSON("queued") }, { "state", JSON("idle") } }));
            s.setCommands(receipts);
            (void)s.writeNativeState();
        }
        return Snapshot::of(s);
    });
    auto run = h.startScriptedRun(writer);
    h.finish(run, AgentSession::RunOutcome { RunStatus::failed, AgentError("provider_error", "The gateway refused the request.") });
    const Snapshot failed = h.on(writer, [](AgentSession& s) {
        (void)s.writeNativeState();
        return Snapshot::of(s);
    });
    h.await(writer->close());

    auto reopened = reopen(h, test::journalFile(h));
    const Snapshot read = h.on(reopened, [](AgentSession& s) { return Snapshot::of(s); });
    EXPECT_EQ(read.commands.size(), 70u);
    EXPECT_EQ(read.commands, written.commands);
    EXPECT_EQ(read.state, SessionState::error);
    EXPECT_EQ(read.runStatus, RunStatus::failed);
    EXPECT_EQ(read.errorCode, "provider_error");
    EXPECT_EQ(read.errorMessage, "The gateway refused the request.");
    expectEqual(failed, read, true);
}

TEST(AgentSessionRoundTrip, ACapturedCheckpointIsWrittenAndTheNextOpeningResumesFromIt)
{
    SessionHarness h;
    auto writer = h.open(h.parameters());
    (void)writeChat(h, writer);
    h.await(writer->close());
    const std::filesystem::path file = test::journalFile(h);
    JournalAppender(file).append(JSON::makeObject({
        { "type", JSON("custom") },
        { "customType", JSON("quix-app.native.context.v1") },
        { "data", JSON::makeObject({ { "ids", JSON::makeArray({ JSON("u-1"), JSON("a-1"), JSON("r-1"), JSON("a-2") }) } }) },
    }));

    // The first opening reads in full and captures the checkpoint.
    auto full = reopen(h, file);
    const Snapshot fullState = h.on(full, [](AgentSession& s) {
        EXPECT_FALSE(s.partialHistory());
        EXPECT_EQ(s.spansScannedTo(), s.journal()->bytes());
        return Snapshot::of(s);
    });
    h.await(full->close());
    ASSERT_TRUE(std::filesystem::exists(JournalCheckpoint::sidecarPath(file)));

    // The next one resumes from it and restores the same chat.
    auto resumed = reopen(h, file);
    h.on(resumed, [&fullState](AgentSession& s) {
        EXPECT_TRUE(s.partialHistory());
        ASSERT_TRUE(s.journal()->resumedFrom());
        expectEqual(fullState, Snapshot::of(s), true);
    });
}

TEST(AgentSessionRoundTrip, ASidecarTheOpeningCouldNotUseIsRemoved)
{
    SessionHarness h;
    auto writer = h.open(h.parameters());
    (void)writeChat(h, writer);
    h.await(writer->close());
    const std::filesystem::path file = test::journalFile(h);
    JournalAppender(file).append(JSON::makeObject({
        { "type", JSON("custom") },
        { "customType", JSON("quix-app.native.context.v1") },
        { "data", JSON::makeObject({ { "ids", JSON::makeArray({ JSON("u-1") }) } }) },
    }));
    h.await(reopen(h, file)->close());
    const std::filesystem::path sidecar = JournalCheckpoint::sidecarPath(file);
    ASSERT_TRUE(std::filesystem::exists(sidecar));

    // Another chat of the same id without a boundary record, given that
    // sidecar: it does not verify against this journal, nothing is captured,
    // and the opening removes it.
    SessionHarness other;
    const std::filesystem::path otherFile = test::createChat(other);
    std::filesystem::copy_file(sidecar, JournalCheckpoint::sidecarPath(otherFile));
    auto session = reopen(other, otherFile);
    EXPECT_FALSE(other.on(session, [](AgentSession& s) { return s.partialHistory(); }));
    EXPECT_FALSE(std::filesystem::exists(JournalCheckpoint::sidecarPath(otherFile)));
}

} // namespace
} // namespace quix
