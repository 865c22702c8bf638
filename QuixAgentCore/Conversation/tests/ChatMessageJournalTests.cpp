#include "Conversation/ChatMessage.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <set>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON part(const char* json)
{
    return JSON::parse(json);
}

double nowMs()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() * 1000.0;
}

ResponseTimeline timelineObservedAt(double observedAt)
{
    ResponseTimeline timeline;
    ResponsePartEvent event;
    event.attemptID = "attempt-1";
    event.itemID = "output-0";
    event.kind = "text";
    event.update = "append";
    event.text = "Hello";
    event.observedAt = observedAt;
    event.evidence = "observed";
    timeline.apply(event);
    return timeline;
}

ChatMessage everyField()
{
    ChatMessage message("assistant", { part(R"({"type":"text","text":"Hi"})") });
    message.providerItems = std::vector<JSON> { part(R"({"type":"reasoning","encrypted_content":"e"})") };
    message.providerIdentity = part(R"({"status":"reported"})");
    message.providerBinding = part(R"({"profileId":"p"})");
    message.reasoningReplay = true;
    message.presentationSourceID = "source";
    message.operationID = "operation";
    message.responseTimeline = timelineObservedAt(4.5);
    message.toolCallId = "call-1";
    message.toolName = "read";
    message.isError = true;
    message.replayEligible = false;
    message.displayText = "shown";
    message.userInput = part(R"({"skills":[]})");
    message.sourceMessageIDs = std::vector<std::string> { "S1" };
    message.requestAttemptIDs = std::vector<std::string> { "A1", "A2" };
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
    message.compaction = part(R"({"version":2,"continuationText":"go on"})");
    message.retainedOutput = "retained";
    message.contextNote = ContextNote { "reminder", "Remember" };
    return message;
}

ChatMessage decoded(const char* json)
{
    return ChatMessage::decodeJournalMessage("M1", JSON::parse(json));
}

TEST(ChatMessageJournal, WritesAToolResultByteForByte)
{
    ChatMessage message("toolResult", { textContentPart("ok") });
    message.toolCallId = "call-1";
    message.toolName = "read";
    message.timestamp = 1700000000000.5;
    message.toolStats = part(R"({"outcome":"done"})");
    message.turn = "T1";
    message.sourceMessageIDs = std::vector<std::string> { "never written" };
    EXPECT_EQ(JSON::encodedData(message.journalMessage()),
        R"({"content":[{"text":"ok","type":"text"}],"isError":false,"nativeReplayEligible":true,)"
        R"("nativeToolStats":{"outcome":"done"},"nativeTurn":"T1","role":"toolResult","timestamp":1700000000000.5,)"
        R"("toolCallId":"call-1","toolName":"read"})");
}

TEST(ChatMessageJournal, SpellsEveryKeyAsJournalsDo)
{
    const JSON object = everyField().journalMessage();
    std::set<std::string> keys;
    for (const JSONMember& member : JSON::objectMembers(object))
        keys.insert(member.key);
    EXPECT_EQ(keys, (std::set<std::string> { "content", "isError", "nativeAgentDelivery", "nativeCompaction",
                        "nativeContextNote", "nativeContextUsageBinding", "nativeDetail", "nativeDisplayText",
                        "nativeInherited", "nativeInputLane", "nativeKind", "nativeModelMs", "nativeOperationID",
                        "nativePresentationSourceID", "nativeProviderBinding", "nativeProviderIdentity",
                        "nativeProviderItems", "nativeReasoningReplay", "nativeReplayEligible",
                        "nativeRequestAttemptIds", "nativeResponseTimeline", "nativeRetainedOutput",
                        "nativeStopReason", "nativeSubagent", "nativeTaskExecution", "nativeTaskRoot",
                        "nativeToolStats", "nativeTurn", "nativeUserInput", "role", "timestamp", "toolCallId",
                        "toolName", "usage" }));
    EXPECT_EQ(JSON::encodedText(JSON::member(object, "nativeContextNote")), R"({"kind":"reminder","text":"Remember"})");
    EXPECT_EQ(JSON::encodedText(JSON::member(object, "nativeRequestAttemptIds")), R"(["A1","A2"])");
}

TEST(ChatMessageJournal, ReadsBackWhatItWrote)
{
    const ChatMessage message = everyField();
    ChatMessage expected = message;
    expected.sourceMessageIDs.reset();
    const JSON object = message.journalMessage();
    EXPECT_EQ(ChatMessage::decodeJournalMessage(message.id, object), expected);
    EXPECT_EQ(ChatMessage::decodeJournalMessage(message.id, JSON::parse(JSON::encodedData(object))), expected);
}

TEST(ChatMessageJournal, ReadingBackNormalisesDefaults)
{
    ChatMessage message("user", { textContentPart("hi") });
    message.reasoningReplay = false;
    message.providerIdentity = JSON();
    message.usage = part(R"({"input":1})");
    const double before = nowMs();
    const JSON object = message.journalMessage();
    const double after = nowMs();

    EXPECT_EQ(JSON::objectMembers(object).find("nativeReasoningReplay"), nullptr);
    const double written = *JSON::member(object, "timestamp").numberIfAny();
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);

    const ChatMessage read = ChatMessage::decodeJournalMessage(message.id, object);
    EXPECT_FALSE(read.reasoningReplay.has_value());
    EXPECT_FALSE(read.providerIdentity.has_value());
    EXPECT_EQ(read.timestamp, written);
    ASSERT_TRUE(read.usage.has_value());
    EXPECT_TRUE(JSON::isNull(*read.usage)) << "only a reply keeps its usage";
}

TEST(ChatMessageJournal, TimestampIsTheTimeOfWriting)
{
    const ChatMessage message("user", {});
    EXPECT_EQ(JSON::encodedText(JSON::member(message.journalMessage(1000.25), "timestamp")), "1000.25");
    EXPECT_EQ(JSON::encodedText(JSON::member(message.journalMessage(2000.5), "timestamp")), "2000.5");
}

TEST(ChatMessageJournal, TimelineWithoutJSONTextIsWrittenAsNull)
{
    ChatMessage message("assistant", { textContentPart("Hello") });
    message.responseTimeline = timelineObservedAt(std::numeric_limits<double>::quiet_NaN());
    const JSON object = message.journalMessage(1.0);
    const JSON* timeline = JSON::objectMembers(object).find("nativeResponseTimeline");
    ASSERT_NE(timeline, nullptr);
    EXPECT_TRUE(JSON::isNull(*timeline));
    EXPECT_FALSE(ChatMessage::decodeJournalMessage("M", object).responseTimeline.has_value());
}

TEST(ChatMessageJournal, RefusesUnknownRoles)
{
    const char* cases[] = {
        R"({"content":"hi"})",
        R"({"role":1})",
        R"({"role":"tool"})",
        R"({"role":"User"})",
        R"([{"role":"user"}])",
        R"(null)",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        EXPECT_THAT([&] { (void)decoded(json); }, ThrowsAgentError("invalid_session", "Unsupported message role"));
    }
}

TEST(ChatMessageJournal, ChecksTheCompactionVersion)
{
    struct Case { const char* name; const char* json; bool accepted; };
    const Case cases[] = {
        {"version 2", R"({"role":"system","nativeCompaction":{"version":2,"kept":["a"]}})", true},
        {"version 2.0", R"({"role":"system","nativeCompaction":{"version":2.0}})", true},
        {"null", R"({"role":"system","nativeCompaction":null})", true},
        {"version 1", R"({"role":"system","nativeCompaction":{"version":1}})", false},
        {"version as text", R"({"role":"system","nativeCompaction":{"version":"2"}})", false},
        {"no version", R"({"role":"system","nativeCompaction":{}})", false},
        {"an array", R"({"role":"system","nativeCompaction":[2]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.accepted) {
            EXPECT_THAT([&] { (void)decoded(c.json); },
                ThrowsAgentError("session_damaged", "Unsupported inherited compaction metadata version"));
            continue;
        }
        const ChatMessage message = decoded(c.json);
        EXPECT_TRUE(JSON::equals(message.compaction.value_or(JSON()), JSON::member(JSON::parse(c.json), "nativeCompaction")));
    }
    EXPECT_THAT([] { (void)decoded(R"({"role":"robot","nativeCompaction":{"version":1}})"); },
        ThrowsAgentError("invalid_session", "Unsupported message role"));
}

TEST(ChatMessageJournal, ReadsLeniently)
{
    const ChatMessage text = decoded(R"({"role":"user","content":"S"})");
    EXPECT_EQ(text.id, "M1");
    EXPECT_EQ(JSON::encodedText(JSON(JSON::Array(text.content))), R"([{"text":"S","type":"text"}])");
    EXPECT_TRUE(text.replayEligible);
    EXPECT_FALSE(text.isError);
    EXPECT_FALSE(text.timestamp.has_value());
    ASSERT_TRUE(text.usage.has_value());
    EXPECT_TRUE(JSON::isNull(*text.usage));
    EXPECT_FALSE(text.sourceMessageIDs.has_value());

    EXPECT_TRUE(decoded(R"({"role":"user","content":5})").content.empty());

    const ChatMessage items = decoded(R"({"role":"assistant","nativeProviderItems":{"type":"reasoning"}})");
    ASSERT_TRUE(items.providerItems.has_value());
    EXPECT_TRUE(items.providerItems->empty());
    EXPECT_FALSE(decoded(R"({"role":"assistant","nativeProviderItems":null})").providerItems.has_value());

    EXPECT_FALSE(decoded(R"({"role":"assistant","nativeReasoningReplay":false})").reasoningReplay.has_value());
    EXPECT_EQ(decoded(R"({"role":"assistant","nativeReasoningReplay":true})").reasoningReplay, true);

    const ChatMessage flags = decoded(R"({"role":"user","nativeReplayEligible":"no","isError":"yes"})");
    EXPECT_TRUE(flags.replayEligible);
    EXPECT_FALSE(flags.isError);

    EXPECT_FALSE(decoded(R"({"role":"user","nativeContextNote":{"kind":"k"}})").contextNote.has_value());
    EXPECT_EQ(decoded(R"({"role":"user","nativeContextNote":{"kind":"k","text":"t"}})").contextNote, (ContextNote { "k", "t" }));

    EXPECT_EQ(decoded(R"({"role":"assistant","nativeRequestAttemptIds":["A",1,"B"]})").requestAttemptIDs,
        (std::vector<std::string> { "A", "B" }));
    EXPECT_EQ(decoded(R"({"role":"assistant","nativeRequestAttemptIds":"A"})").requestAttemptIDs, std::vector<std::string> {});

    const ChatMessage mistyped = decoded(
        R"({"role":"toolResult","toolCallId":7,"nativeKind":true,"timestamp":"now","nativeModelMs":"1","nativeResponseTimeline":{"version":1}})");
    EXPECT_FALSE(mistyped.toolCallId || mistyped.kind || mistyped.timestamp || mistyped.modelMs || mistyped.responseTimeline);
}

TEST(ChatMessageJournal, KeepsUsageOnlyForRepliesWithUsage)
{
    struct Case { const char* name; const char* json; const char* usage; };
    const Case cases[] = {
        {"reply with usage", R"({"role":"assistant","usage":{"input":3}})", R"({"input":3})"},
        {"reply with empty usage", R"({"role":"assistant","usage":{}})", "null"},
        {"reply without usage", R"({"role":"assistant"})", "null"},
        {"reply with usage as array", R"({"role":"assistant","usage":[1]})", "null"},
        {"user message with usage", R"({"role":"user","usage":{"input":3}})", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatMessage message = decoded(c.json);
        ASSERT_TRUE(message.usage.has_value());
        EXPECT_EQ(JSON::encodedText(*message.usage), c.usage);
    }
}

} // namespace
} // namespace quix
