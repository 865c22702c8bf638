#include "Conversation/ChatMessage.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON part(const char* json)
{
    return JSON::parse(json);
}

ResponseTimeline streamedTimeline()
{
    ResponseTimeline timeline;
    ResponsePartEvent event;
    event.attemptID = "attempt-1";
    event.itemID = "output-0";
    event.outputIndex = 0;
    event.partIndex = 0;
    event.kind = "text";
    event.update = "append";
    event.text = "Hello";
    event.observedAt = 12.5;
    event.evidence = "observed";
    timeline.apply(event);
    timeline.finish("completed");
    return timeline;
}

// Every field set, so that forms that drop or rename a field show it.
ChatMessage everyField()
{
    ChatMessage message("assistant", { part(R"({"type":"text","text":"Hi","thoughtSignature":"s"})") });
    message.providerItems = std::vector<JSON> { part(R"({"type":"reasoning","encrypted_content":"e"})") };
    message.providerIdentity = part(R"({"status":"reported"})");
    message.providerBinding = part(R"({"profileId":"p"})");
    message.reasoningReplay = true;
    message.presentationSourceID = "source";
    message.operationID = "operation";
    message.responseTimeline = streamedTimeline();
    message.toolCallId = "call-1";
    message.toolName = "read";
    message.isError = true;
    message.replayEligible = false;
    message.displayText = "shown";
    message.userInput = part(R"({"skills":[]})");
    message.sourceMessageIDs = std::vector<std::string> { "S1", "S2" };
    message.requestAttemptIDs = std::vector<std::string> { "A1" };
    message.kind = "execution";
    message.detail = "detail";
    message.timestamp = 1700000000123.25;
    message.toolStats = part(R"({"outcome":"ok"})");
    message.nativeSubagent = part(R"({"agent":"a"})");
    message.nativeAgentDelivery = part(R"({"from":"b"})");
    message.nativeInherited = part(R"({"chat":"c"})");
    message.stopReason = "stop";
    message.usage = part(R"({"input":3})");
    message.contextUsageBinding = "binding";
    message.turn = "turn-1";
    message.modelMs = 250.5;
    message.taskRootID = "root";
    message.taskExecutionID = "execution-1";
    message.inputLane = "steer";
    message.compaction = part(R"({"version":2})");
    message.retainedOutput = "retained";
    message.contextNote = ContextNote { "reminder", "Remember" };
    return message;
}

TEST(ChatMessage, NewMessageHasFreshIDAndDefaults)
{
    const ChatMessage first("user", { textContentPart("hi") });
    const ChatMessage second("user", { textContentPart("hi") });
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_EQ(first.id.find_first_of("abcdef"), std::string::npos) << "upper-case UUID text";
    EXPECT_EQ(first.role, "user");
    EXPECT_TRUE(first.replayEligible);
    EXPECT_FALSE(first.isError);
    EXPECT_FALSE(first.usage || first.kind || first.timestamp || first.responseTimeline || first.providerItems);
    EXPECT_EQ(JSON::encodedText(textContentPart("hi")), R"({"text":"hi","type":"text"})");
}

TEST(ChatMessage, TextAndThinkingJoinTheirParts)
{
    const ChatMessage message("assistant", {
        textContentPart("A"),
        part(R"({"type":"thinking","thinking":"X"})"),
        part(R"({"type":"text","text":5})"),
        textContentPart("B"),
        part(R"({"type":"image","data":"AAAA","mimeType":"image/png"})"),
        part(R"("loose text")"),
        part(R"({"text":"untyped"})"),
    });
    EXPECT_EQ(message.text(), "AB");
    EXPECT_EQ(message.thinkingText(), "X");
    EXPECT_EQ(ChatMessage("user", {}).text(), "");
}

TEST(ChatMessage, TurnPrompts)
{
    struct Case { const char* name; const char* role; std::optional<JSON> delivery; std::optional<std::string> kind; bool prompt; };
    const Case cases[] = {
        {"plain user message", "user", std::nullopt, std::nullopt, true},
        {"delivery holding null", "user", JSON(), std::nullopt, true},
        {"delivered by another agent", "user", part(R"({"from":"child"})"), std::nullopt, false},
        {"with a kind", "user", std::nullopt, "compaction", false},
        {"assistant", "assistant", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage message(c.role, { textContentPart("go") });
        message.nativeAgentDelivery = c.delivery;
        message.kind = c.kind;
        EXPECT_EQ(message.isTurnPrompt(), c.prompt);
    }
}

TEST(ChatMessage, SearchText)
{
    ChatMessage operation("system", { textContentPart("body") });
    operation.kind = "execution";
    operation.displayText = "shown";
    operation.responseTimeline = streamedTimeline();
    EXPECT_EQ(operation.searchText(), "Operation\n\n" + operation.responseTimeline->evidenceText());
    EXPECT_EQ(operation.searchText().rfind("Operation\n\nTimeline evidence: ", 0), 0u);

    operation.kind = "requestLedger";
    operation.detail = "Ran tests";
    EXPECT_EQ(operation.searchText(), "Ran tests\n\n" + operation.responseTimeline->evidenceText());

    operation.responseTimeline.reset();
    EXPECT_EQ(operation.searchText(), "shown");
    operation.displayText.reset();
    EXPECT_EQ(operation.searchText(), "body");

    ChatMessage reply = ChatMessage("assistant", { textContentPart("answer") });
    reply.responseTimeline = streamedTimeline();
    EXPECT_EQ(reply.searchText(), "answer") << "only operation rows search their timeline";
}

TEST(ChatMessage, ReplayableMessagesKeepOrder)
{
    ChatMessage a("user", {});
    ChatMessage b("assistant", {});
    ChatMessage c("user", {});
    ChatMessage d("system", {});
    b.replayEligible = false;
    d.replayEligible = false;
    const std::vector<ChatMessage> replayable = replayableMessages({ a, b, c, d });
    ASSERT_EQ(replayable.size(), 2u);
    EXPECT_EQ(replayable[0].id, a.id);
    EXPECT_EQ(replayable[1].id, c.id);
    EXPECT_TRUE(replayableMessages({}).empty());
}

TEST(ChatMessageStoredForm, WritesOnlyRequiredKeysForABareMessage)
{
    ChatMessage message("user", {});
    message.id = "M1";
    EXPECT_EQ(JSON::encodedText(message.jsonValue()),
        R"({"content":[],"id":"M1","isError":false,"replayEligible":true,"role":"user"})");
}

TEST(ChatMessageStoredForm, RoundTripsEveryField)
{
    const ChatMessage message = everyField();
    const JSON stored = message.jsonValue();
    EXPECT_EQ(JSON::objectMembers(stored).size(), 36u);
    EXPECT_EQ(ChatMessage::decode(stored), message);
    EXPECT_EQ(ChatMessage::decode(JSON::parse(JSON::encodedData(stored))), message);
    EXPECT_EQ(JSON::encodedText(JSON::member(stored, "sourceMessageIDs")), R"(["S1","S2"])");
    EXPECT_EQ(JSON::encodedText(JSON::member(stored, "contextNote")), R"({"kind":"reminder","text":"Remember"})");
}

TEST(ChatMessageStoredForm, NullUsageIsWrittenAndReadsBackAbsent)
{
    ChatMessage message("assistant", {});
    message.usage = JSON();
    const JSON stored = message.jsonValue();
    ASSERT_NE(JSON::objectMembers(stored).find("usage"), nullptr);
    EXPECT_TRUE(JSON::isNull(JSON::member(stored, "usage")));
    EXPECT_FALSE(ChatMessage::decode(stored).usage.has_value());
}

TEST(ChatMessageStoredForm, RefusesMissingOrMistypedMembers)
{
    struct Case { const char* name; const char* json; const char* message; };
    const Case cases[] = {
        {"not an object", R"([])", "Invalid chat message"},
        {"no replayEligible", R"({"id":"M","role":"user","content":[],"isError":false})", "Invalid chat message: replayEligible"},
        {"null id", R"({"id":null,"role":"user","content":[],"isError":false,"replayEligible":true})", "Invalid chat message: id"},
        {"content as text", R"({"id":"M","role":"user","content":"hi","isError":false,"replayEligible":true})", "Invalid chat message: content"},
        {"isError as text", R"({"id":"M","role":"user","content":[],"isError":"no","replayEligible":true})", "Invalid chat message: isError"},
        {"kind as number", R"({"id":"M","role":"user","content":[],"isError":false,"replayEligible":true,"kind":1})", "Invalid chat message: kind"},
        {"attempt id as number", R"({"id":"M","role":"user","content":[],"isError":false,"replayEligible":true,"requestAttemptIDs":["a",2]})", "Invalid chat message: requestAttemptIDs"},
        {"note without text", R"({"id":"M","role":"user","content":[],"isError":false,"replayEligible":true,"contextNote":{"kind":"k"}})", "Invalid context note: text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON value = JSON::parse(c.json);
        EXPECT_THAT([&] { (void)ChatMessage::decode(value); }, ThrowsAgentError("invalid_record", c.message));
    }
}

TEST(ChatMessage, EqualityComparesEveryFieldAndCanonicalText)
{
    const ChatMessage message = everyField();
    EXPECT_EQ(message, message);
    ChatMessage changed = message;
    changed.modelMs = 251;
    EXPECT_FALSE(changed == message);
    changed = message;
    changed.contextNote->text = "Forget";
    EXPECT_FALSE(changed == message);
    changed = message;
    changed.responseTimeline->finish("interrupted");
    EXPECT_FALSE(changed == message);

    ChatMessage composed("user", {});
    ChatMessage decomposed = composed;
    composed.displayText = "caf\xC3\xA9";
    decomposed.displayText = "cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
}

} // namespace
} // namespace quix
