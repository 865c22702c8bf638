// "turn.edit" on a chat loaded in the service: the edit cuts the chat back to
// the plan, writes the branch entry before anything is shown, and the journal
// replays to the very state the edit left; refusals change nothing.

#include "ChatHarness.h"

#include "Branching/BranchReplay.h"
#include "Branching/SentMessageEdit.h"
#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quix {
namespace {

using test::ChatHarness;
using test::failureOf;
using test::resultOf;

NativeHostService::Environment branchEnvironment(NativeHostService::Environment::Hooks hooks = {})
{
    NativeHostService::Environment environment = ChatHarness::environment(std::move(hooks));
    JournalReplayAppliers appliers = *environment.journalAppliers;
    addBranchReplay(appliers);
    environment.journalAppliers = std::make_shared<const JournalReplayAppliers>(std::move(appliers));
    return environment;
}

ChatMessage said(const std::string& id, const std::string& role, const std::string& text)
{
    ChatMessage message(role, { textContentPart(text) });
    message.id = id;
    return message;
}

// u1 a1 u2 a2, recorded as a run records them.
void seed(ChatHarness& h)
{
    h.onSession([](AgentSession& s) {
        for (const ChatMessage& m : { said("u1", "user", "one"), said("a1", "assistant", "first"),
                 said("u2", "user", "two"), said("a2", "assistant", "second") })
            (void)s.recordMessage(m, JSON::Object {});
        return true;
    });
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> out;
    for (const ChatMessage& m : messages)
        out.push_back(m.id);
    return out;
}

// The messages as the journal stores them (a decoded message holds a null
// usage where the recorded one holds none).
std::vector<std::string> stored(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> out;
    for (ChatMessage m : messages) {
        if (m.usage && JSON::isNull(*m.usage))
            m.usage.reset();
        out.push_back(m.id + " " + JSON::encodedText(m.journalMessage(0.0)) + (m.replayEligible ? "" : " ineligible"));
    }
    return out;
}

// What "session.edit.prepare" reported for `messageId`, as "turn.edit"
// passes it back.
JSON editOf(ChatHarness& h, const std::string& messageId, const std::string& turnId, const std::string& text)
{
    const JSON prepared = resultOf(h.onChat("session.edit.prepare", JSON::makeObject({ { "messageId", JSON(messageId) } })));
    return JSON::makeObject({
        { "clientTurnId", JSON(turnId) },
        { "text", JSON(text) },
        { "messageId", JSON(messageId) },
        { "editSourceTimeline", JSON::member(prepared, "sourceTimeline") },
        { "editSourceTextDigest", JSON::member(prepared, "sourceTextDigest") },
        { "editSourcePrefix", JSON::member(prepared, "sourcePrefix") },
    });
}

std::vector<JSON> journalRecords(const std::string& path)
{
    std::ifstream in(path);
    std::vector<JSON> records;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            records.push_back(JSON::parse(line));
    }
    return records;
}

TEST(TurnEditCommand, AnEditBranchesTheChatAndItsJournalReplaysToTheSameState)
{
    ChatHarness h(branchEnvironment());
    seed(h);
    const JSON params = editOf(h, "u2", "t-9", "two, edited");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("turn.edit", params))),
        R"({"accepted":true,"delivery":"start","queueCount":1,"queued":false,"turnId":"t-9"})");

    const std::string path = h.onSession([](AgentSession& s) { return *s.journalPath(); });
    const std::vector<JSON> records = journalRecords(path);
    const auto branch = std::find_if(records.begin(), records.end(),
        [](const JSON& record) { return JSON::member(record, "type") == JSON("branch"); });
    ASSERT_NE(branch, records.end());
    const std::string branchID = *JSON::stringValue(JSON::member(*branch, "id"));
    EXPECT_EQ(JSON::member(*branch, "nativeBranchVersion"), JSON(2));
    EXPECT_EQ(JSON::member(*branch, "fromMessageId"), JSON("u2"));
    EXPECT_EQ(JSON::encodedText(JSON::member(*branch, "keptIds")), R"(["u1","a1"])");
    EXPECT_EQ(JSON::member(*branch, "sourceJournalHead"), JSON::member(*(branch - 1), "id"));
    const JSON& queue = JSON::member(JSON::member(*branch, "nativeState"), "queue");
    ASSERT_TRUE(queue.arrayIfAny() && queue.arrayIfAny()->size() == 1) << JSON::encodedText(queue);
    EXPECT_EQ(JSON::member(queue.arrayIfAny()->front(), "turnID"), JSON("t-9"));

    EXPECT_EQ(h.onSession([](AgentSession& s) { return ids(s.context()); }), (std::vector<std::string> { "u1", "a1" }));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return ids(s.visible()); }),
        (std::vector<std::string> { "u1", "a1", branchID }));
    const std::vector<JSON> events = h.onSession([](AgentSession& s) { return std::vector<JSON>(s.events().begin(), s.events().end()); });
    std::vector<std::string> types;
    for (const JSON& event : events)
        types.push_back(*JSON::stringValue(JSON::member(event, "type")));
    const auto branched = std::find(types.begin(), types.end(), "context.branched");
    ASSERT_NE(branched, types.end());
    EXPECT_EQ(*(branched + 1), "queue.changed");
    EXPECT_EQ(JSON::encodedText(JSON::member(events[static_cast<std::size_t>(branched - types.begin())], "payload")),
        R"({"fromMessageId":"u2","kept":2})");

    // The checkpoint sidecar moved past the branch: a reopening resumes
    // there.
    const std::optional<JournalCheckpoint> checkpoint = JournalCheckpoint::read(path);
    ASSERT_TRUE(checkpoint.has_value());
    EXPECT_EQ(checkpoint->lastID, branchID);

    // The state after the edit is the state a reopening replays.
    const auto [history, visible, context] = h.onSession([](AgentSession& s) {
        return std::make_tuple(s.history(), s.visible(), s.context());
    });
    // A copy, opened as a fresh host opens the chat: the service still holds
    // the journal's writer lock.
    test::TempDir copyFolder;
    const std::filesystem::path copy = copyFolder.path() / std::filesystem::path(path).filename();
    std::filesystem::copy_file(path, copy);
    std::unique_ptr<SessionJournal> reader = SessionJournal::open(copy, ChatHarness::chat, std::nullopt, std::nullopt);
    const JournalReplay replayed = JournalReplay::replayAndFinish(*reader, ChatHarness::chat, std::nullopt, false,
        JournalReplay::Resume::No, branchEnvironment().journalAppliers);
    EXPECT_EQ(stored(replayed.history), stored(history));
    EXPECT_EQ(stored(replayed.visible), stored(visible));
    EXPECT_EQ(stored(replayed.context), stored(context));
}

TEST(TurnEditCommand, RefusalsLeaveTheChatAsItWas)
{
    const std::string preserved = " History is preserved; no edit was applied.";
    struct Case {
        const char* name;
        std::function<void(JSON&)> change;
        std::string failure;
    };
    const std::vector<Case> cases {
        { "the prefix changed", [](JSON& p) { JSON::setMember(p, "editSourcePrefix", JSON(sha256Hex("x"))); },
            "edit_changed: The conversation before the edited message changed. Select the message again." },
        { "the timeline changed, no prefix",
            [](JSON& p) {
                (void)p.objectIfAny()->erase("editSourcePrefix");
                JSON::setMember(p, "editSourceTimeline", JSON(sha256Hex("x")));
            },
            "edit_changed: The selected branch changed. Select the message again." },
        { "the text changed", [](JSON& p) { JSON::setMember(p, "editSourceTextDigest", JSON(sha256Hex("x"))); },
            "edit_changed: The original message changed. Select it again." },
        { "no digest at all",
            [](JSON& p) {
                for (const char* key : { "editSourcePrefix", "editSourceTimeline", "editSourceTextDigest" })
                    (void)p.objectIfAny()->erase(key);
            },
            "edit_changed: The original message changed. Select it again." },
        { "an assistant message", [](JSON& p) { JSON::setMember(p, "messageId", JSON("a1")); },
            "edit_target: The user message is unavailable or belongs to an abandoned branch." + preserved },
        { "a turn id the chat holds", [](JSON& p) { JSON::setMember(p, "clientTurnId", JSON("u1")); },
            "duplicate_turn: Turn identity already accepted; no duplicate submission was made" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatHarness h(branchEnvironment());
        seed(h);
        JSON params = editOf(h, "u2", "t-9", "two, edited");
        c.change(params);
        const auto before = h.onSession([](AgentSession& s) { return std::make_tuple(s.history(), s.visible(), s.context(), s.commands(), s.journal()->tail()); });
        EXPECT_EQ(failureOf(h.onChat("turn.edit", params)), c.failure);
        EXPECT_EQ(h.onSession([](AgentSession& s) { return std::make_tuple(s.history(), s.visible(), s.context(), s.commands(), s.journal()->tail()); }), before);
        EXPECT_TRUE(test::queuedTurns(h).empty());
    }
}

TEST(TurnEditCommand, AnEditNeedsAnIdleChat)
{
    ChatHarness h(branchEnvironment());
    seed(h);
    const JSON params = editOf(h, "u2", "t-9", "two, edited");
    (void)resultOf(h.submit("t-1", "waiting"));
    EXPECT_EQ(failureOf(h.onChat("turn.edit", params)), "session_busy: Edit requires an idle session with empty queues");
    EXPECT_EQ(test::queuedTurns(h), std::vector<std::string> { "t-1" });
}

TEST(TurnEditCommand, AStopWhileTheEditIsPreparedWins)
{
    // The stop lands after the stop mark was read, as a "turn.stop" would
    // while the edited message's skills are being frozen.
    ChatHarness* harness = nullptr;
    NativeHostService::Environment::Hooks hooks;
    int stops = 0;
    hooks.beforeSubmissionPreflight = [&]() -> asio::awaitable<void> {
        if (stops++ == 0)
            co_await harness->session()->stopRunFromHost(true);
    };
    ChatHarness h(branchEnvironment(std::move(hooks)));
    harness = &h;
    seed(h);
    const JSON params = editOf(h, "u2", "t-9", "two, edited");
    EXPECT_EQ(failureOf(h.onChat("turn.edit", params)),
        "submission_stopped: The chat was stopped while preparing this message. Send it again when ready.");
    EXPECT_TRUE(test::queuedTurns(h).empty());
    EXPECT_EQ(h.onSession([](AgentSession& s) { return ids(s.context()); }),
        (std::vector<std::string> { "u1", "a1", "u2", "a2" }));

    // The same edit sent again is made.
    EXPECT_EQ(JSON::member(resultOf(h.onChat("turn.edit", params)), "delivery"), JSON("start"));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return ids(s.context()); }), (std::vector<std::string> { "u1", "a1" }));
}

// The edited message as the queue would hold it may not reach 8 MiB of
// canonical JSON; exactly 8 MiB is refused.
TEST(TurnEditCommand, AnEditedMessageOf8MiBIsRefused)
{
    ChatHarness h(branchEnvironment());
    seed(h);
    const auto attempt = [&h](std::int64_t size) {
        return h.onSession([size](AgentSession& s) -> std::string {
            SentMessageEdit::Request request;
            request.messageID = "u2";
            request.submission.commandID = "c-edit";
            request.submission.turnID = "t-9";
            request.submission.text = "two, edited";
            request.submission.attachments = { JSON::makeObject({ { "pad", JSON(std::string()) } }) };
            const std::int64_t bare = static_cast<std::int64_t>(JSON::encodedData(request.submission.jsonValue()).size());
            request.submission.attachments = { JSON::makeObject({ { "pad", JSON(std::string(static_cast<std::size_t>(size - bare), 'p')) } }) };
            EXPECT_EQ(static_cast<std::int64_t>(JSON::encodedData(request.submission.jsonValue()).size()), size);
            request.sourceTextDigest = sha256Hex("two");
            request.stopMark = s.stopCount();
            request.admission = SentMessageEdit::admit(s, request.stopMark);
            try {
                (void)SentMessageEdit::finish(s, std::move(request));
                return "accepted";
            } catch (const AgentError& error) {
                return error.code + ": " + error.message;
            }
        });
    };
    EXPECT_EQ(attempt(8'388'608), "queue_limit: Queued content exceeds 8 MiB");
    // One byte less passes this check and meets the attachment checks.
    const std::string under = attempt(8'388'607);
    EXPECT_NE(under, "queue_limit: Queued content exceeds 8 MiB");
    EXPECT_NE(under, "accepted");
    EXPECT_TRUE(test::queuedTurns(h).empty());
}

TEST(TurnEditCommand, AFailureAtTheCommitPointPutsTheQueueAndReceiptsBack)
{
    NativeHostService::Environment::Hooks hooks;
    hooks.beforeEditCommit = [] { throw AgentError("disk_full", "No space left"); };
    ChatHarness h(branchEnvironment(std::move(hooks)));
    seed(h);
    const JSON params = editOf(h, "u2", "t-9", "two, edited");
    const auto before = h.onSession([](AgentSession& s) {
        return std::make_tuple(s.history(), s.visible(), s.context(), s.commands(), s.journal()->tail());
    });
    EXPECT_EQ(failureOf(h.onChat("turn.edit", params)), "disk_full: No space left");
    EXPECT_EQ(h.onSession([](AgentSession& s) {
        return std::make_tuple(s.history(), s.visible(), s.context(), s.commands(), s.journal()->tail());
    }), before);
    EXPECT_TRUE(test::queuedTurns(h).empty());
    // The next state record carries the whole receipts list.
    EXPECT_TRUE(h.onSession([](AgentSession& s) { return s.journaledCommands().wholeCommandsDue; }));
}

// A host killed at the commit point, before the branch entry reached the
// journal: the chat reopens, and it is the chat before the edit.
TEST(TurnEditCommand, AHostKilledAtTheCommitPointReopensAsTheChatBeforeTheEdit)
{
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        NativeHostService::Environment::Hooks hooks;
        hooks.beforeEditCommit = [] { ::kill(::getpid(), SIGKILL); };
        ChatHarness h(branchEnvironment(std::move(hooks)));
        seed(h);
        const std::string report = h.onSession([](AgentSession& s) { return *s.journalPath(); }) + "\n"
            + h.folder.path().native() + "\n";
        if (::write(channel[1], report.data(), report.size()) != static_cast<ssize_t>(report.size()))
            ::_exit(2);
        (void)h.onChat("turn.edit", editOf(h, "u2", "t-9", "two, edited"));
        ::_exit(3);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    std::istringstream lines(report);
    std::string path;
    std::string folder;
    std::getline(lines, path);
    std::getline(lines, folder);
    ASSERT_FALSE(folder.empty());

    {
        std::unique_ptr<SessionJournal> reader = SessionJournal::open(path, ChatHarness::chat, std::nullopt, std::nullopt);
        const JournalReplay replayed = JournalReplay::replayAndFinish(*reader, ChatHarness::chat, std::nullopt, false,
            JournalReplay::Resume::No, branchEnvironment().journalAppliers);
        const std::vector<std::string> before { "u1", "a1", "u2", "a2" };
        EXPECT_EQ(ids(replayed.history), before);
        EXPECT_EQ(ids(replayed.visible), before);
        EXPECT_EQ(ids(replayed.context), before);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace quix
