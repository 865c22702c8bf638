// Forks of a chat from its journal: what a fork keeps, what it leaves to the
// source, its refusals, and the files it leaves behind.

#include "Branching/ParentInformation.h"
#include "Branching/SessionFork.h"
#include "Conversation/EditPreparationIndex.h"
#include "Journal/JournalRecordReader.h"
#include "QuixTestSupport/Matchers.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quix::test {
namespace {

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opens the existing chat "s-1" from its journal.
std::shared_ptr<AgentSession> reopen(SessionHarness& h, const std::filesystem::path& file)
{
    AgentSession::OpenParameters p = h.parameters("s-1");
    p.journalPath = file.string();
    return h.open(std::move(p));
}

// A chat "s-1" with two exchanges; the first reply calls one tool, and a
// custom record stands between its call and its result.
struct ForkFixture {
    SessionHarness h;
    std::shared_ptr<AgentSession> source;

    ForkFixture()
    {
        const std::filesystem::path file = createChat(h);
        {
            JournalAppender appender(file);
            appender.message(message("u1", "user", "first"));
            appender.message(assistantCalling("a1", { "t1" }));
            appender.append(JSON::makeObject({ { "type", JSON("custom") },
                { "customType", JSON("test.note") }, { "data", JSON(JSON::Object {}) } }), "note-1");
            appender.message(toolResult("r1", "t1"));
            appender.message(message("a2", "assistant", "done"));
            appender.message(message("u2", "user", "second"));
            appender.message(message("a3", "assistant", "again"));
            appender.state(stateData());
        }
        source = reopen(h, file);
    }

    JSON fork(const std::string& forkID, std::optional<std::string> at, std::shared_ptr<AgentSession> from = nullptr)
    {
        const std::shared_ptr<const JournalReplayAppliers> appliers = h.journalAppliers;
        return h.on(from ? from : source,
            [&](AgentSession& s) { return SessionFork::fork(s, forkID, at, appliers); });
    }

    std::shared_ptr<AgentSession> openFork(const JSON& description)
    {
        AgentSession::OpenParameters p = h.parameters(*JSON::stringValue(JSON::member(description, "sessionId")));
        p.journalPath = JSON::stringValue(JSON::member(description, "path"));
        return h.open(std::move(p));
    }

    std::vector<std::string> contextIDs(const std::shared_ptr<AgentSession>& session)
    {
        return h.on(session, [](AgentSession& s) { return messageIDs(s.context()); });
    }

    [[nodiscard]] std::filesystem::path sessions() const { return h.folder.path() / "Sessions"; }

    // The records of a journal with the given custom type.
    static int countRecords(const std::filesystem::path& file, std::string_view customType)
    {
        std::ifstream in(file);
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty())
                count += JSON::stringValue(JSON::member(JSON::parse(line), "customType")) == customType ? 1 : 0;
        }
        return count;
    }

    [[nodiscard]] std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(sessions())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".fork-"))
                names.push_back(name);
        }
        return names;
    }
};

TEST(SessionFork, AtAReplyKeepsItsToolResultsAndCustomRecordsBetweenThem)
{
    ForkFixture f;
    const JSON description = f.fork("f-1", "a1");

    EXPECT_EQ(JSON::boolValue(JSON::member(description, "accepted")), true);
    EXPECT_EQ(JSON::stringValue(JSON::member(description, "sessionId")), "f-1");
    EXPECT_EQ(JSON::stringValue(JSON::member(description, "path")), (f.sessions() / "fork_f-1.jsonl").string());
    const JSON& origin = JSON::member(description, "origin");
    EXPECT_EQ(JSON::stringValue(JSON::member(origin, "relationship")), "fork");
    EXPECT_EQ(JSON::stringValue(JSON::member(origin, "parentSessionId")), "s-1");
    EXPECT_EQ(JSON::stringValue(JSON::member(origin, "forkedAtMessageId")), "a1");
    EXPECT_EQ(JSON::stringValue(JSON::member(origin, "cutoffEntryId")), "r1");
    EXPECT_EQ(JSON::stringValue(JSON::member(origin, "contextRevision")),
        EditPreparationIndex::timelineDigest({ "u1", "a1", "r1" }));
    EXPECT_EQ(JSON::member(origin, "omittedIncompleteEntries"), JSON(std::int64_t { 0 }));
    EXPECT_TRUE(JSON::isNull(JSON::member(origin, "parentToolMode")));
    EXPECT_TRUE(JSON::isNull(JSON::member(origin, "cacheSessionId")));

    const std::filesystem::path path = *JSON::stringValue(JSON::member(description, "path"));
    EXPECT_EQ(ForkFixture::countRecords(path, "test.note"), 1);
    auto forked = f.openFork(description);
    EXPECT_THAT(f.contextIDs(forked), testing::ElementsAre("u1", "a1", "r1"));
    EXPECT_EQ(f.h.on(forked, [](AgentSession& s) { return JSON::stringValue(JSON::member(s.parentInfo(), "relationship")); }),
        "fork");
    // The source is untouched.
    EXPECT_THAT(f.contextIDs(f.source), testing::ElementsAre("u1", "a1", "r1", "a2", "u2", "a3"));

    // A fresh opening of the fork's journal comes back to the same state.
    f.h.await(forked->close());
    auto reopened = f.openFork(description);
    EXPECT_THAT(f.contextIDs(reopened), testing::ElementsAre("u1", "a1", "r1"));
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(SessionFork, TheWholeConversationKeepsTheBoundary)
{
    ForkFixture f;
    const JSON description = f.fork("f-1", std::nullopt);
    EXPECT_TRUE(JSON::isNull(JSON::member(JSON::member(description, "origin"), "forkedAtMessageId")));
    auto forked = f.openFork(description);
    EXPECT_EQ(f.contextIDs(forked), f.h.on(f.source, [](AgentSession& s) { return messageIDs(s.boundary()); }));
}

TEST(SessionFork, AWholeForkOfAnIdleChatKeepsEveryCopiedRecordByteForByteAtItsOffset)
{
    ForkFixture f;
    const std::filesystem::path source = journalFile(f.h);
    const std::string before = contents(source);
    const JSON description = f.fork("f-1", std::nullopt);
    const std::string forked = contents(*JSON::stringValue(JSON::member(description, "path")));
    EXPECT_EQ(contents(source), before);
    const std::size_t header = before.find('\n') + 1;
    ASSERT_GT(forked.size(), before.size());
    EXPECT_EQ(forked.substr(header, before.size() - header), before.substr(header));
    EXPECT_EQ(forked.find('\n') + 1, header);
    EXPECT_NE(forked.substr(0, header).find("f-1"), std::string::npos);
    EXPECT_EQ(ForkFixture::countRecords(*JSON::stringValue(JSON::member(description, "path")), "quix-app.fork-origin.v1"), 1);

    // Reopened, the fork is the source's conversation and nothing of its state.
    auto opened = f.openFork(description);
    EXPECT_EQ(f.contextIDs(opened), f.contextIDs(f.source));
    EXPECT_EQ(f.h.on(opened, [](AgentSession& s) { return messageIDs(s.visible()); }),
        f.h.on(f.source, [](AgentSession& s) { return messageIDs(s.visible()); }));
}

TEST(SessionFork, AForkAtAReplyOfAnIdleChatIsACloneCutAfterTheReplysLastToolResult)
{
    ForkFixture f;
    const std::string before = contents(journalFile(f.h));
    const JSON description = f.fork("f-1", "a1");
    const std::string forked = contents(*JSON::stringValue(JSON::member(description, "path")));
    const std::size_t header = before.find('\n') + 1;
    const std::size_t result = before.find(R"("id":"r1")");
    ASSERT_NE(result, std::string::npos);
    const std::size_t cut = before.find('\n', result) + 1;
    EXPECT_EQ(forked.substr(header, cut - header), before.substr(header, cut - header));
    EXPECT_EQ(forked.find(R"("id":"a2")"), std::string::npos);
    EXPECT_THAT(f.contextIDs(f.openFork(description)), testing::ElementsAre("u1", "a1", "r1"));
}

TEST(SessionFork, AWholeForkWhileATurnRunsKeepsTheBoundaryAndCountsWhatItLeftOut)
{
    ForkFixture f;
    SessionHarness::ScriptedRun run = f.h.startScriptedRun(f.source);
    f.h.on(f.source, [](AgentSession& s) { (void)s.recordMessage(message("a4", "assistant", "working"), JSON(JSON::Object {})); });
    const std::vector<std::string> boundary = f.h.on(f.source, [](AgentSession& s) { return messageIDs(s.boundary()); });
    const std::size_t context = f.contextIDs(f.source).size();
    ASSERT_GT(context, boundary.size());
    const JSON description = f.fork("f-1", std::nullopt);
    EXPECT_EQ(JSON::member(JSON::member(description, "origin"), "omittedIncompleteEntries"),
        JSON(static_cast<std::int64_t>(context - boundary.size())));
    f.h.finish(run);
    EXPECT_EQ(f.contextIDs(f.openFork(description)), boundary);
}

TEST(SessionFork, AReplyFollowedByAUserMessageBeforeItsResultsKeepsOnlyTheReply)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    {
        JournalAppender appender(file);
        appender.message(message("u1", "user", "first"));
        appender.message(assistantCalling("a1", { "t1" }));
        appender.message(message("u2", "user", "second"));
        appender.message(toolResult("r1", "t1"));
    }
    auto source = reopen(h, file);
    JournalRecordReader reader = h.on(source, [](AgentSession& s) { return s.journal()->makeReader(); });
    // Records after the header: the marker, u1, a1, u2, r1.
    EXPECT_EQ(h.on(source, [&](AgentSession& s) { return SessionFork::findCut(s, "a1", reader); }), 2u);
}

TEST(SessionFork, AForkOfAForkHoldsExactlyOneForkOrigin)
{
    ForkFixture f;
    const JSON first = f.fork("f-1", std::nullopt);
    auto forked = f.openFork(first);
    const JSON second = f.fork("f-2", "a1", forked);
    const std::filesystem::path path = *JSON::stringValue(JSON::member(second, "path"));
    EXPECT_EQ(ForkFixture::countRecords(path, "quix-app.fork-origin.v1"), 1);
    EXPECT_EQ(ForkFixture::countRecords(path, "quix-app.native.state.v1"), 1);
    EXPECT_EQ(ForkFixture::countRecords(path, "quix-app.cost.v1"), 1);
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(second, "origin"), "parentSessionId")), "f-1");
    auto again = f.openFork(second);
    EXPECT_THAT(f.contextIDs(again), testing::ElementsAre("u1", "a1", "r1"));

    // Whole forks of whole forks too.
    const JSON third = f.fork("f-3", std::nullopt, forked);
    const std::filesystem::path thirdPath = *JSON::stringValue(JSON::member(third, "path"));
    EXPECT_EQ(ForkFixture::countRecords(thirdPath, "quix-app.fork-origin.v1"), 1);
    EXPECT_EQ(JSON::stringValue(JSON::member(f.h.on(f.openFork(third), [](AgentSession& s) { return s.parentInfo(); }),
                  "parentSessionId")),
        "f-1");
}

TEST(SessionFork, Refusals)
{
    struct Case {
        std::string name;
        std::string forkID;
        std::optional<std::string> at;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases {
        { "user message", "f-1", "u1", "fork_target", "Choose one of the assistant's replies to fork from." },
        { "unknown id", "f-1", "nope", "fork_target", "That reply is not in this conversation's journal yet." },
        { "own identity", "s-1", std::nullopt, "session_conflict", "A fork needs a new session identity" },
        { "invalid identity", "..", std::nullopt, "invalid_identity", "Invalid identity" },
    };
    ForkFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)f.fork(c.forkID, c.at); }, ThrowsAgentError(c.code, c.message));
        EXPECT_FALSE(std::filesystem::exists(f.sessions() / ("fork_" + c.forkID + ".jsonl")));
        EXPECT_TRUE(f.leftovers().empty());
    }
}

TEST(SessionFork, AStoppedReplyIsRefused)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    {
        JournalAppender appender(file);
        appender.message(message("u1", "user", "first"));
        ChatMessage stopped = message("a1", "assistant", "partial");
        stopped.replayEligible = false;
        appender.message(stopped);
    }
    auto source = reopen(h, file);
    const auto appliers = h.journalAppliers;
    EXPECT_THAT([&] { (void)h.on(source, [&](AgentSession& s) { return SessionFork::fork(s, "f-1", "a1", appliers); }); },
        ThrowsAgentError("fork_target",
            "That reply was stopped before it finished, so it is not part of the conversation. Fork from an earlier reply."));
}

TEST(SessionFork, AChatWithoutJournalCannotBeForked)
{
    SessionHarness h;
    auto side = h.openWithHistory({ message("u1", "user", "hi") });
    const auto appliers = h.journalAppliers;
    EXPECT_THAT([&] { (void)h.on(side, [&](AgentSession& s) { return SessionFork::fork(s, "f-1", std::nullopt, appliers); }); },
        ThrowsAgentError("session_unavailable", "Save this session before forking its context"));
}

TEST(SessionFork, AnExistingForkJournalIsNeverReplacedAndNothingIsLeftBehind)
{
    ForkFixture f;
    const std::filesystem::path existing = f.sessions() / "fork_f-1.jsonl";
    { std::ofstream(existing) << "keep\n"; }
    EXPECT_THROW((void)f.fork("f-1", "a1"), AgentError);
    std::ifstream in(existing);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep");
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(SessionFork, AReplyWhoseToolsTheRunningTurnStillHoldsIsRefused)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    {
        JournalAppender appender(file);
        appender.message(message("u1", "user", "first"));
    }
    auto source = reopen(h, file);
    const auto appliers = h.journalAppliers;
    SessionHarness::ScriptedRun run = h.startScriptedRun(source);
    // The running turn records a reply whose tool call has no result yet.
    h.on(source, [](AgentSession& s) { (void)s.recordMessage(assistantCalling("a1", { "t1" }), JSON(JSON::Object {})); });
    std::optional<AgentError> refusal;
    try {
        (void)h.on(source, [&](AgentSession& s) { return SessionFork::fork(s, "f-1", std::string("a1"), appliers); });
    } catch (const AgentError& error) {
        refusal = error;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, "fork_tools_running");
    EXPECT_EQ(refusal->message, "That reply's tools are still running. Fork from it once they finish.");
    h.finish(run);
}

TEST(SessionFork, AReplyWithUnansweredToolCallsForksWhenNoTurnRuns)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    JournalAppender appender(file);
    appender.message(message("u1", "user", "first"));
    appender.message(assistantCalling("a1", { "t1" }));
    JournalRecordReader reader = appender.journal().makeReader();
    auto idle = h.openWithHistory({});
    // Records after the header: the marker, u1, a1.
    EXPECT_EQ(h.on(idle, [&](AgentSession& s) { return SessionFork::findCut(s, "a1", reader); }), 2u);
}

// Sets a file's modification time `seconds` into the past.
void age(const std::filesystem::path& file, long seconds)
{
    const struct timespec old { ::time(nullptr) - seconds, 0 };
    const struct timespec times[2] { old, old };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(SessionFork, AProcessKilledBeforePublicationLeavesNoForkAndTheNextForkSweepsItsLeftover)
{
    ForkFixture f;
    const std::shared_ptr<const JournalReplayAppliers> appliers = f.h.journalAppliers;
    AgentSession& source = *f.source;
    // The child writes the whole temporary journal and dies where the move to
    // the final name would come; nothing of it runs its destructors.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            (void)SessionFork::fork(source, "f-1", std::string("a1"), appliers, [] { ::kill(::getpid(), SIGKILL); });
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_FALSE(std::filesystem::exists(f.sessions() / "fork_f-1.jsonl"));
    const std::vector<std::string> left = f.leftovers();
    ASSERT_EQ(left.size(), 2u); // the journal and its lock
    // The source chat is whole and reopens.
    f.h.await(f.source->close());
    const std::filesystem::path file = journalFile(f.h);
    f.source = reopen(f.h, file);
    EXPECT_THAT(f.contextIDs(f.source), testing::ElementsAre("u1", "a1", "r1", "a2", "u2", "a3"));

    // A young leftover stays; once it is an hour old, the next fork removes it.
    (void)f.fork("f-2", std::nullopt);
    EXPECT_EQ(f.leftovers().size(), 2u);
    for (const std::string& name : left)
        age(f.sessions() / name, 2 * 3600);
    const JSON description = f.fork("f-1", "a1");
    EXPECT_TRUE(f.leftovers().empty());
    EXPECT_THAT(f.contextIDs(f.openFork(description)), testing::ElementsAre("u1", "a1", "r1"));
}

TEST(SessionFork, AnOldLeftoverWhoseLockIsHeldStays)
{
    ForkFixture f;
    const std::filesystem::path leftover = f.sessions() / ".fork-held.jsonl";
    { std::ofstream(leftover) << "partial"; }
    const std::filesystem::path lock = f.sessions() / ".fork-held.jsonl.lock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // A lock of another open file description, as another writer holds it.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    age(leftover, 2 * 3600);
    age(lock, 2 * 3600);
    (void)f.fork("f-1", std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(leftover));
    ::close(held);
}

} // namespace
} // namespace quix::test
