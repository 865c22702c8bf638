// The editable source of a sent message, from a chat reopened on its journal.

#include "JournalFixture.h"
#include "SessionHarness.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/Digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quix {
namespace {

using test::SessionHarness;
using test::ThrowsAgentError;

const std::string unavailable = "Keep and reopen this conversation before editing.";

// A chat of one exchange and a second question, reopened from its journal.
std::shared_ptr<AgentSession> reopenedChat(SessionHarness& h)
{
    const std::filesystem::path file = test::createChat(h);
    {
        test::JournalAppender appender(file);
        ChatMessage first = test::message("u1", "user", "Fix the bug");
        first.userInput = JSON::makeObject({ { "text", JSON("Fix the bug") } });
        (void)appender.message(first);
        (void)appender.message(test::message("a1", "assistant", "Done"));
        (void)appender.message(test::message("u2", "user", "Now the tests"));
    }
    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    return h.open(std::move(p));
}

TEST(EditSource, PreparesAPageOfASentMessage)
{
    SessionHarness h;
    auto session = reopenedChat(h);
    const JSON page = h.on(session, [](AgentSession& s) {
        return s.prepareEditSource("u1", 0, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(JSON::encodedData(page),
        R"({"input":{"text":"Fix the bug"},"legacyInputs":false,"messageId":"u1","next":null,"offset":0,)"
        R"("sourcePrefix":")" + sha256Hex("u1") + R"(","sourceTextDigest":")" + sha256Hex("Fix the bug")
            + R"(","sourceTimeline":")" + sha256Hex("u1\na1\nu2")
            + R"(","text":"Fix the bug","total":11,"totalCharacters":11})");

    // What the editor saw is accepted back, and a later page is plain text.
    const JSON later = h.on(session, [](AgentSession& s) {
        return s.prepareEditSource("u2", 4, sha256Hex("u1\na1\nu2"), sha256Hex("Now the tests"));
    });
    EXPECT_EQ(JSON::stringValue(JSON::member(later, "text")), "the tests");
    EXPECT_EQ(JSON::stringValue(JSON::member(later, "sourcePrefix")), sha256Hex("u1\na1\nu2"));
    EXPECT_FALSE(JSON::objectMembers(later).contains("input"));
    h.await(session->close());
}

TEST(EditSource, Refusals)
{
    struct Case {
        const char* name;
        std::string messageID;
        std::int64_t offset;
        std::optional<std::string> timeline;
        std::optional<std::string> digest;
        std::string code;
        std::string message;
    };
    const std::string changed = "The source changed during edit preparation. Select the message again.";
    const std::vector<Case> cases {
        { "a message the chat does not hold", "u9", 0, std::nullopt, std::nullopt, "edit_target",
            "The user message is unavailable or belongs to an abandoned branch. History is preserved; no edit was "
            "applied." },
        { "an offset past the text", "u2", 14, std::nullopt, std::nullopt, "invalid_range",
            "Text offset is outside the retained content" },
        { "another timeline", "u2", 0, sha256Hex("u1\nu2"), std::nullopt, "edit_changed", changed },
        { "another text", "u2", 0, std::nullopt, sha256Hex("Now the test"), "edit_changed", changed },
    };
    SessionHarness h;
    auto session = reopenedChat(h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] {
            h.on(session, [&c](AgentSession& s) {
                (void)s.prepareEditSource(c.messageID, c.offset, c.timeline, c.digest);
            });
        },
            ThrowsAgentError(c.code, c.message));
    }

    // The end of the text is still a page, an empty one.
    const JSON end = h.on(session, [](AgentSession& s) {
        return s.prepareEditSource("u2", 13, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(JSON::stringValue(JSON::member(end, "text")), "");

    h.await(session->close());
    EXPECT_THAT([&] {
        h.on(session, [](AgentSession& s) { (void)s.prepareEditSource("u1", 0, std::nullopt, std::nullopt); });
    },
        ThrowsAgentError("edit_unavailable", unavailable));
}

TEST(EditSource, AChatWithoutJournalCannotBeEdited)
{
    SessionHarness h;
    auto session = h.openWithHistory({ test::message("u1", "user", "Hello") });
    EXPECT_THAT([&] {
        h.on(session, [](AgentSession& s) { (void)s.prepareEditSource("u1", 0, std::nullopt, std::nullopt); });
    },
        ThrowsAgentError("edit_unavailable", unavailable));
}

} // namespace
} // namespace quix
