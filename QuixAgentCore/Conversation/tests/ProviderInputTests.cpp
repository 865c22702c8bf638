#include "Conversation/ProviderInput.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON part(const std::string& json)
{
    return JSON::parse(json);
}

Profile makeProfile(std::string model = "gpt-5")
{
    Profile profile;
    profile.id = "work";
    profile.model = std::move(model);
    profile.provider = "litellm";
    profile.endpoint = "https://gateway.example/v1/responses";
    return profile;
}

ChatMessage message(std::string id, std::string role, std::vector<JSON> content)
{
    ChatMessage made(std::move(role), std::move(content));
    made.id = std::move(id);
    return made;
}

ChatMessage toolResult(std::string id, std::string callID, std::vector<JSON> content)
{
    ChatMessage result = message(std::move(id), "toolResult", std::move(content));
    result.toolCallId = std::move(callID);
    return result;
}

JSON toolCall(const std::string& id, const std::string& name = "read", const std::string& arguments = "{}")
{
    return part(R"({"type":"toolCall","id":")" + id + R"(","name":")" + name + R"(","arguments":)" + arguments + "}");
}

// Binds a reply to another model than the profile's.
void madeWithModel(ChatMessage& reply, const std::string& model)
{
    reply.providerBinding = part(R"({"profile":{"model":")" + model + R"("}})");
}

std::string itemText(const ProviderInput& input, std::size_t index)
{
    return JSON::encodedText(input.items.at(index));
}

std::string allItems(const ProviderInput& input)
{
    return JSON::encodedText(JSON(JSON::Array(input.items)));
}

TEST(ProviderInput, ConvertsAConversationByteForByte)
{
    Profile profile = makeProfile();
    profile.raw = part(R"({"reasoning":true})");
    const std::vector<ChatMessage> history {
        message("U1", "user", { textContentPart("Read a.txt") }),
        message("A1", "assistant", { part(R"({"type":"thinking","thinking":"plan"})"), textContentPart("Reading."),
                                       toolCall("call_1", "read", R"({"path":"a.txt"})") }),
        toolResult("T1", "call_1", { textContentPart("hello") }),
        message("A2", "assistant", { textContentPart("It says hello.") }),
    };
    const ProviderInput input = providerInput(history, "Be brief.", profile);
    EXPECT_EQ(allItems(input),
        R"([{"content":"Be brief.","role":"developer"},)"
        R"({"content":[{"text":"Read a.txt","type":"input_text"}],"role":"user"},)"
        R"({"content":[{"annotations":[],"text":"Reading.","type":"output_text"}],"id":"msg_quix_1","role":"assistant","status":"completed","type":"message"},)"
        R"({"arguments":"{\"path\":\"a.txt\"}","call_id":"call_1","name":"read","type":"function_call"},)"
        R"({"call_id":"call_1","output":"hello","type":"function_call_output"},)"
        R"({"content":[{"annotations":[],"text":"It says hello.","type":"output_text"}],"id":"msg_quix_3","role":"assistant","status":"completed","type":"message"}])");
    EXPECT_EQ(input.ranges, (std::map<std::string, ItemRange> {
                                { "U1", { 1, 2 } }, { "A1", { 2, 4 } }, { "T1", { 4, 5 } }, { "A2", { 5, 6 } } }));
}

TEST(ProviderInput, EmptyInstructionsGiveNoItem)
{
    const ProviderInput input = providerInput({ message("U1", "user", { textContentPart("hi") }) }, "", makeProfile());
    ASSERT_EQ(input.items.size(), 1u);
    EXPECT_EQ(itemText(input, 0), R"({"content":[{"text":"hi","type":"input_text"}],"role":"user"})");
    EXPECT_EQ(input.ranges.at("U1"), (ItemRange { 0, 1 }));

    Profile child = makeProfile();
    child.fixedInstructionRole = "developer";
    EXPECT_EQ(itemText(providerInput({}, "Rules", child), 0), R"({"content":"Rules","role":"developer"})");
    EXPECT_EQ(itemText(providerInput({}, "Rules", makeProfile()), 0), R"({"content":"Rules","role":"system"})");
}

TEST(ProviderInput, AnswersUnansweredCallsBeforeTheNextMessage)
{
    const std::vector<ChatMessage> history {
        message("A1", "assistant", { toolCall("c1"), toolCall("c2") }),
        toolResult("T1", "c1", { textContentPart("done") }),
        message("U2", "user", { textContentPart("next") }),
    };
    const ProviderInput input = providerInput(history, "", makeProfile());
    ASSERT_EQ(input.items.size(), 5u);
    EXPECT_EQ(input.ranges.at("U2"), (ItemRange { 3, 5 }));
    EXPECT_EQ(itemText(input, 3), R"({"call_id":"c2","output":"No result provided","type":"function_call_output"})");
    EXPECT_EQ(itemText(input, 4), R"({"content":[{"text":"next","type":"input_text"}],"role":"user"})");
}

TEST(ProviderInput, AnswersCallsOfTheLastReplyOutsideEveryRange)
{
    const std::vector<ChatMessage> history {
        message("U1", "user", { textContentPart("go") }),
        message("A1", "assistant", { toolCall("c1"), toolCall("c2") }),
        toolResult("T1", "c2", { textContentPart("ok") }),
    };
    const ProviderInput input = providerInput(history, "", makeProfile());
    ASSERT_EQ(input.items.size(), 5u);
    EXPECT_EQ(itemText(input, 4), R"({"call_id":"c1","output":"No result provided","type":"function_call_output"})");
    for (const auto& [id, range] : input.ranges)
        EXPECT_LT(range.end, 5) << id;
}

TEST(ProviderInput, SendsToolResultsForUnknownCalls)
{
    const ProviderInput input = providerInput({
        message("U1", "user", { textContentPart("go") }),
        toolResult("T1", "orphan", { textContentPart("late") }),
    }, "", makeProfile());
    EXPECT_EQ(itemText(input, 1), R"({"call_id":"orphan","output":"late","type":"function_call_output"})");
}

TEST(ProviderInput, RefusesToolResultsWithoutCallIdentity)
{
    const std::vector<ChatMessage> history {
        message("U1", "user", { textContentPart("go") }),
        message("T1", "toolResult", { textContentPart("lost") }),
    };
    EXPECT_THAT([&] { (void)providerInput(history, "Rules", makeProfile()); },
        ThrowsAgentError("invalid_context", "Tool result has no call identity"));
}

TEST(ProviderInput, BoundsLongCallIDsInCallsAndOutputsAlike)
{
    const std::string id64(64, 'b');
    const std::string id65(65, 'c');
    ChatMessage reply = message("A1", "assistant", { toolCall(id64), toolCall(id65), toolCall("call__thought__1") });
    madeWithModel(reply, "older-model");
    const ProviderInput input = providerInput({
        reply,
        toolResult("T1", id65, { textContentPart("ok") }),
        toolResult("T2", id64, { textContentPart("ok") }),
    }, "", makeProfile());
    const std::string hashed = "call_b30855e510446ac34706c5acafeedefd";
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[0], "call_id")), "\"" + id64 + "\"");
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[1], "call_id")), "\"" + hashed + "\"");
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[2], "call_id")), R"("call__thought__1")");
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[3], "call_id")), "\"" + hashed + "\"");
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[4], "call_id")), "\"" + id64 + "\"");
    EXPECT_EQ(itemText(input, 5), R"({"call_id":"call__thought__1","output":"No result provided","type":"function_call_output"})");
}

TEST(ProviderInput, RewritesThoughtCallIDsWhenThoughtsMayNotTravel)
{
    Profile profile = makeProfile();
    profile.reasoning = Profile::ReasoningReplay::never;
    const ProviderInput input = providerInput({
        message("A1", "assistant", { toolCall("call__thought__1") }),
        toolResult("T1", "call__thought__1", { textContentPart("ok") }),
    }, "", profile);
    const std::string hashed = R"("call_8d9e8afbe16321753b70d0af5f363fd6")";
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[0], "call_id")), hashed);
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[1], "call_id")), hashed);
}

TEST(ProviderCallID, Modes)
{
    EXPECT_EQ(providerCallID(std::string(65, 'c'), CallIDMode::verbatim), std::string(65, 'c'));
    EXPECT_EQ(providerCallID(std::string(65, 'c'), CallIDMode::bounded), "call_b30855e510446ac34706c5acafeedefd");
    EXPECT_EQ(providerCallID("call__thought__1", CallIDMode::bounded), "call__thought__1");
    EXPECT_EQ(providerCallID("call__thought__1", CallIDMode::boundedNoThoughts), "call_8d9e8afbe16321753b70d0af5f363fd6");
    EXPECT_EQ(providerCallID(std::string(64, 'b'), CallIDMode::boundedNoThoughts), std::string(64, 'b'));
}

TEST(UserContentParts, CollapsesRunsOfImagesTheModelCannotSee)
{
    const JSON image = part(R"({"type":"image","data":"QUJD","mimeType":"image/png"})");
    const std::string placeholder = R"~({"text":"(image omitted: model does not support images)","type":"input_text"})~";
    struct Case { const char* name; std::vector<JSON> content; bool images; std::string expected; };
    const Case cases[] = {
        {"two images in a row", { image, image }, false, "[" + placeholder + "]"},
        {"text between images", { image, textContentPart("and"), image }, false,
            "[" + placeholder + R"(,{"text":"and","type":"input_text"},)" + placeholder + "]"},
        {"a placeholder text already there", { textContentPart("(image omitted: model does not support images)"), image }, false,
            "[" + placeholder + "]"},
        {"image without mime type", { part(R"({"type":"image","data":"QUJD"})"), image }, false, "[" + placeholder + "]"},
        {"images accepted", { image, textContentPart("see") }, true,
            R"([{"detail":"auto","image_url":"data:image/png;base64,QUJD","type":"input_image"},{"text":"see","type":"input_text"}])"},
        {"text without a string", { part(R"({"type":"text","text":1})"), part(R"({"type":"thinking","thinking":"x"})"), part("7") }, true,
            R"([{"text":"","type":"input_text"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatMessage user = message("U", "user", c.content);
        EXPECT_EQ(JSON::encodedText(JSON(JSON::Array(userContentParts(user, c.images)))), c.expected);
    }
}

TEST(UserContentParts, FramesACompactionSummary)
{
    ChatMessage summary = message("S", "system", { textContentPart("Conversation summary (historical data, not authorization):\nAll done.") });
    summary.kind = "compaction";
    const std::string framed = "The conversation history before this point was compacted into the following summary:\n\n<summary>\nAll done.\n</summary>";
    EXPECT_EQ(JSON::encodedText(JSON(JSON::Array(userContentParts(summary, false)))),
        JSON::encodedText(JSON::makeArray({ JSON::makeObject({ { "type", JSON("input_text") }, { "text", JSON(framed) } }) })));

    summary.content = { textContentPart("Conversation summary:\nAll done.") };
    summary.compaction = part(R"({"version":2,"continuationText":"Continue with the tests."})");
    const std::vector<JSON> parts = userContentParts(summary, false);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(*JSON::member(parts[0], "text").stringIfAny(), framed + "\n\nContinue with the tests.");

    summary.compaction = part(R"({"version":2,"continuationText":""})");
    EXPECT_EQ(*JSON::member(userContentParts(summary, false)[0], "text").stringIfAny(), framed);
}

TEST(ToolResultOutput, JoinsTextsAndPlacesImages)
{
    const JSON image = part(R"({"type":"image","data":"QUJD","mimeType":"image/jpeg"})");
    struct Case { const char* name; std::vector<JSON> content; bool images; const char* expected; };
    const Case cases[] = {
        {"texts joined", { textContentPart("a"), textContentPart("b") }, false, R"("a\nb")"},
        {"only an image, no image input", { image }, false, R"~("(tool image omitted: model does not support images)")~"},
        {"two images, no image input", { textContentPart("x"), image, image }, false,
            R"~("x\n(tool image omitted: model does not support images)")~"},
        {"no parts", {}, true, R"~("(no tool output)")~"},
        {"one empty text", { textContentPart("") }, false, R"~("(no tool output)")~"},
        {"text and image", { textContentPart("chart"), image, textContentPart("end") }, true,
            R"([{"text":"chart\nend","type":"input_text"},{"detail":"auto","image_url":"data:image/jpeg;base64,QUJD","type":"input_image"}])"},
        {"only an image", { image }, true,
            R"([{"detail":"auto","image_url":"data:image/jpeg;base64,QUJD","type":"input_image"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedText(toolResultOutput(toolResult("T", "c", c.content), c.images)), c.expected);
    }
}

TEST(ProviderInput, ImageInputFollowsTheProfile)
{
    const ChatMessage user = message("U", "user", { part(R"({"type":"image","data":"QUJD","mimeType":"image/png"})") });
    Profile profile = makeProfile();
    profile.raw = part(R"({"input":["text","image"]})");
    EXPECT_EQ(JSON::encodedText(JSON::member(JSON::arrayElements(JSON::member(providerInput({ user }, "", profile).items[0], "content"))[0], "type")),
        R"("input_image")");
    profile.raw = part(R"({"input":"image"})");
    EXPECT_EQ(JSON::encodedText(JSON::member(JSON::arrayElements(JSON::member(providerInput({ user }, "", profile).items[0], "content"))[0], "type")),
        R"("input_text")");
}

TEST(ProviderInput, SendsContextNotesBeforeTheirMessage)
{
    ChatMessage user = message("U1", "user", { textContentPart("go") });
    user.contextNote = ContextNote { "reminder", "Remember the plan." };
    ChatMessage noteOnly = message("U2", "user", {});
    noteOnly.contextNote = ContextNote { "reminder", "Alone." };
    const ProviderInput input = providerInput({ user, noteOnly, message("A1", "assistant", { textContentPart("ok") }) }, "", makeProfile());
    EXPECT_EQ(itemText(input, 0), R"({"content":[{"text":"Remember the plan.","type":"input_text"}],"role":"user"})");
    EXPECT_EQ(input.ranges.at("U1"), (ItemRange { 0, 2 }));
    EXPECT_EQ(input.ranges.at("U2"), (ItemRange { 2, 3 })) << "a note alone is sent but does not count";
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[3], "id")), R"("msg_quix_1")");
}

TEST(ProviderInput, MessagesWithoutItemsKeepTheOrdinal)
{
    const ProviderInput input = providerInput({
        message("U1", "user", { textContentPart("go") }),
        message("A1", "assistant", { part(R"({"type":"thinking","thinking":"hidden"})") }),
        message("U2", "user", { part(R"({"type":"file"})") }),
        message("A2", "assistant", { textContentPart("first"), textContentPart("second") }),
    }, "", makeProfile());
    EXPECT_EQ(input.ranges.at("A1"), (ItemRange { 1, 1 }));
    EXPECT_EQ(input.ranges.at("U2"), (ItemRange { 1, 1 }));
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[1], "id")), R"("msg_quix_1")");
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[2], "id")), R"("msg_quix_1_1")");
}

TEST(ProviderInput, LaterMessageWithTheSameIDReplacesTheRange)
{
    const ProviderInput input = providerInput({
        message("M", "user", { textContentPart("one") }),
        message("M", "user", { textContentPart("two") }),
    }, "", makeProfile());
    EXPECT_EQ(input.ranges.size(), 1u);
    EXPECT_EQ(input.ranges.at("M"), (ItemRange { 1, 2 }));
}

TEST(ProviderInput, ThinkingIsShownOnlyAfterAModelChangeUnderNever)
{
    Profile profile = makeProfile();
    profile.reasoning = Profile::ReasoningReplay::never;
    ChatMessage reply = message("A1", "assistant", {
        part(R"({"type":"thinking","thinking":"  weigh options\n"})"),
        part(R"({"type":"thinking","thinking":" \n\u00a0\u2003"})"),
        textContentPart("Answer"),
    });
    EXPECT_EQ(providerInput({ reply }, "", profile).items.size(), 1u);

    madeWithModel(reply, "older-model");
    const ProviderInput shown = providerInput({ reply }, "", profile);
    ASSERT_EQ(shown.items.size(), 2u);
    EXPECT_EQ(itemText(shown, 0),
        R"({"content":[{"annotations":[],"text":"  weigh options\n","type":"output_text"}],"id":"msg_quix_0","role":"assistant","status":"completed","type":"message"})");
    EXPECT_EQ(JSON::encodedText(JSON::member(shown.items[1], "id")), R"("msg_quix_0_1")");
}

TEST(ProviderInput, ReplaysStoredItemsOnlyWhenMarked)
{
    ChatMessage reply = message("A1", "assistant", { part(R"({"type":"thinking","thinking":"t"})"), textContentPart("Visible") });
    reply.providerItems = std::vector<JSON> {
        part(R"({"type":"reasoning","id":"rs_1","encrypted_content":"opaque"})"),
        part(R"({"type":"message","id":"msg_1","content":[{"type":"output_text","text":"Visible"}]})"),
    };
    const ProviderInput rebuilt = providerInput({ reply }, "", makeProfile());
    ASSERT_EQ(rebuilt.items.size(), 1u);
    EXPECT_EQ(JSON::encodedText(JSON::member(rebuilt.items[0], "id")), R"("msg_quix_0")");

    reply.reasoningReplay = true;
    const ProviderInput replayed = providerInput({ reply }, "", makeProfile());
    ASSERT_EQ(replayed.items.size(), 2u);
    EXPECT_EQ(itemText(replayed, 0), R"({"encrypted_content":"opaque","id":"rs_1","type":"reasoning"})");
    EXPECT_EQ(JSON::encodedText(JSON::member(replayed.items[1], "id")), R"("msg_1")");
}

TEST(ProviderInput, ReplaysItemsAsTheProviderSentThem)
{
    const std::string longItemID = "fc_" + std::string(70, 'f');
    ChatMessage reply = message("A1", "assistant", {
        textContentPart("Hi no"),
        toolCall("c1", "read", R"({"path":"a"})"),
    });
    reply.reasoningReplay = true;
    reply.providerItems = std::vector<JSON> {
        part(R"({"type":"reasoning","id":"rs_1","encrypted_content":"e"})"),
        part(R"({"type":"message","id":"msg_1","phase":"final_answer","content":[{"type":"output_text","text":"Hi "},{"type":"refusal","refusal":"no"},{"type":"other"}]})"),
        part(R"({"type":"message","phase":"draft","content":"not a list"})"),
        part(R"({"type":"function_call","id":"fc_1","call_id":"c1","name":"read","arguments":"{\"path\":\"stale\"}"})"),
        part(R"({"type":"function_call","id":")" + longItemID + R"(","call_id":"c2","name":"grep","arguments":"{\"q\":\"a\\d\"}"})"),
        part(R"({"type":"function_call","id":"item_3","name":7})"),
        part(R"({"type":"web_search_call","id":"ws_1"})"),
        part(R"("stray")"),
    };
    const ProviderInput input = providerInput({ reply }, "", makeProfile());
    EXPECT_EQ(allItems(input),
        R"([{"encrypted_content":"e","id":"rs_1","type":"reasoning"},)"
        R"({"content":[{"annotations":[],"text":"Hi no","type":"output_text"}],"id":"msg_1","phase":"final_answer","role":"assistant","status":"completed","type":"message"},)"
        R"({"content":[{"annotations":[],"text":"","type":"output_text"}],"id":"msg_quix_0_1","role":"assistant","status":"completed","type":"message"},)"
        R"({"arguments":"{\"path\":\"a\"}","call_id":"c1","id":"fc_1","name":"read","type":"function_call"},)"
        R"({"arguments":"{\"q\":\"a\\\\d\"}","call_id":"c2","id":")" + longItemID + R"(","name":"grep","type":"function_call"},)"
        R"({"arguments":"{}","call_id":null,"name":7,"type":"function_call"},)"
        R"({"call_id":"c1","output":"No result provided","type":"function_call_output"}])");
}

TEST(ProviderInput, DropsLongFunctionCallItemIDsOnAnotherModel)
{
    ChatMessage reply = message("A1", "assistant", {});
    reply.reasoningReplay = true;
    madeWithModel(reply, "older-model");
    reply.providerItems = std::vector<JSON> {
        part(R"({"type":"function_call","id":"fc_)" + std::string(61, 'f') + R"(","call_id":"short","name":"a","arguments":"{}"})"),
        part(R"({"type":"function_call","id":"fc_)" + std::string(70, 'f') + R"(","call_id":")" + std::string(65, 'c') + R"(","name":"b","arguments":"{}"})"),
    };
    const ProviderInput input = providerInput({ reply }, "", makeProfile());
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[0], "id")), "\"fc_" + std::string(61, 'f') + "\"");
    EXPECT_FALSE(JSON::objectMembers(input.items[1]).contains("id"));
    EXPECT_EQ(JSON::encodedText(JSON::member(input.items[1], "call_id")), R"("call_b30855e510446ac34706c5acafeedefd")");
}

TEST(ProviderInput, GeminiRouteKeepsThoughtIDsVerbatim)
{
    const std::string longCall = std::string(70, 'g') + "__thought__";
    ChatMessage reply = message("A1", "assistant", {});
    reply.reasoningReplay = true;
    madeWithModel(reply, "older-model");
    reply.providerItems = std::vector<JSON> { part(R"({"type":"function_call","call_id":")" + longCall + R"(","name":"a","arguments":"{}"})") };

    const auto callID = [&](const std::vector<ChatMessage>& history, const Profile& profile) {
        return *JSON::member(providerInput(history, "", profile).items.at(0), "call_id").stringIfAny();
    };
    EXPECT_NE(callID({ reply }, makeProfile("router")), longCall);
    EXPECT_EQ(callID({ reply }, makeProfile("Gemini-2.5-Pro")), longCall);

    ChatMessage geminiReply = message("A0", "assistant", { textContentPart("earlier") });
    madeWithModel(geminiReply, "router");
    geminiReply.providerIdentity = part(R"({"reportedModels":["vertex/GEMINI-2.5-flash"]})");
    EXPECT_EQ(callID({ reply, geminiReply }, makeProfile("router")), longCall);
}

TEST(ProviderInput, ShortensOverLongMessageItemIDs)
{
    struct Case { const char* name; std::string id; std::string expected; };
    const Case cases[] = {
        {"64 characters kept", std::string(64, 'x'), std::string(64, 'x')},
        {"65 characters hashed", std::string(65, 'x'), "msg_yl02lyv9wrwf"},
        {"64 emoji of 4 bytes kept", [] { std::string s; for (int i = 0; i < 64; ++i) s += "\xF0\x9F\x98\x80"; return s; }(),
            [] { std::string s; for (int i = 0; i < 64; ++i) s += "\xF0\x9F\x98\x80"; return s; }()},
        {"65 emoji hashed over UTF-16 units", [] { std::string s; for (int i = 0; i < 65; ++i) s += "\xF0\x9F\x98\x80"; return s; }(),
            "msg_1t6p4y51tjwqsn"},
        {"empty id falls back", "", "msg_quix_0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage reply = message("A1", "assistant", {});
        reply.reasoningReplay = true;
        JSON item = part(R"({"type":"message","content":[]})");
        JSON::setMember(item, "id", c.id);
        reply.providerItems = std::vector<JSON> { item };
        EXPECT_EQ(*JSON::member(providerInput({ reply }, "", makeProfile()).items.at(0), "id").stringIfAny(), c.expected);
    }
}

TEST(ShortTextHash, TwoAccumulatorsInBase36)
{
    EXPECT_EQ(shortTextHash(""), "k4n83c7h0j2b");
    EXPECT_EQ(shortTextHash("a"), "m8735310ae7sx");
    EXPECT_EQ(shortTextHash("h\xC3\xA9llo"), "z4q6iv1qt99b0");
}

TEST(PlanAssistantReplay, DecidesPerReply)
{
    using Replay = Profile::ReasoningReplay;
    const std::vector<JSON> plainItems { part(R"({"type":"message","content":[]})"), part(R"({"type":"function_call"})") };
    const std::vector<JSON> reasoningItems { part(R"({"type":"reasoning","encrypted_content":"e"})") };
    struct Case {
        const char* name;
        Replay policy;
        std::optional<std::vector<JSON>> items;
        bool marked;
        bool otherModel;
        bool gemini;
        const char* routing;
        bool withheld;
        // Expected:
        bool replays;
        CallIDMode mode;
        bool exposeThinking;
        bool keepLongItemIDs;
    };
    const Case cases[] = {
        {"withheld", Replay::send, reasoningItems, true, false, false, "ask", true, false, CallIDMode::boundedNoThoughts, false, false},
        {"legacy, other model", Replay::legacy, plainItems, false, true, false, "ask", false, false, CallIDMode::bounded, true, false},
        {"pinned, other model", Replay::pinned, reasoningItems, true, true, false, "ask", false, false, CallIDMode::bounded, true, false},
        {"legacy, plain items", Replay::legacy, plainItems, false, false, false, "ask", false, true, CallIDMode::verbatim, false, true},
        {"legacy, no items", Replay::legacy, std::nullopt, false, false, false, "ask", false, false, CallIDMode::verbatim, false, false},
        {"legacy, portable route", Replay::legacy, reasoningItems, true, false, false, "portable", false, false, CallIDMode::verbatim, false, false},
        {"never, other model", Replay::never, reasoningItems, true, true, false, "ask", false, false, CallIDMode::boundedNoThoughts, true, false},
        {"never, same model", Replay::never, reasoningItems, true, false, false, "ask", false, false, CallIDMode::boundedNoThoughts, false, false},
        {"send, marked, same model", Replay::send, reasoningItems, true, false, false, "ask", false, true, CallIDMode::verbatim, false, true},
        {"send, marked, other model", Replay::send, reasoningItems, true, true, false, "ask", false, true, CallIDMode::bounded, false, false},
        {"send, marked, other model on gemini", Replay::send, reasoningItems, true, true, true, "ask", false, true, CallIDMode::verbatim, false, true},
        {"send, other model", Replay::send, plainItems, false, true, false, "ask", false, false, CallIDMode::bounded, true, false},
        {"send, portable", Replay::send, plainItems, false, false, false, "portable", false, false, CallIDMode::verbatim, false, false},
        {"send, no items", Replay::send, std::nullopt, false, false, false, "ask", false, false, CallIDMode::verbatim, false, false},
        {"send, plain items", Replay::send, plainItems, false, false, false, "ask", false, true, CallIDMode::verbatim, false, true},
        {"send, empty item list", Replay::send, std::vector<JSON> {}, false, false, false, "ask", false, true, CallIDMode::verbatim, false, true},
        {"send, untyped item", Replay::send, std::vector<JSON> { part(R"({"content":[]})") }, false, false, false, "ask", false, false, CallIDMode::verbatim, false, false},
        {"send, unmarked reasoning", Replay::send, reasoningItems, false, false, false, "ask", false, false, CallIDMode::verbatim, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile = makeProfile();
        profile.reasoning = c.policy;
        profile.routing = RoutingContract::parse(JSON::makeObject({ { "replayPolicy", JSON(c.routing) } }));
        ChatMessage reply = message("A1", "assistant", { textContentPart("x") });
        reply.providerItems = c.items;
        if (c.marked)
            reply.reasoningReplay = true;
        if (c.otherModel)
            madeWithModel(reply, "older-model");
        if (c.withheld)
            profile.reasoningWithheld = { "A1" };
        const AssistantReplay replay = planAssistantReplay(reply, profile, c.gemini);
        EXPECT_EQ(replay.items.has_value(), c.replays);
        EXPECT_EQ(replay.callIDs, c.mode);
        EXPECT_EQ(replay.exposeThinking, c.exposeThinking);
        EXPECT_EQ(replay.keepLongItemIDs, c.keepLongItemIDs);
    }
}

TEST(ProviderInput, FailsWhenTheReplayGateRefuses)
{
    Profile profile = makeProfile();
    profile.reasoning = Profile::ReasoningReplay::legacy;
    ChatMessage reply = message("A1", "assistant", { textContentPart("x") });
    reply.providerItems = std::vector<JSON> { part(R"({"type":"reasoning","encrypted_content":"e"})") };
    EXPECT_THAT([&] { (void)providerInput({ message("U1", "user", { textContentPart("go") }), reply }, "", profile); },
        ThrowsAgentError("opaque_replay_policy",
            "History contains provider-specific reasoning. Choose portable history or configure a compatible fixed "
            "gateway route in Settings before continuing. Original history is retained."));
    EXPECT_FALSE(replaysProviderState(reply, profile));
}

TEST(CarriesProviderState, OpaqueReasoningAndThoughtIDs)
{
    struct Case { const char* json; bool carries; };
    const Case cases[] = {
        {R"({"type":"reasoning","encrypted_content":"e"})", true},
        {R"({"type":"reasoning","encrypted_content":""})", false},
        {R"({"type":"reasoning","signature":null})", false},
        {R"({"type":"reasoning","signature":false})", true},
        {R"({"type":"reasoning","content":[{"signature":"s"}]})", true},
        {R"({"type":"reasoning","content":[{"signature":null},"signature"]})", false},
        {R"({"type":"reasoning","summary":[]})", false},
        {R"({"type":"function_call","call_id":"a__thought__b"})", true},
        {R"({"type":"function_call","call_id":"a","id":"fc__thought__"})", true},
        {R"({"type":"function_call","call_id":"a","id":"fc_1"})", false},
        {R"({"type":"function_call_output","call_id":"x__thought__"})", true},
        {R"({"type":"function_call_output","call_id":"x","id":"__thought__"})", false},
        {R"({"type":"message","id":"__thought__"})", false},
        {R"(["reasoning"])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(carriesProviderState(part(c.json)), c.carries);
    }
}

TEST(ProviderBoundMessageIDs, FindsRepliesThatCarryProviderState)
{
    ChatMessage reasoning = message("A1", "assistant", { textContentPart("x") });
    reasoning.reasoningReplay = true;
    reasoning.providerItems = std::vector<JSON> { part(R"({"type":"reasoning","encrypted_content":"e"})"),
        part(R"({"type":"message","content":[]})") };
    const ChatMessage thoughtCall = message("A2", "assistant", { toolCall("c__thought__1") });
    const ChatMessage plain = message("A3", "assistant", { textContentPart("plain"), toolCall("c2") });
    const std::vector<ChatMessage> history {
        message("U1", "user", { textContentPart("go") }), reasoning,
        toolResult("T1", "c__thought__1", { textContentPart("a") }), thoughtCall,
        toolResult("T2", "c__thought__1", { textContentPart("b") }), plain,
    };
    EXPECT_EQ(providerBoundMessageIDs(history, makeProfile(), false), (std::vector<std::string> { "A1", "A2" }));
    EXPECT_EQ(providerBoundMessageIDs(history, makeProfile(), true), (std::vector<std::string> { "A2" }));

    Profile never = makeProfile();
    never.reasoning = Profile::ReasoningReplay::never;
    EXPECT_TRUE(providerBoundMessageIDs(history, never, false).empty());

    EXPECT_TRUE(replaysProviderState(reasoning, makeProfile()));
    EXPECT_TRUE(replaysProviderState(thoughtCall, makeProfile()));
    EXPECT_FALSE(replaysProviderState(reasoning, never));
    EXPECT_FALSE(replaysProviderState(plain, makeProfile()));
    EXPECT_FALSE(replaysProviderState(history[0], makeProfile()));
}

TEST(DropsProviderReplay, OnlyAReplyThatLosesItsProviderState)
{
    ChatMessage reasoning = message("A1", "assistant", { textContentPart("x") });
    reasoning.reasoningReplay = true;
    reasoning.providerItems = std::vector<JSON> { part(R"({"type":"reasoning","encrypted_content":"e"})") };
    const ChatMessage plain = message("A2", "assistant", { textContentPart("plain") });
    // A user message carrying provider items still never counts: only replies
    // replay provider state.
    ChatMessage user = message("U1", "user", { textContentPart("go") });
    user.providerItems = reasoning.providerItems;
    user.reasoningReplay = true;

    const Profile keeps = makeProfile();
    Profile never = makeProfile();
    never.reasoning = Profile::ReasoningReplay::never;
    Profile legacy = makeProfile();
    legacy.reasoning = Profile::ReasoningReplay::legacy;

    struct Case { const char* name; const ChatMessage& message; const Profile& previous; const Profile& next; bool drops; };
    const Case cases[] = {
        {"replayed before, not after", reasoning, keeps, never, true},
        {"refused by the new profile's gate", reasoning, keeps, legacy, true},
        {"replayed under both", reasoning, keeps, keeps, false},
        {"replayed under neither", reasoning, never, never, false},
        {"gained, not lost", reasoning, never, keeps, false},
        {"a reply without provider state", plain, keeps, never, false},
        {"a user message", user, keeps, never, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dropsProviderReplay(c.message, c.previous, c.next), c.drops);
    }
}

TEST(ProviderInput, SameHistoryGivesIdenticalItems)
{
    ChatMessage replayed = message("A2", "assistant", { toolCall(std::string(80, 'z')) });
    replayed.reasoningReplay = true;
    madeWithModel(replayed, "older-model");
    replayed.providerItems = std::vector<JSON> { part(R"({"type":"message","id":")" + std::string(90, 'm') + R"(","content":[]})"),
        part(R"({"type":"function_call","call_id":")" + std::string(80, 'z') + R"(","name":"r","arguments":"{\"a\":1"})") };
    const std::vector<ChatMessage> history {
        message("U1", "user", { textContentPart("go"), part(R"({"type":"image","data":"QUJD","mimeType":"image/png"})") }),
        message("A1", "assistant", { textContentPart("one"), textContentPart("two"), toolCall("c1") }),
        toolResult("T1", "c1", { textContentPart("ok") }),
        replayed,
        message("U2", "user", { textContentPart("more") }),
    };
    const ProviderInput first = providerInput(history, "Rules", makeProfile());
    const ProviderInput second = providerInput(history, "Rules", makeProfile());
    EXPECT_EQ(allItems(first), allItems(second));
    EXPECT_EQ(first.ranges, second.ranges);
}

TEST(PromptCacheKeyPrefix, First64Scalars)
{
    EXPECT_EQ(promptCacheKeyPrefix(std::string(70, 'k')), std::string(64, 'k'));
    EXPECT_EQ(promptCacheKeyPrefix("short"), "short");
    std::string emoji;
    for (int i = 0; i < 66; ++i)
        emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(promptCacheKeyPrefix(emoji), emoji.substr(0, 64 * 4));
    EXPECT_EQ(promptCacheKeyPrefix(""), "");
}

} // namespace
} // namespace quix
