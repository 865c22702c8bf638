// A side file whose streamed parts contradict each other is damaged: the
// opening keeps it beside the chat's file with the reply notice and never
// adds a half-valid reply to the chat.

#include "Session/AgentSession.h"

#include "Journal/PartialReplyLog.h"
#include "JournalFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;

ResponsePartEvent textPart(std::int64_t ordinal, std::int64_t outputIndex, std::string text)
{
    ResponsePartEvent event;
    event.attemptID = "attempt-1";
    event.ordinal = ordinal;
    event.itemID = "output-" + std::to_string(outputIndex);
    event.outputIndex = outputIndex;
    event.kind = "text";
    event.update = "begin";
    event.text = std::move(text);
    event.evidence = "observed";
    return event;
}

TEST(AgentSessionPartialReply, ASideFileWithRepeatedPartOrdinalsIsKeptAsideNotRestored)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    {
        JournalAppender appender(file);
        appender.message(test::message("u-1", "user", "question"));
        const auto& last = appender.journal().lastAppend();
        ASSERT_TRUE(last);
        PartialReplyLog::Header header;
        header.reply = "reply-1";
        header.after = PartialReplyLog::Anchor { last->offset, last->length, *appender.journal().tail() };
        header.turn = "u-1";
        PartialReplyLog log;
        log.add(PartialReplyLog::Text { "partial answer" });
        log.add(textPart(1, 0, "first"));
        log.add(textPart(1, 1, "second, under the same ordinal"));
        log.flush(file, header);
    }

    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    auto session = h.open(std::move(p));
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(s.history().size(), 1u);
        EXPECT_EQ(s.errorMessage(),
            "The reply that was arriving could not be added back to the chat; it is kept beside the chat's file.");
    });
    EXPECT_FALSE(std::filesystem::exists(PartialReplyLog::path(file)));
    const std::string prefix = PartialReplyLog::path(file).filename().string() + "-unrestored-";
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        kept += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
    EXPECT_EQ(kept, 1);
}

// The session numbers each streamed part and hands the same part to both the
// reply's timeline and the side file: neither may see it emptied by the other.
TEST(AgentSessionPartialReply, AStreamedPartReachesTimelineAndSideFileWhole)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    auto session = h.open(std::move(p));
    h.on(session, [](AgentSession& s) {
        // The side file anchors the reply to the line the session wrote last.
        s.appendMessage(test::message("u-1", "user", "question"));
        s.beginModelRequest();
        ResponsePartEvent first = textPart(1, 0, "Hel");
        s.applyPartialPart(first);
        ResponsePartEvent second = textPart(2, 0, "lo");
        second.update = "append";
        s.applyPartialPart(std::move(second));
        const auto& segments = s.partialTimeline().segments();
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].text, "Hello");
        EXPECT_EQ(segments[0].part.attemptID, "attempt-1");
        ASSERT_TRUE(segments[0].part.sessionOrdinal);
        // The caller's own copy is left as it was given.
        EXPECT_EQ(first.text, "Hel");
        EXPECT_FALSE(first.sessionOrdinal);
        s.flushPartialReply();
    });

    std::ifstream side(PartialReplyLog::path(file));
    ASSERT_TRUE(side);
    std::vector<ResponsePartEvent> parts;
    for (std::string line; std::getline(side, line);) {
        const JSON value = JSON::parse(line);
        if (const JSON* part = value.objectIfAny() ? value.objectIfAny()->find("p") : nullptr)
            parts.push_back(ResponsePartEvent::decode(*part));
    }
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].text, "Hel");
    EXPECT_EQ(parts[1].text, "lo");
    EXPECT_EQ(parts[1].update, "append");
    EXPECT_EQ(parts[0].attemptID, "attempt-1");
    ASSERT_TRUE(parts[0].sessionOrdinal && parts[1].sessionOrdinal);
    EXPECT_EQ(*parts[1].sessionOrdinal, *parts[0].sessionOrdinal + 1);
}

} // namespace
} // namespace quix
