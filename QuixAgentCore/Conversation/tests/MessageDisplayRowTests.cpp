#include "Conversation/ChatMessage.h"

#include <gtest/gtest.h>

#include <limits>

namespace quix {
namespace {

JSON part(const char* json)
{
    return JSON::parse(json);
}

std::string rowText(const ChatMessage& message, const std::map<std::string, JSON>& toolRows = {})
{
    return JSON::encodedText(message.displayRow(toolRows, "complete"));
}

std::string member(const JSON& row, std::string_view key)
{
    return JSON::encodedText(JSON::member(row, key));
}

bool hasKey(const JSON& row, std::string_view key)
{
    return JSON::objectMembers(row).contains(key);
}

TEST(MessageDisplayRow, ShowsAReplyWithACanonicalTimeline)
{
    ChatMessage reply("assistant", {
        textContentPart("Done"),
        part(R"({"type":"toolCall","id":"c1","name":"read","arguments":{"path":"a"}})"),
    });
    reply.id = "R1";
    reply.timestamp = 5;
    reply.requestAttemptIDs = std::vector<std::string> { "A1", "A2" };
    reply.usage = part(R"({"input":3})");
    EXPECT_EQ(rowText(reply),
        R"({"at":5,"id":"R1","reply":{"attempt":"A1","usage":{"input":3}},"responseTimeline":{"coverage":"canonical",)"
        R"("omittedEvents":0,"segments":[{"id":"canonical:R1:0","part":{"attemptID":"canonical:R1","evidence":"canonical",)"
        R"("itemID":"part-0","kind":"text","ordinal":0,"outputIndex":0,"partIndex":0,"text":"","update":"replace"},)"
        R"("revision":0,"state":"completed","text":"Done","truncated":false},{"id":"canonical:R1:1","part":{)"
        R"("attemptID":"canonical:R1","callID":"c1","evidence":"canonical","itemID":"part-1","kind":"toolArguments",)"
        R"("name":"read","ordinal":1,"outputIndex":1,"partIndex":0,"text":"","update":"replace"},"revision":0,)"
        R"("state":"completed","text":"{\"path\":\"a\"}","truncated":false}],"terminal":"completed","version":1},)"
        R"("role":"assistant","state":"complete","text":"Done","thinking":"","toolCallCount":1,"tools":[{"durationMs":null,)"
        R"("id":"c1","input":"{\"path\":\"a\"}","inputBytes":12,"inputTruncated":false,"name":"read","output":"",)"
        R"("state":"prepared","truncated":false}],"truncated":false})");
}

TEST(MessageDisplayRow, SummarisesToolResults)
{
    struct Case { const char* name; std::optional<std::string> tool; std::optional<JSON> stats; bool isError; const char* detail; };
    const Case cases[] = {
        {"stated outcome", "read", part(R"({"outcome":"truncated"})"), true, "Tool result \xC2\xB7 read \xC2\xB7 truncated"},
        {"failed", "read", std::nullopt, true, "Tool result \xC2\xB7 read \xC2\xB7 failed"},
        {"no tool name, recorded", std::nullopt, std::nullopt, false, "Tool result \xC2\xB7 tool \xC2\xB7 recorded"},
        {"outcome not a text", "shell", part(R"({"outcome":3})"), false, "Tool result \xC2\xB7 shell \xC2\xB7 recorded"},
        {"stats not an object", "shell", part(R"(["done"])"), true, "Tool result \xC2\xB7 shell \xC2\xB7 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage result("toolResult", { textContentPart("out") });
        result.toolName = c.tool;
        result.toolStats = c.stats;
        result.isError = c.isError;
        result.toolCallId = "call-9";
        const JSON row = result.displayRow({}, "complete");
        EXPECT_EQ(member(row, "role"), R"("tool")");
        EXPECT_EQ(member(row, "kind"), R"("toolResult")");
        EXPECT_EQ(*JSON::member(row, "detail").stringIfAny(), c.detail);
        EXPECT_EQ(member(row, "toolCallID"), R"("call-9")");
        EXPECT_FALSE(hasKey(row, "toolCallCount"));
        EXPECT_FALSE(hasKey(row, "responseTimeline"));
    }
}

TEST(MessageDisplayRow, CutsTheDetailOnACharacterBoundary)
{
    ChatMessage result("toolResult", {});
    // 1,023 letters, then a two-byte letter across the 1,024-byte limit.
    result.detail = std::string(1023, 'a') + "\xC3\xA9" + std::string(974, 'b');
    const JSON row = result.displayRow({}, "complete");
    EXPECT_EQ(*JSON::member(row, "detail").stringIfAny(), std::string(1023, 'a'));

    result.detail = "\xEF\xBF\xBDshort\xEF\xBF\xBD";
    EXPECT_EQ(member(result.displayRow({}, "complete"), "detail"), R"("short")");
}

TEST(MessageDisplayRow, UsesKnownToolCardsAndPreparesTheOthers)
{
    ChatMessage reply("assistant", {
        part(R"({"type":"toolCall","id":"known","name":"read","arguments":{}})"),
        part(R"({"type":"toolCall","id":"new","name":"write","arguments":{"text":"h\u00e9"}})"),
        part(R"({"type":"toolCall","name":"grep"})"),
        part(R"({"type":"toolCall","id":"odd","arguments":[1]})"),
    });
    const std::map<std::string, JSON> toolRows {
        { "known", part(R"({"id":"known","state":"completed","output":"text"})") },
        { "unknown", part(R"({"id":"unknown","state":"failed"})") },
        { "odd", JSON("not a card") },
    };
    const JSON row = reply.displayRow(toolRows, "complete");
    const JSON::Array& tools = JSON::arrayElements(JSON::member(row, "tools"));
    ASSERT_EQ(tools.size(), 4u);
    EXPECT_EQ(JSON::encodedText(tools[0]), R"({"id":"known","output":"text","state":"completed"})");
    EXPECT_EQ(JSON::encodedText(tools[1]),
        R"({"durationMs":null,"id":"new","input":"{\"text\":\"hé\"}","inputBytes":14,"inputTruncated":false,)"
        R"("name":"write","output":"","state":"prepared","truncated":false})");
    EXPECT_EQ(JSON::encodedText(tools[2]), R"({"id":"unknown","state":"failed"})");
    EXPECT_EQ(member(tools[3], "input"), R"("[1]")");
    EXPECT_EQ(member(tools[3], "name"), "null");
    EXPECT_EQ(member(row, "toolCallCount"), "4");
}

TEST(MessageDisplayRow, AttachesTimelinesWhereTheyBelong)
{
    ChatMessage user("user", { textContentPart("hi") });
    EXPECT_FALSE(hasKey(user.displayRow({}, "complete"), "responseTimeline"));

    ChatMessage notice("system", { textContentPart("Ran") });
    ResponsePartEvent status;
    status.attemptID = "local";
    status.itemID = "status";
    status.kind = "status";
    status.update = "append";
    status.text = "Running";
    status.evidence = "local";
    notice.responseTimeline.emplace();
    notice.responseTimeline->apply(status);
    const JSON row = notice.displayRow({}, "complete");
    EXPECT_TRUE(JSON::equals(JSON::member(row, "responseTimeline"), notice.responseTimeline->jsonValue()))
        << "a complete timeline is shown as it is";

    // A partial timeline is rebuilt from the content, keeping its terminal.
    ChatMessage reply("assistant", { textContentPart("Whole answer") });
    reply.id = "R2";
    reply.responseTimeline.emplace();
    reply.responseTimeline->apply(status);
    reply.responseTimeline->omittedEvents = 3;
    reply.responseTimeline->finish("interrupted");
    const JSON rebuilt = JSON::member(reply.displayRow({}, "complete"), "responseTimeline");
    EXPECT_EQ(member(rebuilt, "coverage"), R"("canonical")");
    EXPECT_EQ(member(rebuilt, "terminal"), R"("interrupted")");
    EXPECT_EQ(member(rebuilt, "omittedEvents"), "0");
    EXPECT_EQ(member(JSON::arrayElements(JSON::member(rebuilt, "segments")).at(0), "text"), R"("Whole answer")");

    reply.responseTimeline->editSegments([](auto& segments) { segments[0].part.observedAt = std::numeric_limits<double>::infinity(); });
    reply.responseTimeline->omittedEvents = 0;
    const JSON unserialisable = reply.displayRow({}, "complete");
    ASSERT_TRUE(hasKey(unserialisable, "responseTimeline"));
    EXPECT_TRUE(JSON::isNull(JSON::member(unserialisable, "responseTimeline")));
}

TEST(MessageDisplayRow, CopiesMetadataAndLetsDeliveryNameTheKind)
{
    ChatMessage delivered("user", { textContentPart("from the child") });
    delivered.kind = "steer";
    delivered.nativeAgentDelivery = part(R"({"from":"child-1"})");
    delivered.nativeInherited = part(R"({"chat":"c"})");
    delivered.presentationSourceID = "P";
    delivered.operationID = "O";
    delivered.stopReason = "stop";
    delivered.turn = "T";
    delivered.taskRootID = "root";
    delivered.taskExecutionID = "exec";
    delivered.modelMs = 12.5;
    delivered.displayText = "shown instead";
    const JSON row = delivered.displayRow({}, "streaming");
    EXPECT_EQ(member(row, "kind"), R"("agent_message")");
    EXPECT_EQ(member(row, "nativeAgentDelivery"), R"({"from":"child-1"})");
    EXPECT_EQ(member(row, "nativeInherited"), R"({"chat":"c"})");
    EXPECT_EQ(member(row, "presentationSourceID"), R"("P")");
    EXPECT_EQ(member(row, "operationID"), R"("O")");
    EXPECT_EQ(member(row, "stopReason"), R"("stop")");
    EXPECT_EQ(member(row, "turn"), R"("T")");
    EXPECT_EQ(member(row, "taskRootID"), R"("root")");
    EXPECT_EQ(member(row, "taskExecutionID"), R"("exec")");
    EXPECT_EQ(member(row, "modelMs"), "12.5");
    EXPECT_EQ(member(row, "text"), R"("shown instead")");
    EXPECT_EQ(member(row, "state"), R"("streaming")");
    EXPECT_EQ(member(row, "truncated"), "false");
    EXPECT_FALSE(hasKey(row, "at"));
    EXPECT_FALSE(hasKey(row, "reply"));

    ChatMessage result("toolResult", {});
    result.kind = "execution";
    EXPECT_EQ(member(result.displayRow({}, "complete"), "kind"), R"("execution")");
}

TEST(MessageDisplayRow, CountsImagesAndSkillsOfUserMessages)
{
    ChatMessage user("user", {
        part(R"({"type":"image","data":"AA","mimeType":"image/png"})"),
        textContentPart("look"),
        part(R"({"type":"image"})"),
    });
    user.userInput = part(R"({"skills":[
        {"id":"s1","name":"Review","path":"/skills/review","contentHash":7,"description":"Reviews","scope":"project","policy":1},
        {"id":"s2"},
        "loose",
        {"id":"s3","name":"Plan"}
    ]})");
    const JSON row = user.displayRow({}, "complete");
    EXPECT_EQ(member(row, "imageCount"), "2");
    EXPECT_EQ(member(row, "skills"),
        R"([{"arguments":"","contentHash":"","description":"Reviews","id":"s1","metadataHash":"","name":"Review",)"
        R"("path":"/skills/review","scope":"project"},{"arguments":"","contentHash":"","id":"s3","metadataHash":"",)"
        R"("name":"Plan","path":""}])");

    user.userInput = part(R"({"skills":[{"id":"s2"}]})");
    EXPECT_FALSE(hasKey(user.displayRow({}, "complete"), "skills"));
    user.content = { textContentPart("no images") };
    EXPECT_FALSE(hasKey(user.displayRow({}, "complete"), "imageCount"));

    ChatMessage reply("assistant", { part(R"({"type":"image","data":"AA","mimeType":"image/png"})") });
    reply.userInput = user.userInput;
    const JSON replyRow = reply.displayRow({}, "complete");
    EXPECT_FALSE(hasKey(replyRow, "imageCount"));
    EXPECT_FALSE(hasKey(replyRow, "skills"));
}

TEST(MessageDisplayRow, ReplyObjectFromAttemptsIdentityAndUsage)
{
    const ChatMessage fromJournal = ChatMessage::decodeJournalMessage("R", part(R"({"role":"assistant","content":[]})"));
    EXPECT_EQ(member(fromJournal.displayRow({}, "complete"), "reply"), R"({"usage":null})");

    ChatMessage reply("assistant", {});
    EXPECT_FALSE(hasKey(reply.displayRow({}, "complete"), "reply")) << "nothing to report";
    reply.requestAttemptIDs = std::vector<std::string> {};
    EXPECT_FALSE(hasKey(reply.displayRow({}, "complete"), "reply"));

    JSON::Array evidence;
    for (int i = 0; i < 10; ++i)
        evidence.push_back(JSON::makeObject({ { "kind", JSON("model") }, { "value", JSON(std::string("m").append(std::to_string(i))) }, { "source", JSON("body.model") } }));
    evidence.insert(evidence.begin(), part(R"({"kind":"group","value":"g","source":"header:x-litellm-model-group"})"));
    evidence.insert(evidence.begin(), part(R"({"kind":"model","value":"no source"})"));
    JSON identity = JSON::makeObject({ { "requestedAlias", JSON("smart") }, { "evidence", JSON(std::move(evidence)) } });
    reply.providerIdentity = identity;
    const JSON replyObject = JSON::member(reply.displayRow({}, "complete"), "reply");
    EXPECT_EQ(member(replyObject, "requested"), R"("smart")");
    const JSON::Array& models = JSON::arrayElements(JSON::member(replyObject, "models"));
    ASSERT_EQ(models.size(), 8u);
    EXPECT_EQ(JSON::encodedText(models.front()), R"({"name":"m0","source":"body.model"})");
    EXPECT_EQ(JSON::encodedText(models.back()), R"({"name":"m7","source":"body.model"})");
    EXPECT_FALSE(hasKey(replyObject, "usage"));
}

} // namespace
} // namespace quix
