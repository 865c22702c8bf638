// The retained reads' parts that need no running reply: their params, the
// pages of a message's reading and thinking text, and a tool call's input
// from a retained message.

#include "History/RetainedReads.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <string>

namespace quix::test {
namespace {

ChatMessage withText(const std::string& text)
{
    ChatMessage made("assistant", { textContentPart(text) });
    made.id = "m-1";
    return made;
}

JSON readPage(const ChatMessage& message, JSON params)
{
    JSON::setMember(params, "messageId", JSON("m-1"));
    return messageTextPage(message, MessageReadQuery::read(params));
}

TEST(RetainedReads, ParamsAreCheckedWithTheirExactTexts)
{
    struct Case {
        const char* name;
        JSON params;
        bool toolInput;
        const char* code;
        const char* message;
    };
    const std::string longID(4097, 'a');
    const std::string longCall(1048577, 'c');
    const Case cases[] = {
        { "no message id", JSON(JSON::Object {}), false, "invalid_params", "Invalid message id" },
        { "long message id", JSON::makeObject({ { "messageId", JSON(longID) } }), false, "invalid_params", "Invalid message id" },
        { "offset", JSON::makeObject({ { "messageId", JSON("m") }, { "offset", JSON(134217729) } }), false, "invalid_range", "Invalid numeric range" },
        { "negative offset", JSON::makeObject({ { "messageId", JSON("m") }, { "offset", JSON(-1) } }), false, "invalid_range", "Invalid numeric range" },
        { "no call id", JSON::makeObject({ { "messageId", JSON("m") } }), true, "invalid_params", "Invalid tool call id" },
        { "control byte", JSON::makeObject({ { "messageId", JSON("m") }, { "callId", JSON("a\x01") } }), true, "invalid_params", "Invalid tool call id" },
        { "long call id", JSON::makeObject({ { "messageId", JSON("m") }, { "callId", JSON(longCall) } }), true, "invalid_params",
            "Invalid tool call id: 1048577 bytes, over the 1048576-byte limit" },
    };
    for (const Case& c : cases) {
        const auto read = [&] { c.toolInput ? (void)ToolInputQuery::read(c.params) : (void)MessageReadQuery::read(c.params); };
        EXPECT_THAT(read, ThrowsAgentError(c.code, c.message)) << c.name;
    }
    EXPECT_EQ(MessageReadQuery::read(JSON::makeObject({ { "messageId", JSON(std::string(4096, 'a')) }, { "offset", JSON() } })).offset, 0);
}

TEST(RetainedReads, PagesOfTheReadingTextNeverSplitACharacter)
{
    const std::string exact(16384, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::int64_t offset;
        std::size_t pageUnits;
        JSON next;
    };
    const Case cases[] = {
        { "empty", "", 0, 0, JSON() },
        { "at the end", "abc", 3, 0, JSON() },
        { "exactly one page", exact, 0, 16384, JSON() },
        { "one more unit", exact + "b", 0, 16384, JSON(16384) },
        // U+1F600 is two UTF-16 units: the page ends before its first.
        { "pair at the edge", std::string(16383, 'a') + "\xF0\x9F\x98\x80", 0, 16383, JSON(16383) },
    };
    for (const Case& c : cases) {
        const JSON page = readPage(withText(c.text), JSON::makeObject({ { "offset", JSON(c.offset) } }));
        EXPECT_EQ(JSON::stringValue(JSON::member(page, "text"))->size(), c.pageUnits) << c.name;
        EXPECT_EQ(JSON::member(page, "next"), c.next) << c.name;
        EXPECT_EQ(JSON::member(page, "offset"), JSON(c.offset)) << c.name;
        EXPECT_EQ(JSON::member(page, "total"), JSON::member(page, "totalCharacters")) << c.name;
    }
    EXPECT_THAT([] { (void)readPage(withText("abc"), JSON::makeObject({ { "offset", JSON(4) } })); },
        ThrowsAgentError("invalid_range", "Text offset is outside the retained content"));
    EXPECT_THAT([] { (void)readPage(withText("\xF0\x9F\x98\x80"), JSON::makeObject({ { "offset", JSON(1) } })); },
        ThrowsAgentError("invalid_range", "Offset splits a Unicode character"));
}

TEST(RetainedReads, OnlyThinkingSpelledExactlySelectsTheThinkingText)
{
    ChatMessage message = withText("shown");
    message.content.push_back(JSON::makeObject({ { "type", JSON("thinking") }, { "thinking", JSON("pondered") } }));
    message.displayText = "displayed";
    EXPECT_EQ(JSON::member(readPage(message, JSON::makeObject({ { "field", JSON("thinking") } })), "text"), JSON("pondered"));
    EXPECT_EQ(JSON::member(readPage(message, JSON::makeObject({ { "field", JSON("Thinking") } })), "text"), JSON("displayed"));
    EXPECT_EQ(JSON::member(readPage(message, JSON::makeObject({ { "field", JSON(3) } })), "text"), JSON("displayed"));
    EXPECT_EQ(JSON::member(readPage(withText("x"), JSON::makeObject({ { "field", JSON("thinking") } })), "text"), JSON(""));
}

TEST(RetainedReads, ARetainedToolInputIsTheFirstMatchingCallsCanonicalArguments)
{
    ChatMessage message = withText("calling");
    message.content.push_back(JSON("not an object"));
    message.content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON("c-0") }, { "name", JSON("other") } }));
    message.content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON("c-1") }, { "name", JSON("read") },
        { "arguments", JSON::makeObject({ { "path", JSON("a/b") }, { "limit", JSON(3) } }) } }));
    message.content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON("c-1") }, { "name", JSON("second") } }));
    const ToolInputQuery query = ToolInputQuery::read(JSON::makeObject({ { "messageId", JSON("m-1") }, { "callId", JSON("c-1") } }));
    const std::string input = "{\"limit\":3,\"path\":\"a/b\"}";
    EXPECT_EQ(retainedToolInput(message, query), JSON::makeObject({
        { "id", JSON("c-1") },
        { "messageId", JSON("m-1") },
        { "name", JSON("read") },
        { "input", JSON(input) },
        { "inputTruncated", JSON(false) },
        { "inputBytes", JSON(input.size()) },
        { "streaming", JSON(false) },
    }));

    const ToolInputQuery bare = ToolInputQuery::read(JSON::makeObject({ { "messageId", JSON("m-1") }, { "callId", JSON("c-0") } }));
    const JSON withoutArguments = retainedToolInput(message, bare);
    EXPECT_EQ(JSON::member(withoutArguments, "input"), JSON("null"));
    EXPECT_EQ(JSON::member(withoutArguments, "inputBytes"), JSON(4));

    const ToolInputQuery missing = ToolInputQuery::read(JSON::makeObject({ { "messageId", JSON("m-1") }, { "callId", JSON("c-9") } }));
    EXPECT_THAT([&] { (void)retainedToolInput(message, missing); },
        ThrowsAgentError("tool_call_missing", "That message does not retain this tool call"));
}

TEST(RetainedReads, TheStreamedReplyAnswersForTheCallsItHasCardsFor)
{
    const std::map<std::string, JSON> tools {
        { "c-1", JSON::makeObject({ { "name", JSON("read") }, { "inputTruncated", JSON(true) } }) },
        { "c-2", JSON("not a card") },
        { "c-3", JSON::makeObject({ { "name", JSON(7) } }) },
    };
    const std::map<std::string, std::string> inputs { { "c-1", "{\"path\":\"a" }, { "c-2", "x" } };
    const auto read = [&](const char* messageID, const char* callID) {
        return streamingToolInput(std::optional<std::string>("r-1"), tools, inputs,
            ToolInputQuery::read(JSON::makeObject({ { "messageId", JSON(messageID) }, { "callId", JSON(callID) } })));
    };
    EXPECT_EQ(read("r-1", "c-1"), JSON::makeObject({
        { "id", JSON("c-1") },
        { "messageId", JSON("r-1") },
        { "name", JSON("read") },
        { "input", JSON("{\"path\":\"a") },
        { "inputTruncated", JSON(true) },
        { "inputBytes", JSON(10) },
        { "streaming", JSON(true) },
    }));
    // A card that is not an object: name and truncation unknown.
    EXPECT_EQ(JSON::member(*read("r-1", "c-2"), "name"), JSON());
    EXPECT_EQ(JSON::member(*read("r-1", "c-2"), "inputTruncated"), JSON());
    // Any recorded name passes; no text yet reads as empty.
    EXPECT_EQ(JSON::member(*read("r-1", "c-3"), "name"), JSON(7));
    EXPECT_EQ(JSON::member(*read("r-1", "c-3"), "input"), JSON(""));
    // Another message, or a call without a card: the retained message answers.
    EXPECT_EQ(read("other", "c-1"), std::nullopt);
    EXPECT_EQ(read("r-1", "c-9"), std::nullopt);
}

} // namespace
} // namespace quix::test
