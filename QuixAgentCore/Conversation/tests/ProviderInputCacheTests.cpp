#include "Conversation/ProviderInputCache.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON part(const std::string& json)
{
    return JSON::parse(json);
}

ChatMessage message(std::string id, std::string role, std::vector<JSON> content)
{
    ChatMessage made(std::move(role), std::move(content));
    made.id = std::move(id);
    return made;
}

ChatMessage toolResult(std::string id, std::string callID, std::string text)
{
    ChatMessage result = message(std::move(id), "toolResult", { textContentPart(std::move(text)) });
    result.toolCallId = std::move(callID);
    return result;
}

JSON toolCall(const std::string& id)
{
    return part(R"({"type":"toolCall","id":")" + id + R"(","name":"read","arguments":{"path":"a.txt"}})");
}

void madeWithModel(ChatMessage& reply, const std::string& model)
{
    reply.providerBinding = part(R"({"profile":{"model":")" + model + R"("}})");
}

const std::string longCallID = "call_" + std::string(70, 'x');

// A chat that reaches every road of the conversion: a reply with two calls of
// which one is answered (the other is answered "No result provided" by the
// next prompt), a prompt with an image and a context note, a reply replayed
// from stored items made by another model with a call id over 64 bytes, a
// reply with fallback ids, and a last call left unanswered.
struct Chat {
    std::vector<ChatMessage> messages;
    Profile profile;
    std::string instructions { "Be brief." };

    Chat()
    {
        profile.id = "work";
        profile.model = "gpt-5";
        profile.provider = "litellm";
        profile.endpoint = "https://gateway.example/v1/responses";
        profile.raw = part(R"({"reasoning":true})");

        ChatMessage a1 = message("A1", "assistant", { part(R"({"type":"thinking","thinking":"plan"})"),
                                                        textContentPart("Reading."), toolCall("call_1"), toolCall("call_2") });
        madeWithModel(a1, "gpt-5");
        ChatMessage u2 = message("U2", "user", { textContentPart("Look:"),
                                                   part(R"({"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"})") });
        u2.contextNote = ContextNote { "workspace", "The project moved." };
        ChatMessage a2 = message("A2", "assistant", { textContentPart("Done."), toolCall(longCallID) });
        madeWithModel(a2, "gpt-4.1");
        a2.reasoningReplay = true;
        a2.providerItems = std::vector<JSON> {
            part(R"({"type":"reasoning","id":"rs_1","encrypted_content":"opaque"})"),
            part(R"({"type":"message","id":"msg_1","content":[{"type":"output_text","text":"Done."}]})"),
            part(R"({"type":"function_call","id":"fc_1","call_id":")" + longCallID + R"(","name":"read","arguments":"{}"})"),
        };
        ChatMessage a4 = message("A4", "assistant", { textContentPart("One more."), toolCall("call_4") });
        madeWithModel(a4, "gpt-5");
        messages = {
            message("U1", "user", { textContentPart("Read a.txt") }),
            std::move(a1),
            toolResult("T1", "call_1", "hello"),
            std::move(u2),
            std::move(a2),
            toolResult("T2", longCallID, "long"),
            message("A3", "assistant", { textContentPart("First."), textContentPart("Second.") }),
            std::move(a4),
        };
    }

    ChatMessage& at(const std::string& id)
    {
        for (ChatMessage& held : messages) {
            if (held.id == id)
                return held;
        }
        throw std::logic_error("no message " + id);
    }
};

std::string freshBytes(const Chat& chat)
{
    const ProviderInput input = providerInput(replayableMessages(chat.messages), chat.instructions, chat.profile);
    return JSON::encodedData(JSON(JSON::Array(input.items)));
}

std::string cachedBytes(ProviderInputCache& cache, const Chat& chat)
{
    return cache.requestInput(chat.messages, chat.instructions, chat.profile)->bytes();
}

// Each message in its stored form, every field of it.
std::vector<std::string> storedForms(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> forms;
    for (const ChatMessage& message : messages)
        forms.push_back(JSON::encodedData(message.jsonValue()));
    return forms;
}

std::vector<std::string> carriedForms(const EncodedProviderInput& input)
{
    std::vector<std::string> forms;
    if (!input.messages())
        return forms;
    for (const std::shared_ptr<const ChatMessage>& message : *input.messages())
        forms.push_back(JSON::encodedData(message->jsonValue()));
    return forms;
}

TEST(ProviderInputCache, FirstWalkConvertsEverythingAndTheNextNothing)
{
    Chat chat;
    ProviderInputCache cache;
    EXPECT_EQ(cachedBytes(cache, chat), freshBytes(chat));
    EXPECT_EQ(cache.lastConverted(), chat.messages.size());
    EXPECT_EQ(cachedBytes(cache, chat), freshBytes(chat));
    EXPECT_EQ(cache.lastConverted(), 0u);
}

// Every kind of change that edits an item: after it, the kept input equals a
// fresh conversion byte for byte, and only the messages whose items changed
// (or whose place in the walk did) were converted again.
TEST(ProviderInputCache, EqualsAFreshBuildAfterEveryChange)
{
    constexpr std::size_t any = static_cast<std::size_t>(-1);
    struct Case {
        const char* name;
        std::function<void(Chat&)> change;
        std::size_t converted;
        // What the chat is like before the request that warms the cache.
        std::function<void(Chat&)> before {};
    };
    const std::vector<Case> cases {
        { "a new tool result", [](Chat& c) { c.messages.push_back(toolResult("T4", "call_4", "done")); }, 1 },
        { "a new prompt", [](Chat& c) { c.messages.push_back(message("U3", "user", { textContentPart("Next") })); }, 1 },
        { "a streamed reply recorded",
            [](Chat& c) { c.messages.push_back(message("A5", "assistant", { textContentPart("Sure.") })); }, 1 },
        { "a reply's text edited", [](Chat& c) { c.at("A3").content[1] = textContentPart("Changed."); }, 1 },
        { "a tool result's output slimmed", [](Chat& c) { c.at("T1").content = { textContentPart("[output kept aside]") }; }, 1 },
        { "image attachments stripped",
            [](Chat& c) { c.at("U2").content[1] = textContentPart("(image omitted: model does not support images)"); }, 1 },
        { "a context note added", [](Chat& c) { c.at("U1").contextNote = ContextNote { "workspace", "Moved." }; }, 1 },
        // Later replies' fallback ids count the messages that produced items.
        { "a message no longer replay eligible", [](Chat& c) { c.at("U1").replayEligible = false; }, 4 },
        { "refused reasoning no longer replayed", [](Chat& c) { c.at("A2").reasoningReplay = false; }, any },
        { "reasoning withheld by the profile", [](Chat& c) { c.profile.reasoningWithheld = { "A2" }; }, any },
        { "stored provider items slimmed", [](Chat& c) { c.at("A2").providerItems->erase(c.at("A2").providerItems->begin()); }, 1 },
        // The reply's calls are now sent bounded, and so is its result.
        { "the binding of a reply changed", [](Chat& c) { madeWithModel(c.at("A1"), "gpt-4.1"); }, 2 },
        { "the profile's model changed", [](Chat& c) { c.profile.model = "gpt-4.1"; }, any },
        { "image input turned on", [](Chat& c) { c.profile.raw = part(R"({"reasoning":true,"input":["text","image"]})"); }, any },
        { "the instruction role changed", [](Chat& c) { c.profile.raw = part(R"({"reasoning":false})"); }, any },
        { "the instructions changed", [](Chat& c) { c.instructions = "Be thorough."; }, 0 },
        { "no instructions", [](Chat& c) { c.instructions.clear(); }, 0 },
        // A later reply that shows a Gemini route trusts A2's ids, and with
        // them the id of the tool result that answers it.
        { "a reply shows a Gemini route",
            [](Chat& c) {
                ChatMessage reply = message("A5", "assistant", { textContentPart("Hi.") });
                madeWithModel(reply, "gpt-5");
                reply.providerIdentity = part(R"({"reportedModels":["gemini-2.5-pro"]})");
                c.messages.push_back(std::move(reply));
            },
            any },
        { "compacted into a summary",
            [](Chat& c) {
                ChatMessage summary = message("S1", "user", { textContentPart("Conversation summary:\nWe read a.txt.") });
                summary.kind = "compaction";
                summary.compaction = part(R"({"continuationText":"Go on."})");
                c.messages.erase(c.messages.begin(), c.messages.begin() + 6);
                c.messages.insert(c.messages.begin(), std::move(summary));
            },
            any },
        { "truncated after an edit", [](Chat& c) { c.messages.resize(3); }, 0 },
        { "a message removed from the middle", [](Chat& c) { c.messages.erase(c.messages.begin() + 2); }, any },
        { "a later message with the same id",
            [](Chat& c) { c.messages.push_back(message("A3", "assistant", { textContentPart("Again.") })); }, 1 },
        // Canonically equal, yet other bytes: the bytes are what is sent.
        { "a text in another normal form",
            [](Chat& c) { c.at("U1").content = { textContentPart("Re\xCC\x81sume\xCC\x81") }; }, 1,
            [](Chat& c) { c.at("U1").content = { textContentPart("R\xC3\xA9sum\xC3\xA9") }; } },
        // Thinking is shown only for replies of another model.
        { "thinking the request does not show", [](Chat& c) { c.at("A1").content[0] = part(R"({"type":"thinking","thinking":"new plan"})"); }, 0 },
        { "thinking the request shows", [](Chat& c) { c.at("A1").content[0] = part(R"({"type":"thinking","thinking":"new plan"})"); }, 1,
            [](Chat& c) { madeWithModel(c.at("A1"), "gpt-4.1"); } },
        { "a thinking part's other members",
            [](Chat& c) { c.at("A1").content[0] = part(R"({"type":"thinking","thinking":"plan","signature":"sig"})"); }, 1 },
        { "a thinking part turned into text", [](Chat& c) { c.at("A1").content[0] = part(R"({"type":"text","thinking":"plan"})"); }, 1 },
        { "a field the conversion does not read",
            [](Chat& c) {
                c.at("A3").usage = part(R"({"input":10})");
                c.at("A3").timestamp = 1.0;
            },
            0 },
        { "the source ids of a message", [](Chat& c) { c.at("U1").sourceMessageIDs = std::vector<std::string> { "U0" }; }, 0 },
        { "a message kept for display only added",
            [](Chat& c) {
                ChatMessage notice = message("N1", "user", { textContentPart("Model switched.") });
                notice.replayEligible = false;
                c.messages.insert(c.messages.begin() + 3, std::move(notice));
            },
            0 },
        { "a message kept for display only edited", [](Chat& c) { c.at("N1").content = { textContentPart("Switched back.") }; }, 0,
            [](Chat& c) {
                ChatMessage notice = message("N1", "user", { textContentPart("Model switched.") });
                notice.replayEligible = false;
                c.messages.push_back(std::move(notice));
            } },
        { "a message kept for display only now sent", [](Chat& c) { c.at("N1").replayEligible = true; }, 1,
            [](Chat& c) {
                ChatMessage notice = message("N1", "user", { textContentPart("Model switched.") });
                notice.replayEligible = false;
                c.messages.push_back(std::move(notice));
            } },
    };
    // A chat's context hands its messages over with stamps: a change that
    // only adds messages keeps the stamps of the others, any other change
    // replaces the context and stamps every message afresh, as the session
    // does.
    const auto stampedAfter = [](ChatContext& context, const std::vector<ChatMessage>& messages) {
        const std::vector<std::string> held = storedForms(context.messages());
        const std::vector<std::string> now = storedForms(messages);
        if (now.size() >= held.size() && std::equal(held.begin(), held.end(), now.begin())) {
            for (std::size_t index = held.size(); index < messages.size(); ++index)
                context.append(messages[index]);
        } else {
            context.assign(messages);
        }
    };
    for (const bool stamped : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (stamped ? " (stamped)" : ""));
            Chat chat;
            if (c.before)
                c.before(chat);
            ProviderInputCache cache;
            ChatContext context;
            context.assign(chat.messages);
            const auto walk = [&] {
                return stamped ? cache.requestInput(context, chat.instructions, chat.profile)
                               : cache.requestInput(chat.messages, chat.instructions, chat.profile);
            };
            (void)walk();
            c.change(chat);
            stampedAfter(context, chat.messages);
            const auto input = walk();
            EXPECT_EQ(input->bytes(), freshBytes(chat));
            if (c.converted != any) {
                EXPECT_EQ(cache.lastConverted(), c.converted);
            }
            // The input carries the messages as they are now, every one of them.
            EXPECT_EQ(carriedForms(*input), storedForms(chat.messages));
            // And again, now from what this walk kept.
            const auto again = walk();
            EXPECT_EQ(again->bytes(), freshBytes(chat));
            EXPECT_EQ(cache.lastConverted(), 0u);
            EXPECT_EQ(carriedForms(*again), storedForms(chat.messages));
        }
    }
}

// A request keeps its messages as they were while the chat moves on, and
// an input made from items carries none.
TEST(ProviderInputCache, AnInputKeepsItsMessagesAsTheyWere)
{
    Chat chat;
    ProviderInputCache cache;
    const auto first = cache.requestInput(chat.messages, chat.instructions, chat.profile);
    const std::vector<std::string> before = storedForms(chat.messages);

    chat.at("A3").usage = part(R"({"input":10})");
    chat.at("A1").content[0] = part(R"({"type":"thinking","thinking":"new plan"})");
    chat.messages.push_back(message("A5", "assistant", { textContentPart("Unfinished") }));
    const auto second = cache.requestInput(chat.messages, chat.instructions, chat.profile);

    EXPECT_EQ(carriedForms(*first), before);
    EXPECT_EQ(carriedForms(*second), storedForms(chat.messages));
    EXPECT_EQ(EncodedProviderInput({}, "key").messages(), nullptr);
}

TEST(ProviderInputCache, AFailedConversionKeepsWhatWasKept)
{
    Chat chat;
    ProviderInputCache cache;
    (void)cachedBytes(cache, chat);

    Chat broken;
    ChatMessage orphan = message("T9", "toolResult", { textContentPart("lost") });
    broken.messages.push_back(orphan);
    EXPECT_THAT([&] { (void)cachedBytes(cache, broken); },
        ThrowsAgentError("invalid_context", "Tool result has no call identity"));

    EXPECT_EQ(cachedBytes(cache, chat), freshBytes(chat));
    EXPECT_EQ(cache.lastConverted(), 0u);
}

TEST(ProviderInputCache, KeepsTheItemsOfEachMessage)
{
    Chat chat;
    ProviderInputCache cache;
    (void)cachedBytes(cache, chat);
    const ProviderInput fresh = providerInput(chat.messages, chat.instructions, chat.profile);
    for (const ChatMessage& held : chat.messages) {
        SCOPED_TRACE(held.id);
        const std::vector<JSON>* items = cache.itemsOf(held.id);
        ASSERT_NE(items, nullptr);
        // A range may begin with the outputs that answer calls left open,
        // which are not the message's own items.
        const ItemRange range = fresh.ranges.at(held.id);
        const auto end = fresh.items.begin() + range.end;
        const std::vector<JSON> own(end - static_cast<std::ptrdiff_t>(items->size()), end);
        EXPECT_EQ(JSON::encodedData(JSON(*items)), JSON::encodedData(JSON(own)));
    }
    EXPECT_EQ(cache.itemsOf("nobody"), nullptr);
}

TEST(ProviderInputCache, ConversionKeyFollowsTheConvertingSettings)
{
    Chat chat;
    const std::string key = conversionKey(chat.profile);
    Profile limited = chat.profile;
    limited.contextWindow = 1000;
    limited.maxOutput = 100;
    EXPECT_EQ(conversionKey(limited), key);
    Profile withheld = chat.profile;
    withheld.reasoningWithheld = { "A2" };
    EXPECT_NE(conversionKey(withheld), key);
    Profile role = chat.profile;
    role.fixedInstructionRole = "system";
    EXPECT_NE(conversionKey(role), key);
}

} // namespace
} // namespace quix
