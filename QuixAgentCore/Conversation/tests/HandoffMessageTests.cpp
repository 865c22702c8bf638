#include "Conversation/HandoffMessage.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using test::ThrowsAgentError;

TEST(DecodeHandoffMessage, AMessageEntryIsTheJournalMessageUnderItsID)
{
    const JSON entry = JSON::parse(
        R"({"type":"message","id":"M-1","message":{"role":"user","content":[{"type":"text","text":"Hello"}],"timestamp":5}})");
    const ChatMessage message = decodeHandoffMessage(entry);
    EXPECT_EQ(message.id, "M-1");
    EXPECT_EQ(message, ChatMessage::decodeJournalMessage("M-1", JSON::member(entry, "message")));
    EXPECT_EQ(message.role, "user");
    EXPECT_EQ(message.text(), "Hello");
}

TEST(DecodeHandoffMessage, EveryOtherEntryIsASystemMessageHoldingItsSummary)
{
    struct Case { const char* name; const char* entry; const char* text; };
    const Case cases[] = {
        {"a summary entry", R"({"type":"summary","id":"S-1","summary":"What happened so far"})", "What happened so far"},
        {"a summary entry without summary", R"({"type":"summary","id":"S-1"})", ""},
        {"a summary that is not a text", R"({"type":"summary","id":"S-1","summary":7})", ""},
        {"no type", R"({"id":"S-1","summary":"untyped"})", "untyped"},
        {"a type that is not a text", R"({"type":1,"id":"S-1","summary":"numbered"})", "numbered"},
        {"\"message\" only as a word inside", R"({"type":"messages","id":"S-1","summary":"plural"})", "plural"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatMessage message = decodeHandoffMessage(JSON::parse(c.entry));
        EXPECT_EQ(message.id, "S-1");
        EXPECT_EQ(message.role, "system");
        ASSERT_EQ(message.content.size(), 1u);
        EXPECT_EQ(message.content[0], textContentPart(c.text));
    }
}

TEST(DecodeHandoffMessage, RefusesBadIdentitiesAndUndecodableMessages)
{
    struct Case { const char* name; JSON entry; const char* code; const char* message; };
    const Case cases[] = {
        {"a message entry named \"..\"", JSON::parse(R"({"type":"message","id":"..","message":{"role":"user","content":[]}})"),
            "invalid_identity", "Invalid identity"},
        {"a message entry without id", JSON::parse(R"({"type":"message","message":{"role":"user","content":[]}})"),
            "invalid_params", "Invalid identity"},
        {"a summary entry with a slash in its id", JSON::parse(R"({"type":"summary","id":"a/b","summary":"x"})"),
            "invalid_identity", "Invalid identity"},
        {"an entry that is not an object reads as empty: no id", JSON("summary"), "invalid_params", "Invalid identity"},
        {"a message of an unknown role", JSON::parse(R"({"type":"message","id":"M-1","message":{"role":"robot"}})"),
            "invalid_session", "Unsupported message role"},
        {"a message entry without message", JSON::parse(R"({"type":"message","id":"M-1"})"),
            "invalid_session", "Unsupported message role"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)decodeHandoffMessage(c.entry); }, ThrowsAgentError(c.code, c.message));
    }
}

} // namespace
} // namespace quix
