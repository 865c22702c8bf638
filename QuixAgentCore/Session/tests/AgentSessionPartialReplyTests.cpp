// A side file whose streamed parts contradict each other is damaged: the
// opening keeps it beside the chat's file with the reply notice and never
// adds a half-valid reply to the chat.

#include "Session/AgentSession.h"

#include "Journal/PartialReplyLog.h"
#include "JournalFixture.h"

#include <gtest/gtest.h>

#include <fstream>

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

} // namespace
} // namespace quix
