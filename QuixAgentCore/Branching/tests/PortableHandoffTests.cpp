// The portable text of a journal: native chats, foreign histories with
// branches and compactions, the limits and the refusals.

#include "Branching/ParentInformation.h"
#include "Branching/PortableHandoff.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/SessionHarness.h"
#include "Values/Digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quix::test {
namespace {

std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

JSON header()
{
    return JSON::makeObject({ { "type", JSON("session") }, { "id", JSON("foreign-1") } });
}

JSON messageRecord(std::string id, JSON parent, std::string role, std::string text)
{
    return JSON::makeObject({
        { "type", JSON("message") },
        { "id", JSON(std::move(id)) },
        { "parentId", std::move(parent) },
        { "message", JSON::makeObject({ { "role", JSON(std::move(role)) },
                         { "content", JSON::makeArray({ textContentPart(std::move(text)) }) } }) },
    });
}

// A foreign history of these records after the header.
std::filesystem::path foreignFile(const TempDir& folder, const std::vector<JSON>& records, std::string tail = "")
{
    const std::filesystem::path file = folder.path() / "foreign.jsonl";
    std::ofstream out(file, std::ios::binary);
    out << JSON::encodedData(header()) << "\n";
    for (const JSON& record : records)
        out << JSON::encodedData(record) << "\n";
    out << tail;
    return file;
}

JSON preview(const std::filesystem::path& file, std::uint64_t byteLimit = PortableHandoff::foreignByteLimit)
{
    return PortableHandoff::preview(file, sessionJournalAppliers(), byteLimit);
}

std::string text(const JSON& reply)
{
    return JSON::stringValue(JSON::member(reply, "text")).value_or("<none>");
}

TEST(PortableHandoff, ANativeChatGivesItsContextWithTheNativeNotice)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    {
        JournalAppender appender(file);
        appender.message(message("u1", "user", "first"));
        appender.message(message("a1", "assistant", "done"));
    }
    const JSON reply = preview(file);
    EXPECT_EQ(text(reply), "[user]\nfirst\n\n[assistant]\ndone");
    EXPECT_EQ(JSON::member(reply, "draft"), JSON::member(reply, "text"));
    EXPECT_EQ(JSON::boolValue(JSON::member(reply, "truncated")), false);
    EXPECT_EQ(JSON::boolValue(JSON::member(reply, "nativeReplay")), false);
    EXPECT_EQ(JSON::boolValue(JSON::member(reply, "damaged")), false);
    EXPECT_EQ(JSON::stringValue(JSON::member(reply, "sessionId")), "s-1");
    EXPECT_EQ(JSON::stringValue(JSON::member(reply, "notice")), PortableHandoff::nativeNotice);
    const std::string digest = sha256Hex(readAll(file));
    EXPECT_EQ(JSON::stringValue(JSON::member(reply, "sha256")), digest);
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(reply, "provenance"), "sourceSHA256")), digest);
    EXPECT_EQ(JSON::boolValue(JSON::member(JSON::member(reply, "provenance"), "portable")), true);
}

TEST(PortableHandoff, FortyFiveMessagesGiveTheLastForty)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    {
        JournalAppender appender(file);
        for (int index = 0; index < 45; ++index)
            appender.message(message("m" + std::to_string(index), index % 2 ? "assistant" : "user", std::to_string(index)));
    }
    const JSON reply = preview(file);
    EXPECT_EQ(JSON::boolValue(JSON::member(reply, "truncated")), true);
    EXPECT_TRUE(text(reply).starts_with("[assistant]\n5\n\n"));
    EXPECT_TRUE(text(reply).ends_with("[user]\n44"));
}

TEST(PortableHandoff, TextIsCutToItsByteLimitWithoutAHalfCharacter)
{
    // "[user]\n" is 7 bytes; the two bytes of "é" straddle the limit.
    const std::string body = std::string(PortableHandoff::textByteLimit - 8, 'a') + "\xC3\xA9" + std::string(5000, 'b');
    const PortableHandoff::Rendered rendered = PortableHandoff::render({ { "user", body } });
    EXPECT_EQ(rendered.text, "[user]\n" + std::string(PortableHandoff::textByteLimit - 8, 'a'));
    EXPECT_TRUE(rendered.truncated);
    EXPECT_FALSE(PortableHandoff::render({ { "user", "short" } }).truncated);
}

TEST(PortableHandoff, AForeignHistoryPreviewsTheBranchOfItsLastRecord)
{
    TempDir folder;
    const std::filesystem::path file = foreignFile(folder, {
        messageRecord("r1", JSON(), "user", "root"),
        messageRecord("r2", JSON("r1"), "assistant", "long branch"),
        messageRecord("r4", JSON("r2"), "user", "longer still"),
        messageRecord("r3", JSON("r1"), "assistant", "side"),
    });
    const JSON reply = preview(file);
    EXPECT_EQ(text(reply), "[user]\nroot\n\n[assistant]\nside");
    EXPECT_EQ(JSON::stringValue(JSON::member(reply, "notice")), PortableHandoff::foreignNotice);
    EXPECT_EQ(JSON::stringValue(JSON::member(reply, "sessionId")), "foreign-1");
}

TEST(PortableHandoff, ACompactionWithAnUnknownFirstKeptEntryStartsTheText)
{
    TempDir folder;
    const std::filesystem::path file = foreignFile(folder, {
        messageRecord("r1", JSON(), "user", "old"),
        JSON::makeObject({ { "type", JSON("compaction") }, { "id", JSON("c1") }, { "parentId", JSON("r1") },
            { "summary", JSON("what happened") }, { "firstKeptEntryId", JSON("nowhere") } }),
        messageRecord("r2", JSON("c1"), "user", "new"),
    });
    EXPECT_EQ(text(preview(file)), "[summary]\nwhat happened\n\n[user]\nnew");
}

TEST(PortableHandoff, AnUndecodableForeignMessageIsLeftOut)
{
    TempDir folder;
    const std::filesystem::path file = foreignFile(folder, {
        messageRecord("r1", JSON(), "user", "kept"),
        messageRecord("r2", JSON("r1"), "wizard", "unknown role"),
    });
    EXPECT_EQ(text(preview(file)), "[user]\nkept");
}

TEST(PortableHandoff, Refusals)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::uint64_t byteLimit;
        std::string code;
        std::string message;
    };
    const std::string head = JSON::encodedData(header()) + "\n";
    const auto line = [](const JSON& record) { return JSON::encodedData(record) + "\n"; };
    const std::string r1 = line(messageRecord("r1", JSON(), "user", "a"));
    const std::string incomplete
        = "History has an incomplete tail. Preserve and review it before making a portable handoff.";
    const std::vector<Case> cases {
        { "empty file", "", PortableHandoff::foreignByteLimit, "invalid_history", "Expected session header" },
        { "no header", r1, PortableHandoff::foreignByteLimit, "invalid_history", "Expected session header" },
        { "repeated id", head + r1 + r1, PortableHandoff::foreignByteLimit, "invalid_history",
            "Invalid or duplicate journal identity" },
        { "missing parent", head + line(messageRecord("r2", JSON("r0"), "user", "a")), PortableHandoff::foreignByteLimit,
            "invalid_history", "Journal parent is missing" },
        { "incomplete tail", head + r1 + "{\"type\":", PortableHandoff::foreignByteLimit, "incomplete_history", incomplete },
        { "unknown context reference",
            head + r1
                + line(JSON::makeObject({ { "type", JSON("custom") }, { "id", JSON("x1") }, { "parentId", JSON("r1") },
                    { "customType", JSON("quix-app.native.context.v1") },
                    { "data", JSON::makeObject({ { "ids", JSON::makeArray({ JSON("gone") }) } }) } })),
            PortableHandoff::foreignByteLimit, "session_damaged", "Missing context reference" },
        // The bound holds in total, however small each record is.
        { "over the byte limit", head + r1 + r1, head.size() + r1.size() - 1, "invalid_history",
            "Foreign journals over " + std::to_string(head.size() + r1.size() - 1) + " bytes cannot be previewed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::filesystem::path file = folder.path() / "j.jsonl";
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_THAT([&] { (void)preview(file, c.byteLimit); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST(PortableHandoff, ANativeJournalMustBeOneStraightLine)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    {
        JournalAppender appender(file);
        appender.message(message("u1", "user", "first"));
    }
    // A record whose parent is not the record before it.
    std::ofstream(file, std::ios::app | std::ios::binary)
        << JSON::encodedData(messageRecord("u2", JSON("elsewhere"), "user", "x")) << "\n";
    EXPECT_THAT([&] { (void)preview(file); },
        ThrowsAgentError("invalid_history", "Native journal must be a valid single branch"));
}

TEST(PortableHandoffAdoption, TheTextIsBoundedInBytes)
{
    struct Case {
        std::string name;
        std::string text;
        bool adopted;
    };
    std::string fourByte;
    for (int index = 0; index < 16'384; ++index)
        fourByte += "\xF0\x9F\x98\x80";
    std::string twoByte;
    for (int index = 0; index < 40'000; ++index)
        twoByte += "\xC3\xA9";
    const std::vector<Case> cases {
        { "exactly the limit", std::string(65'536, 'a'), true },
        { "four-byte characters up to the limit", fourByte, true },
        { "one byte more", std::string(65'537, 'a'), false },
        { "fewer characters but more bytes", twoByte, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        auto session = h.openWithHistory({});
        if (c.adopted) {
            h.on(session, [&](AgentSession& s) { PortableHandoff::adopt(s, c.text); });
            EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.history().size(); }), 1u);
        } else {
            EXPECT_THAT([&] { h.on(session, [&](AgentSession& s) { PortableHandoff::adopt(s, c.text); }); },
                ThrowsAgentError("handoff_invalid", "Handoff requires a new idle session and at most 64 KiB"));
            EXPECT_TRUE(h.on(session, [](AgentSession& s) { return s.history().empty(); }));
        }
    }
}

TEST(PortableHandoffAdoption, TheMessageCarriesThePreambleAndTheChatStartsFromIt)
{
    SessionHarness h;
    const std::filesystem::path file = createChat(h);
    AgentSession::OpenParameters p = h.parameters("s-1");
    p.journalPath = file.string();
    auto session = h.open(std::move(p));
    h.on(session, [](AgentSession& s) { PortableHandoff::adopt(s, "\nFrom before"); });
    const ChatMessage adopted = h.on(session, [](AgentSession& s) { return s.history().front(); });
    EXPECT_EQ(adopted.role, "system");
    EXPECT_EQ(adopted.text(), std::string(PortableHandoff::preamble) + "\nFrom before");
    EXPECT_EQ(PortableHandoff::preamble.size(), 129u);
    EXPECT_EQ(adopted.displayText, "Portable handoff\n\nFrom before");
    EXPECT_TRUE(adopted.replayEligible);
    EXPECT_THAT(h.on(session, [](AgentSession& s) { return messageIDs(s.boundary()); }), testing::ElementsAre(adopted.id));
    const std::deque<JSON> events = h.on(session, [](AgentSession& s) { return s.events(); });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(JSON::stringValue(JSON::member(events.back(), "type")), "handoff");
    EXPECT_EQ(JSON::member(events.back(), "payload"), JSON(JSON::Object {}));
    // A second handoff finds history and is refused.
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { PortableHandoff::adopt(s, "again"); }); },
        ThrowsAgentError("handoff_invalid", "Handoff requires a new idle session and at most 64 KiB"));

    // The journal holds it: a fresh opening starts from the same message.
    h.await(session->close());
    AgentSession::OpenParameters again = h.parameters("s-1");
    again.journalPath = file.string();
    auto reopened = h.open(std::move(again));
    EXPECT_EQ(h.on(reopened, [](AgentSession& s) { return s.context().front().text(); }), adopted.text());
}

} // namespace
} // namespace quix::test
