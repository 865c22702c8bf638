#include "Journal/PartialReplyLog.h"

#include "Conversation/ChatMessage.h"
#include "Journal/SessionJournal.h"
#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quix {
namespace {

using test::binding;
using test::ThrowsAgentError;
using Sync = SessionJournal::Sync;
using Header = PartialReplyLog::Header;

ResponsePartEvent part(std::int64_t ordinal, std::int64_t outputIndex, std::string update, std::string text,
    std::optional<std::string> callID = std::nullopt, std::string kind = "toolArguments")
{
    ResponsePartEvent event;
    event.attemptID = "a1";
    event.ordinal = ordinal;
    event.itemID = "output-" + std::to_string(outputIndex);
    event.outputIndex = outputIndex;
    event.kind = std::move(kind);
    event.update = std::move(update);
    event.text = std::move(text);
    event.callID = std::move(callID);
    event.evidence = "observed";
    return event;
}

JSON message(const std::string& text)
{
    return JSON::makeObject({
        { "type", "message" },
        { "message", JSON::makeObject({ { "role", "user" }, { "content", JSON::Array { JSON(text) } } }) },
    });
}

class PartialReplyLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        journal = SessionJournal::create(journalPath(), "s1", dir.path(), binding("A"));
        journal->append(message("hello"), "u1", Sync::Yes);
    }

    std::filesystem::path journalPath() const { return dir.path() / "a.jsonl"; }
    std::filesystem::path sidePath() const { return dir.path() / "a.jsonl.stream"; }

    // A header anchored to the journal's last line, as the session builds it.
    Header header(const std::string& reply = "r1") const
    {
        return Header { reply, { journal->lastAppend()->offset, journal->lastAppend()->length, *journal->tail() },
            "u1", "root-1", std::nullopt, "a1" };
    }

    std::vector<std::string> sideLines() const { return test::splitLines(test::readFile(sidePath())); }

    test::TempDir dir;
    std::unique_ptr<SessionJournal> journal;
};

TEST_F(PartialReplyLogTest, TenDeltasMakeOneBatch)
{
    PartialReplyLog log;
    std::string all;
    for (int i = 0; i < 10; ++i) {
        std::string chunk = "chunk " + std::to_string(i) + " ";
        all += chunk;
        EXPECT_FALSE(log.add(PartialReplyLog::Text { chunk }));
    }
    log.flush(journalPath(), header());

    const auto lines = sideLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Header::decode(JSON::parse(lines[0])), header());
    EXPECT_EQ(lines[0],
        R"({"after":{"id":"u1","length":)" + std::to_string(journal->lastAppend()->length) + R"(,"offset":)"
            + std::to_string(journal->lastAppend()->offset)
            + R"(},"attemptID":"a1","reply":"r1","taskRootID":"root-1","turn":"u1"})");
    JSON time = JSON::parse(lines[1]);
    ASSERT_EQ(JSON::objectMembers(time).size(), 1u);
    EXPECT_TRUE(JSON::member(time, "at").numberIfAny());
    EXPECT_EQ(lines[2], JSON::encodedData(JSON::makeObject({ { "t", all } })));
    EXPECT_EQ(log.writes(), 1);
    EXPECT_FALSE(log.hasPending());
    EXPECT_EQ(std::filesystem::status(sidePath()).permissions(), std::filesystem::perms(0600));

    // The next batch of the same reply has no header.
    log.add(PartialReplyLog::Thinking { "hmm" });
    log.flush(journalPath(), std::nullopt);
    const auto more = sideLines();
    ASSERT_EQ(more.size(), 5u);
    EXPECT_EQ(more[4], R"({"k":"hmm"})");
}

TEST_F(PartialReplyLogTest, AWriteIsDueAt16KiB)
{
    struct Case {
        const char* name;
        std::vector<PartialReplyLog::Entry> entries;
        std::int64_t pendingBytes;
        bool due;
    };
    const Case cases[] = {
        { "16,383 bytes of text", { PartialReplyLog::Text { std::string(16'383, 'x') } }, 16'383, false },
        { "16,384 bytes of text", { PartialReplyLog::Text { std::string(16'383, 'x') }, PartialReplyLog::Text { "y" } },
            16'384, true },
        { "one part of 16,200 bytes", { part(1, 0, "append", std::string(16'200, 'x'), std::nullopt, "text") }, 16'456,
            true },
        { "a call id counts once per key",
            { part(1, 0, "begin", "", "call-12345"), part(2, 0, "append", "", "call-12345") }, 256 + 10 + 256, false },
        { "thinking", { PartialReplyLog::Thinking { "abc" }, PartialReplyLog::Thinking { "de" } }, 5, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PartialReplyLog log;
        bool due = false;
        for (const auto& entry : c.entries)
            due = log.add(entry);
        EXPECT_EQ(due, c.due);
        EXPECT_EQ(log.pendingBytes(), c.pendingBytes);
    }
}

TEST_F(PartialReplyLogTest, APartLineHoldsTheEventsOwnEncoding)
{
    // Every member set, none of the optional ones, text that needs escaping
    // or is not valid UTF-8, numbers of every kind.
    ResponsePartEvent full = part(7, 2, "append", "line\n\"quoted\" caf\u00e9 \u2713 \x01", "call-9");
    full.partIndex = 0;
    full.providerSequence = 123456789;
    full.name = "read";
    full.observedAt = 1234.5678;
    full.sessionOrdinal = 42;
    full.reconcilesPartKey = "a1:2:toolArguments:0";
    full.evidence = "canonical";
    ResponsePartEvent bare;
    bare.attemptID = "a2";
    bare.itemID = "unknown";
    bare.kind = "status";
    bare.update = "end";
    bare.evidence = "local";
    ResponsePartEvent broken = part(-3, 0, "replace", std::string("bad \xC3\x28 and \xE2\x9C"), std::nullopt, "text");
    broken.observedAt = 0.1;
    ResponsePartEvent whole = part(4, 1, "begin", "", std::nullopt, "thinking");
    whole.observedAt = 1.0e21;
    const std::vector<ResponsePartEvent> events { full, bare, broken, whole, full };

    PartialReplyLog log;
    for (const ResponsePartEvent& event : events)
        log.add(event);
    log.flush(journalPath(), header());

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < events.size(); ++i) {
        JSON value = events[i].jsonValue();
        // The second part of a key names no call.
        if (i == 4)
            value.objectIfAny()->erase("callID");
        expected.push_back("{\"p\":" + JSON::encodedText(value) + "}");
    }
    std::vector<std::string> lines = sideLines();
    ASSERT_EQ(lines.size(), 2 + events.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
}

TEST_F(PartialReplyLogTest, WritesACallIDOncePerKeyAndReply)
{
    PartialReplyLog log;
    log.add(part(1, 0, "begin", "{", "call-1"));
    log.add(part(2, 1, "begin", "x", std::nullopt, "text"));
    log.flush(journalPath(), header());
    log.add(part(3, 0, "append", "}", "call-1"));
    log.flush(journalPath(), std::nullopt);
    log.add(part(1, 0, "begin", "{", "call-1"));
    log.flush(journalPath(), header("r2"));

    std::vector<JSON> parts;
    for (const auto& line : sideLines()) {
        JSON value = JSON::parse(line);
        if (JSON::objectMembers(value).contains("p")) {
            EXPECT_TRUE(line.starts_with(R"({"p":{)"));
            parts.push_back(JSON::member(value, "p"));
        }
    }
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(JSON::member(parts[0], "callID"), JSON("call-1"));
    EXPECT_EQ(JSON::member(parts[1], "callID"), JSON(nullptr));
    EXPECT_EQ(JSON::member(parts[2], "callID"), JSON(nullptr));
    EXPECT_EQ(JSON::member(parts[3], "callID"), JSON("call-1")) << "a new reply names its calls again";
}

TEST_F(PartialReplyLogTest, RestoresTheReplyWithItsCallIDs)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "Hel" });
    log.add(PartialReplyLog::Thinking { "think" });
    log.add(part(1, 0, "begin", "{\"a\"", "call-1"));
    log.add(part(2, 1, "append", "lo", std::nullopt, "text"));
    log.flush(journalPath(), header());
    log.add(PartialReplyLog::Text { "lo" });
    // The same call continues after another part: a new segment without a written call id.
    log.add(part(3, 0, "append", ":1}", "call-1"));
    log.flush(journalPath(), std::nullopt);

    auto restored = PartialReplyLog::restore(journalPath(), journal->bytes()).reply;
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->header, header());
    EXPECT_EQ(restored->text, "Hello");
    EXPECT_EQ(restored->thinking, "think");
    ASSERT_TRUE(restored->lastTime);
    const auto& segments = restored->timeline.segments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].part.callID, "call-1");
    EXPECT_EQ(segments[2].part.callID, "call-1");
    EXPECT_EQ(segments[2].text, ":1}");
    EXPECT_EQ(segments[2].state, "streaming");

    ChatMessage reply = PartialReplyLog::interruptedReplyMessage(*restored);
    EXPECT_EQ(reply.id, "r1");
    EXPECT_EQ(reply.role, "assistant");
    ASSERT_EQ(reply.content.size(), 2u);
    EXPECT_EQ(reply.content[0], textContentPart("Hello"));
    EXPECT_EQ(reply.content[1], JSON::makeObject({ { "type", "thinking" }, { "thinking", "think" } }));
    EXPECT_EQ(reply.stopReason, "interrupted");
    ASSERT_TRUE(reply.responseTimeline);
    EXPECT_EQ(reply.responseTimeline->terminal, "interrupted");
    const auto& ended = reply.responseTimeline->segments();
    EXPECT_EQ(ended[0].state, "continued");
    EXPECT_EQ(ended[2].state, "interrupted");
    EXPECT_EQ(ended[2].revision, segments[2].revision + 1);
    EXPECT_FALSE(reply.kind);
    EXPECT_FALSE(reply.timestamp);
}

TEST_F(PartialReplyLogTest, RestoresOnlyTheLastReplyAndStopsAtDamage)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "first" });
    log.flush(journalPath(), header("r1"));
    log.add(PartialReplyLog::Text { "second" });
    log.flush(journalPath(), header("r2"));
    log.add(PartialReplyLog::Text { " reply" });
    log.flush(journalPath(), std::nullopt);

    auto restored = PartialReplyLog::restore(journalPath(), journal->bytes()).reply;
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->header.reply, "r2");
    EXPECT_EQ(restored->text, "second reply");

    // A crash in the middle of a line: that line and nothing after it counts.
    test::appendFile(sidePath(), "{\"t\":\" lost");
    EXPECT_EQ(PartialReplyLog::restore(journalPath(), journal->bytes()).reply->text, "second reply");
    test::appendFile(sidePath(), "\n{\"t\":\" after damage\"}\n");
    EXPECT_EQ(PartialReplyLog::restore(journalPath(), journal->bytes()).reply->text, "second reply");
}

TEST_F(PartialReplyLogTest, RestoresNothingThatDoesNotFitTheJournal)
{
    const Header good = header();
    struct Case {
        const char* name;
        std::string side;
        bool replyJournaled;
    };
    auto file = [](const Header& h, const std::string& body) { return JSON::encodedData(h.jsonValue()) + "\n" + body; };
    Header otherID = good;
    otherID.after.id = "m-other";
    Header shifted = good;
    shifted.after.offset -= 1;
    Header empty = good;
    empty.after.length = 0;
    Header beyond = good;
    beyond.after.offset = journal->bytes();
    Header tooLong = good;
    tooLong.after.length = static_cast<std::int64_t>(journal->bytes() - good.after.offset);
    Header badReply = good;
    badReply.reply = "a/b";
    const Case cases[] = {
        { "matching", file(good, "{\"t\":\"x\"}\n"), false },
        { "no header", "{\"at\":1}\n{\"t\":\"x\"}\n", false },
        { "reply id not an identity", file(badReply, "{\"t\":\"x\"}\n"), false },
        { "only empty content", file(good, "{\"at\":1}\n{\"t\":\"\"}\n"), false },
        { "anchor names another record", file(otherID, "{\"t\":\"x\"}\n"), false },
        { "anchor moved by a byte", file(shifted, "{\"t\":\"x\"}\n"), false },
        { "anchor of length 0", file(empty, "{\"t\":\"x\"}\n"), false },
        { "anchor at the journal's end", file(beyond, "{\"t\":\"x\"}\n"), false },
        { "anchor line without its newline", file(tooLong, "{\"t\":\"x\"}\n"), false },
        { "header that does not decode", "{\"reply\":\"r1\",\"after\":{\"id\":\"u1\"}}\n{\"t\":\"x\"}\n", false },
        { "reply already journaled", file(good, "{\"t\":\"x\"}\n"), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(sidePath(), c.side);
        if (c.replyJournaled)
            journal->append(message("reply"), "r1", Sync::Yes);
        auto restored = PartialReplyLog::restore(journalPath(), journal->bytes()).reply;
        EXPECT_EQ(restored.has_value(), std::string(c.name) == "matching");
    }
}

// Part ordinals number the events of one attempt: a repeated or negative one
// means the side file is damaged, and its reply is never restored half valid.
TEST_F(PartialReplyLogTest, PartOrdinalsMustBeDistinctAndNotNegative)
{
    auto partLine = [](const ResponsePartEvent& event) { return "{\"p\":" + JSON::encodedData(event.jsonValue()) + "}\n"; };
    ResponsePartEvent negativeSession = part(2, 1, "begin", "y");
    negativeSession.sessionOrdinal = -1;
    ResponsePartEvent otherAttempt = part(1, 1, "begin", "y");
    otherAttempt.attemptID = "a2";
    struct Case {
        const char* name;
        std::string parts;
        bool damaged;
    };
    const Case cases[] = {
        { "distinct ordinals", partLine(part(1, 0, "begin", "x")) + partLine(part(2, 0, "append", "y")), false },
        { "the same ordinal in another attempt", partLine(part(1, 0, "begin", "x")) + partLine(otherAttempt), false },
        { "a repeated ordinal opening two segments", partLine(part(1, 0, "begin", "x")) + partLine(part(1, 1, "begin", "y")),
            true },
        { "a repeated ordinal folded into one segment",
            partLine(part(1, 0, "begin", "x")) + partLine(part(1, 0, "append", "y")), true },
        { "a negative ordinal", partLine(part(-1, 0, "begin", "x")), true },
        { "a negative session ordinal", partLine(part(1, 0, "begin", "x")) + partLine(negativeSession), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(sidePath(), JSON::encodedData(header().jsonValue()) + "\n{\"at\":1}\n{\"t\":\"text\"}\n" + c.parts);
        const PartialReplyLog::Restoration restoration = PartialReplyLog::restore(journalPath(), journal->bytes());
        EXPECT_EQ(restoration.damaged, c.damaged);
        EXPECT_EQ(restoration.reply.has_value(), !c.damaged);
        if (restoration.reply) {
            EXPECT_TRUE(restoration.reply->timeline.isValid());
        }
    }

    // Only the last reply of a file counts, its damage included.
    test::writeFile(sidePath(),
        JSON::encodedData(header("r0").jsonValue()) + "\n" + partLine(part(1, 0, "begin", "x")) + partLine(part(1, 1, "begin", "y"))
            + JSON::encodedData(header("r1").jsonValue()) + "\n" + partLine(part(1, 0, "begin", "z")));
    const PartialReplyLog::Restoration later = PartialReplyLog::restore(journalPath(), journal->bytes());
    EXPECT_FALSE(later.damaged);
    ASSERT_TRUE(later.reply);
    EXPECT_EQ(later.reply->header.reply, "r1");
}

TEST_F(PartialReplyLogTest, AnchorLineRewrittenBySlimmingRestoresNothing)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "x" });
    log.flush(journalPath(), header());
    // Same length, other bytes: the anchor's record is no longer there.
    std::string bytes = test::readFile(journalPath());
    const std::string from = "\"id\":\"u1\"";
    bytes.replace(bytes.rfind(from), from.size(), "\"id\":\"u2\"");
    test::writeFile(journalPath(), bytes);
    EXPECT_FALSE(PartialReplyLog::restore(journalPath(), bytes.size()).reply);
}

TEST_F(PartialReplyLogTest, RestoreThrowsWhenTheSideFileCannotBeRead)
{
    std::filesystem::create_directory(sidePath());
    EXPECT_THAT([&] { (void)PartialReplyLog::restore(journalPath(), journal->bytes()); },
        ThrowsAgentError("not_regular_file", "Only regular files can be read"));
}

TEST_F(PartialReplyLogTest, DiscardDeletesOrEmptiesTheFile)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "x" });
    log.flush(journalPath(), header());
    log.add(PartialReplyLog::Text { "pending" });
    log.discard();
    EXPECT_FALSE(std::filesystem::exists(sidePath()));
    EXPECT_FALSE(log.currentPath());
    EXPECT_FALSE(log.reply());
    EXPECT_FALSE(log.hasPending());

    // Already gone: nothing to do, no error.
    log.add(PartialReplyLog::Text { "x" });
    log.flush(journalPath(), header());
    std::filesystem::remove(sidePath());
    EXPECT_NO_THROW(log.discard());
}

TEST_F(PartialReplyLogTest, DiscardReportsAFileThatCannotGo)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "x" });
    log.flush(journalPath(), header());
    log.fail();
    // A folder in its place can be neither unlinked nor truncated.
    std::filesystem::remove(sidePath());
    std::filesystem::create_directory(sidePath());
    std::filesystem::create_directory(sidePath() / "inside");
    EXPECT_THAT([&] { log.discard(); },
        ThrowsAgentError("session_write", "Could not discard the incomplete response's recovery log."));
    EXPECT_EQ(log.currentPath(), sidePath());
}

TEST_F(PartialReplyLogTest, KeepUnrestoredMovesTheFileAside)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "x" });
    log.flush(journalPath(), header());
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(log.keepUnrestored());
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();

    EXPECT_FALSE(std::filesystem::exists(sidePath()));
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("a.jsonl.stream-unrestored-"))
            aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    const std::string digits = aside[0].substr(std::string("a.jsonl.stream-unrestored-").size());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    const long long milliseconds = std::stoll(digits);
    EXPECT_GE(milliseconds, before);
    EXPECT_LE(milliseconds, after);
    EXPECT_FALSE(log.currentPath());
    EXPECT_FALSE(log.reply());
}

TEST_F(PartialReplyLogTest, AFailedOpenTurnsTheLogOff)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "x" });
    log.flush(dir.path() / "missing" / "b.jsonl", header());
    EXPECT_TRUE(log.isFailed());
    EXPECT_FALSE(log.hasPending());
    EXPECT_FALSE(log.add(PartialReplyLog::Text { std::string(20'000, 'x') }));
    EXPECT_FALSE(log.hasPending());
    log.flush(journalPath(), header());
    EXPECT_FALSE(std::filesystem::exists(sidePath()));
}

TEST_F(PartialReplyLogTest, EntriesWithoutAReplyAreDropped)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "x" });
    log.flush(journalPath(), std::nullopt);
    EXPECT_FALSE(log.hasPending());
    EXPECT_EQ(log.writes(), 0);
    EXPECT_EQ(test::readFile(sidePath()), "");
}

TEST_F(PartialReplyLogTest, TheSideFileFollowsAMovedJournal)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "one" });
    log.flush(journalPath(), header());
    const auto moved = dir.path() / "b.jsonl";
    log.add(PartialReplyLog::Text { "two" });
    log.flush(moved, std::nullopt);

    EXPECT_FALSE(std::filesystem::exists(sidePath()));
    const auto lines = test::splitLines(test::readFile(dir.path() / "b.jsonl.stream"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], R"({"t":"two"})");
    EXPECT_EQ(log.currentPath(), dir.path() / "b.jsonl.stream");
}

TEST_F(PartialReplyLogTest, CopyShiftsEveryAnchor)
{
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "first" });
    log.flush(journalPath(), header("r1"));
    log.add(part(1, 0, "begin", "{", "call-1"));
    log.flush(journalPath(), header("r2"));
    const auto source = sideLines();
    const auto destination = dir.path() / "copy" / "c.jsonl";
    std::filesystem::create_directory(destination.parent_path());

    PartialReplyLog::copy(journalPath(), destination, 512);
    const auto copied = test::splitLines(test::readFile(dir.path() / "copy" / "c.jsonl.stream"));
    ASSERT_EQ(copied.size(), source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        SCOPED_TRACE(i);
        JSON value = JSON::parse(source[i]);
        if (JSON::isNull(JSON::member(value, "reply"))) {
            EXPECT_EQ(copied[i], source[i]);
            continue;
        }
        Header moved = Header::decode(value);
        moved.after.offset += 512;
        EXPECT_EQ(Header::decode(JSON::parse(copied[i])), moved);
    }
    EXPECT_EQ(std::filesystem::status(dir.path() / "copy" / "c.jsonl.stream").permissions(),
        std::filesystem::perms(0600));

    // A shift below the start of the file ends the copy before that header.
    PartialReplyLog::copy(journalPath(), destination, -static_cast<std::int64_t>(header().after.offset) - 1);
    EXPECT_EQ(test::readFile(dir.path() / "copy" / "c.jsonl.stream"), "");
}

TEST_F(PartialReplyLogTest, CopyWithoutASideFileDoesNothing)
{
    const auto destination = dir.path() / "c.jsonl";
    PartialReplyLog::copy(journalPath(), destination, 10);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.jsonl.stream"));

    test::writeFile(sidePath(), "{\"t\":\"x\"}\n");
    EXPECT_THAT([&] { PartialReplyLog::copy(journalPath(), dir.path() / "missing" / "c.jsonl", 10); },
        ThrowsAgentError("session_write", "Cannot write the recovered copy's unfinished reply"));
}

// The host dies in the middle of a reply: a child process streams a reply into
// the side file and is killed without warning. Reopening the chat finds the
// newest reply with every batch the child had written.
TEST(PartialReplyLogCrash, RestoresTheReplyOfAKilledHost)
{
    test::TempDir dir;
    const auto path = dir.path() / "Sessions" / "s1.jsonl";
    int acknowledgements[2];
    ASSERT_EQ(::pipe(acknowledgements), 0);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(acknowledgements[0]);
        try {
            auto journal = SessionJournal::create(path, "s1", dir.path(), binding("A"));
            journal->append(message("question"), "u1", Sync::Yes);
            const PartialReplyLog::Anchor anchor { journal->lastAppend()->offset, journal->lastAppend()->length, "u1" };
            PartialReplyLog log;
            log.add(PartialReplyLog::Text { "an earlier reply" });
            log.flush(path, Header { "r0", anchor, "u1", std::nullopt, std::nullopt, std::nullopt });
            for (int i = 0;; ++i) {
                log.add(PartialReplyLog::Text { "chunk " + std::to_string(i) + ";" });
                log.add(part(i, 0, i == 0 ? "begin" : "append", "x", "call-1"));
                log.flush(path, i == 0 ? std::optional(Header { "r1", anchor, "u1", std::nullopt, std::nullopt, "a1" })
                                       : std::nullopt);
                if (log.isFailed() || ::write(acknowledgements[1], &i, sizeof i) != sizeof i)
                    ::_exit(3);
            }
        } catch (...) {
            ::_exit(4);
        }
    }
    ::close(acknowledgements[1]);
    int acknowledged = -1;
    for (int value = 0; acknowledged < 200 && ::read(acknowledgements[0], &value, sizeof value) == sizeof value;)
        acknowledged = value;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(acknowledgements[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    ASSERT_EQ(acknowledged, 200);

    // The dead writer's lock is gone with it; the chat opens and finds its reply.
    auto journal = SessionJournal::open(path, "s1", binding("A"));
    auto restored = PartialReplyLog::restore(path, journal->bytes()).reply;
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->header.reply, "r1");
    std::string expected;
    for (int i = 0; i <= acknowledged; ++i)
        expected += "chunk " + std::to_string(i) + ";";
    EXPECT_TRUE(restored->text.starts_with(expected)) << restored->text.substr(0, 200);
    ASSERT_EQ(restored->timeline.segments().size(), 1u);
    EXPECT_GE(restored->timeline.segments()[0].text.size(), static_cast<std::size_t>(acknowledged + 1));
    EXPECT_EQ(restored->timeline.segments()[0].part.callID, "call-1");

    ChatMessage reply = PartialReplyLog::interruptedReplyMessage(*restored);
    EXPECT_EQ(reply.id, "r1");
    EXPECT_EQ(reply.text(), restored->text);
    EXPECT_EQ(reply.responseTimeline->segments()[0].state, "interrupted");
}

TEST(PartialReplyLogHeader, ReadsBackWhatItWrites)
{
    struct Case { const char* name; Header header; const char* stored; };
    const Case cases[] = {
        {"no optional members", Header { "r", { 0, 0, "" }, std::nullopt, std::nullopt, std::nullopt, std::nullopt },
            R"({"after":{"id":"","length":0,"offset":0},"reply":"r"})"},
        {"every member", Header { "r", { 12'345, 678, "id-9" }, "t", "root", "exec", "att" },
            R"({"after":{"id":"id-9","length":678,"offset":12345},"attemptID":"att","reply":"r","taskExecutionID":"exec",)"
            R"("taskRootID":"root","turn":"t"})"},
        {"largest offset a double holds exactly", Header { "r", { 1ull << 53, -5, "x" }, "", std::nullopt, std::nullopt, std::nullopt },
            R"({"after":{"id":"x","length":-5,"offset":9007199254740992},"reply":"r","turn":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedData(c.header.jsonValue()), c.stored);
        EXPECT_EQ(Header::decode(JSON::parse(c.stored)), c.header);
    }
    // Null optional members and unknown members read as absent.
    EXPECT_EQ(Header::decode(JSON::parse(R"({"after":{"id":"x","length":1,"offset":2},"reply":"r","turn":null,"other":1})")),
        (Header { "r", { 2, 1, "x" }, std::nullopt, std::nullopt, std::nullopt, std::nullopt }));
}

TEST(PartialReplyLogHeader, RefusesEachBadMemberWithItsOwnText)
{
    struct Case { const char* name; const char* stored; const char* message; };
    const Case cases[] = {
        {"not an object", R"([])", "Invalid partial reply header"},
        {"no reply", R"({"after":{"id":"x","length":1,"offset":2}})", "Invalid partial reply header: reply"},
        {"reply a number", R"({"after":{"id":"x","length":1,"offset":2},"reply":1})", "Invalid partial reply header: reply"},
        {"no anchor", R"({"reply":"r"})", "Invalid partial reply header: after"},
        {"null anchor", R"({"after":null,"reply":"r"})", "Invalid partial reply header: after"},
        {"anchor a text", R"({"after":"x","reply":"r"})", "Invalid partial reply anchor"},
        {"no offset", R"({"after":{"id":"x","length":1},"reply":"r"})", "Invalid partial reply anchor: offset"},
        {"negative offset", R"({"after":{"id":"x","length":1,"offset":-1},"reply":"r"})", "Invalid partial reply anchor: offset"},
        {"fractional offset", R"({"after":{"id":"x","length":1,"offset":1.5},"reply":"r"})", "Invalid partial reply anchor: offset"},
        {"offset of 2^63", R"({"after":{"id":"x","length":1,"offset":9223372036854775808},"reply":"r"})",
            "Invalid partial reply anchor: offset"},
        {"no length", R"({"after":{"id":"x","offset":2},"reply":"r"})", "Invalid partial reply anchor: length"},
        {"length a text", R"({"after":{"id":"x","length":"1","offset":2},"reply":"r"})", "Invalid partial reply anchor: length"},
        {"id a number", R"({"after":{"id":1,"length":1,"offset":2},"reply":"r"})", "Invalid partial reply anchor: id"},
        {"turn a flag", R"({"after":{"id":"x","length":1,"offset":2},"reply":"r","turn":true})", "Invalid partial reply header: turn"},
        {"task root a number", R"({"after":{"id":"x","length":1,"offset":2},"reply":"r","taskRootID":1})",
            "Invalid partial reply header: taskRootID"},
        {"task execution a list", R"({"after":{"id":"x","length":1,"offset":2},"reply":"r","taskExecutionID":[]})",
            "Invalid partial reply header: taskExecutionID"},
        {"attempt an object", R"({"after":{"id":"x","length":1,"offset":2},"reply":"r","attemptID":{}})",
            "Invalid partial reply header: attemptID"},
        // The anchor is read before the reply.
        {"no anchor and no reply", R"({})", "Invalid partial reply header: after"},
        {"no offset and no reply", R"({"after":{}})", "Invalid partial reply anchor: offset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON value = JSON::parse(c.stored);
        EXPECT_THAT([&] { (void)Header::decode(value); }, ThrowsAgentError("invalid_record", c.message));
    }
}

} // namespace
} // namespace quix
