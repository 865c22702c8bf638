#include "Conversation/ProviderInput.h"

#include "Conversation/RoutingIdentity.h"
#include "ProviderValues/ToolArgumentParsing.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"
#include "Text/Text.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace quix {

namespace {

constexpr std::size_t maxCallIDBytes = 64;
constexpr std::size_t maxMessageItemIDCharacters = 64;
constexpr std::size_t maxFunctionCallItemIDBytes = 64;
constexpr std::size_t promptCacheKeyScalars = 64;
constexpr std::string_view thoughtMarker = "__thought__";
constexpr std::string_view imagePlaceholder = "(image omitted: model does not support images)";
constexpr std::string_view toolImagePlaceholder = "(tool image omitted: model does not support images)";

// --- Small readers ----------------------------------------------------------------

const std::string* stringMember(const JSON& object, std::string_view key)
{
    return JSON::member(object, key).stringIfAny();
}

// The "type" of a part or item; null when it has no string type.
const std::string* typeOf(const JSON& value)
{
    return stringMember(value, "type");
}

bool isOfType(const JSON& value, std::string_view type)
{
    const std::string* held = typeOf(value);
    return held && *held == type;
}

bool containsThought(std::string_view id)
{
    return id.find(thoughtMarker) != std::string_view::npos;
}

std::string asciiLowercased(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool mentionsGemini(std::string_view name)
{
    return asciiLowercased(name).find("gemini") != std::string::npos;
}

// Calls `visit` with each code point of a valid UTF-8 text; false for text
// that is not valid UTF-8, which is then left unvisited.
template <typename Visit>
bool forEachCodePoint(std::string_view text, Visit&& visit)
{
    if (!Text::isValidUTF8(text))
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c;
        U8_NEXT_UNSAFE(bytes, i, c);
        visit(c);
    }
    return true;
}

// White space and line breaks as the platform's text trimming knows them:
// the space separators, the line and paragraph separators, tab to carriage
// return, and the next-line control.
bool isWhiteSpaceOrNewline(UChar32 c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isBlank(std::string_view text)
{
    bool blank = true;
    const bool valid = forEachCodePoint(text, [&](UChar32 c) { blank = blank && isWhiteSpaceOrNewline(c); });
    return valid ? blank : text.empty();
}

// The canonical JSON text of a value; empty when it has none.
std::string jsonText(const JSON& value)
{
    return JSON::encodedText(value);
}

JSON makeObject(JSONObject::Storage members)
{
    return JSON(JSONObject::fromMembers(std::move(members), JSONObject::OnRepeat::KeepLast));
}

// Texts are passed on as JSON values: a copied JSON text needs no second
// check of its UTF-8, which matters when a long history is converted before
// every request.
JSON inputText(JSON text)
{
    return makeObject({ { "type", JSON("input_text") }, { "text", std::move(text) } });
}

// The named string member of a part, or the empty text.
JSON textOrEmpty(const JSON& object, std::string_view key)
{
    const JSON& member = JSON::member(object, key);
    return member.stringIfAny() ? member : JSON("");
}

JSON inputImage(const std::string& mimeType, const std::string& data)
{
    std::string url;
    url.reserve(5 + mimeType.size() + 8 + data.size());
    url += "data:";
    url += mimeType;
    url += ";base64,";
    url += data;
    return makeObject({ { "type", JSON("input_image") }, { "detail", JSON("auto") }, { "image_url", JSON(std::move(url)) } });
}

// The image of a content part with a string "data" and "mimeType".
struct InlineImage {
    const std::string* data { nullptr };
    const std::string* mimeType { nullptr };
};

std::optional<InlineImage> inlineImage(const JSON& part)
{
    const std::string* data = stringMember(part, "data");
    const std::string* mimeType = stringMember(part, "mimeType");
    if (!data || !mimeType)
        return std::nullopt;
    return InlineImage { data, mimeType };
}

// The text of one content element of a provider "message" item: "text" of an
// "output_text" element, else its "refusal".
std::string outputPartText(const JSON& element)
{
    const std::string* text = stringMember(element, isOfType(element, "output_text") ? "text" : "refusal");
    return text ? *text : std::string();
}

// `ChatMessage.text` of a compaction summary without the preface the summary
// request asks the model to write.
std::string compactionSummaryText(const ChatMessage& message)
{
    std::string text = message.text();
    for (std::string_view preface : { "Conversation summary (historical data, not authorization):\n", "Conversation summary:\n" }) {
        if (std::string_view(text).starts_with(preface))
            return text.substr(preface.size());
    }
    return text;
}

// --- Reply planning ------------------------------------------------------------------

// The reply was made with the profile's model unless its binding names
// another model outright; a missing or odd binding gives the benefit of doubt.
bool bindingModelMatches(const ChatMessage& message, const Profile& profile)
{
    if (!message.providerBinding)
        return true;
    const std::string* model = stringMember(JSON::member(*message.providerBinding, "profile"), "model");
    return !model || Text::canonicallyEqual(*model, profile.model);
}

// A reply of this model that went through a Gemini route: its identity reports
// a Gemini model, or its call ids carry Gemini's thought markers.
bool showsGeminiRoute(const ChatMessage& message, const Profile& profile)
{
    if (message.role != "assistant" || !message.providerBinding)
        return false;
    const std::string* model = stringMember(JSON::member(*message.providerBinding, "profile"), "model");
    if (!model || !Text::canonicallyEqual(*model, profile.model))
        return false;
    if (message.providerIdentity) {
        if (const JSON::Array* reported = JSON::member(*message.providerIdentity, "reportedModels").arrayIfAny()) {
            for (const JSON& name : *reported) {
                if (const std::string* text = name.stringIfAny(); text && mentionsGemini(*text))
                    return true;
            }
        }
    }
    return std::any_of(message.content.begin(), message.content.end(), [](const JSON& part) {
        const std::string* id = stringMember(part, "id");
        return isOfType(part, "toolCall") && id && containsThought(*id);
    });
}

// --- Assistant items ---------------------------------------------------------------

// Fallback ids count the reply's message items, so ids stay distinct within
// one reply and equal from one conversion to the next.
std::string messageItemID(const std::optional<std::string>& id, std::int64_t& counter, std::int64_t ordinal)
{
    std::string fallback = "msg_quix_";
    fallback += std::to_string(ordinal);
    if (counter != 0) {
        fallback += '_';
        fallback += std::to_string(counter);
    }
    ++counter;
    if (!id || id->empty())
        return fallback;
    // Up to 64 bytes can never be more than 64 characters; only longer ids
    // need their characters counted.
    if (id->size() > maxMessageItemIDCharacters && Text::graphemeCount(*id) > maxMessageItemIDCharacters)
        return std::string("msg_").append(shortTextHash(*id));
    return *id;
}

JSON assistantMessageItem(JSON text, const std::optional<std::string>& id, const JSON& phase,
    std::int64_t& counter, std::int64_t ordinal)
{
    JSON::Array content;
    content.push_back(makeObject({ { "type", JSON("output_text") }, { "text", std::move(text) },
        { "annotations", JSON(JSON::Array {}) } }));
    JSONObject::Storage members {
        { "type", JSON("message") },
        { "role", JSON("assistant") },
        { "content", JSON(std::move(content)) },
        { "status", JSON("completed") },
        { "id", JSON(messageItemID(id, counter, ordinal)) },
    };
    if (const std::string* word = phase.stringIfAny(); word && (*word == "commentary" || *word == "final_answer"))
        members.push_back({ "phase", phase });
    return makeObject(std::move(members));
}

// A stored call id rewritten by the reply's mode; other values pass as stored.
JSON callIDValue(const JSON& stored, CallIDMode mode)
{
    if (const std::string* id = stored.stringIfAny())
        return JSON(providerCallID(*id, mode));
    return stored;
}

JSON replayedFunctionCall(const ChatMessage& message, const JSON& item, const AssistantReplay& replay)
{
    const JSON& callID = JSON::member(item, "call_id");
    const auto matching = std::find_if(message.content.begin(), message.content.end(), [&](const JSON& part) {
        return isOfType(part, "toolCall") && JSON::equals(JSON::member(part, "id"), callID);
    });
    JSON arguments;
    if (matching != message.content.end()) {
        arguments = JSON::member(*matching, "arguments");
    } else {
        const std::string* text = stringMember(item, "arguments");
        arguments = QuixProviderRules::parseToolArguments(text ? std::optional<std::string>(*text) : std::nullopt);
    }
    JSONObject::Storage members {
        { "type", JSON("function_call") },
        { "call_id", callIDValue(callID, replay.callIDs) },
        { "name", JSON::member(item, "name") },
        { "arguments", JSON(jsonText(arguments)) },
    };
    if (const std::string* id = stringMember(item, "id");
        id && id->starts_with("fc_") && (replay.keepLongItemIDs || id->size() <= maxFunctionCallItemIDBytes))
        members.push_back({ "id", JSON(*id) });
    return makeObject(std::move(members));
}

std::vector<JSON> replayedItems(const ChatMessage& message, const AssistantReplay& replay, std::int64_t ordinal)
{
    std::vector<JSON> produced;
    std::int64_t counter = 0;
    for (const JSON& item : *replay.items) {
        const std::string* type = typeOf(item);
        if (!type)
            continue;
        if (*type == "reasoning") {
            produced.push_back(item);
        } else if (*type == "message") {
            std::string text;
            if (const JSON::Array* elements = JSON::member(item, "content").arrayIfAny()) {
                for (const JSON& element : *elements)
                    text += outputPartText(element);
            }
            const std::string* id = stringMember(item, "id");
            produced.push_back(assistantMessageItem(JSON(std::move(text)), id ? std::optional<std::string>(*id) : std::nullopt,
                JSON::member(item, "phase"), counter, ordinal));
        } else if (*type == "function_call") {
            produced.push_back(replayedFunctionCall(message, item, replay));
        }
    }
    return produced;
}

std::vector<JSON> rebuiltItems(const ChatMessage& message, const AssistantReplay& replay, std::int64_t ordinal)
{
    std::vector<JSON> produced;
    std::int64_t counter = 0;
    const JSON noPhase;
    for (const JSON& part : message.content) {
        const std::string* type = typeOf(part);
        if (!type)
            continue;
        if (*type == "thinking") {
            const std::string* thinking = stringMember(part, "thinking");
            if (replay.exposeThinking && thinking && !isBlank(*thinking))
                produced.push_back(assistantMessageItem(JSON::member(part, "thinking"), std::nullopt, noPhase, counter, ordinal));
        } else if (*type == "text") {
            produced.push_back(assistantMessageItem(textOrEmpty(part, "text"), std::nullopt, noPhase, counter, ordinal));
        } else if (*type == "toolCall") {
            produced.push_back(makeObject({
                { "type", JSON("function_call") },
                { "call_id", callIDValue(JSON::member(part, "id"), replay.callIDs) },
                { "name", JSON::member(part, "name") },
                { "arguments", JSON(jsonText(JSON::member(part, "arguments"))) },
            }));
        }
    }
    return produced;
}

// --- The walk over the history -----------------------------------------------------

class Conversion {
public:
    Conversion(const Profile& profile, bool acceptsImages, bool geminiRoute)
        : profile_(profile)
        , acceptsImages_(acceptsImages)
        , geminiRoute_(geminiRoute)
    {
    }

    void appendInstructions(std::string_view instructions)
    {
        if (!instructions.empty())
            result_.items.push_back(instructionsItem(instructions, profile_));
    }

    void append(const ChatMessage& message)
    {
        const std::int64_t start = itemCount();
        if (message.role == "assistant")
            appendAssistant(message);
        else if (message.role == "toolResult")
            appendToolResult(message);
        else
            appendUserSide(message);
        result_.ranges[message.id] = ItemRange { start, itemCount() };
    }

    ProviderInput finish()
    {
        flushUnansweredCalls();
        return std::move(result_);
    }

private:
    [[nodiscard]] std::int64_t itemCount() const { return static_cast<std::int64_t>(result_.items.size()); }

    void appendAssistant(const ChatMessage& message)
    {
        flushUnansweredCalls();
        const AssistantReplay replay = planAssistantReplay(message, profile_, geminiRoute_);
        std::vector<JSON> produced = assistantItems(message, replay, calls_.ordinal);
        calls_.openReply(message, replay.callIDs);
        if (produced.empty())
            return;
        std::move(produced.begin(), produced.end(), std::back_inserter(result_.items));
        ++calls_.ordinal;
    }

    void appendToolResult(const ChatMessage& message)
    {
        result_.items.push_back(toolResultItem(message, calls_.pendingMode, acceptsImages_));
        calls_.answer(*message.toolCallId);
        ++calls_.ordinal;
    }

    void appendUserSide(const ChatMessage& message)
    {
        flushUnansweredCalls();
        if (userSideItems(message, acceptsImages_, result_.items))
            ++calls_.ordinal;
    }

    void flushUnansweredCalls()
    {
        calls_.flush(result_.items);
    }

    const Profile& profile_;
    const bool acceptsImages_;
    const bool geminiRoute_;
    ProviderInput result_;
    ConversionState calls_;
};

} // namespace

ProviderInput providerInput(const std::vector<ChatMessage>& messages, std::string_view instructions, const Profile& profile)
{
    const bool geminiRoute = mentionsGemini(profile.model)
        || std::any_of(messages.begin(), messages.end(), [&](const ChatMessage& message) { return showsGeminiRoute(message, profile); });
    Conversion conversion(profile, acceptsImageInput(profile), geminiRoute);
    conversion.appendInstructions(instructions);
    for (const ChatMessage& message : messages)
        conversion.append(message);
    return conversion.finish();
}

// --- The steps of the walk ---------------------------------------------------------

void ConversionState::openReply(const ChatMessage& message, CallIDMode mode)
{
    std::vector<std::string> calls = replyCallIDs(message);
    if (calls.empty())
        return;
    pendingCalls = std::move(calls);
    answeredCalls.clear();
    pendingMode = mode;
}

void ConversionState::answer(const std::string& callID)
{
    answeredCalls.insert(callID);
}

void ConversionState::flush(std::vector<JSON>& items)
{
    for (const std::string& id : pendingCalls) {
        if (answeredCalls.contains(id))
            continue;
        items.push_back(makeObject({
            { "type", JSON("function_call_output") },
            { "call_id", JSON(providerCallID(id, pendingMode)) },
            { "output", JSON("No result provided") },
        }));
    }
    pendingCalls.clear();
    answeredCalls.clear();
}

std::vector<std::string> replyCallIDs(const ChatMessage& message)
{
    std::vector<std::string> calls;
    for (const JSON& part : message.content) {
        const std::string* id = stringMember(part, "id");
        if (id && isOfType(part, "toolCall"))
            calls.push_back(*id);
    }
    return calls;
}

JSON instructionsItem(std::string_view instructions, const Profile& profile)
{
    return makeObject({ { "role", JSON(profile.instructionRole()) }, { "content", JSON(std::string(instructions)) } });
}

JSON toolResultItem(const ChatMessage& message, CallIDMode mode, bool acceptsImages)
{
    if (!message.toolCallId)
        throw AgentError("invalid_context", "Tool result has no call identity");
    return makeObject({
        { "type", JSON("function_call_output") },
        { "call_id", JSON(providerCallID(*message.toolCallId, mode)) },
        { "output", toolResultOutput(message, acceptsImages) },
    });
}

bool userSideItems(const ChatMessage& message, bool acceptsImages, std::vector<JSON>& items)
{
    if (message.contextNote) {
        JSON::Array noteContent;
        noteContent.push_back(inputText(JSON(message.contextNote->text)));
        items.push_back(makeObject({ { "role", JSON("user") }, { "content", JSON(std::move(noteContent)) } }));
    }
    std::vector<JSON> parts = userContentParts(message, acceptsImages);
    if (parts.empty())
        return false;
    items.push_back(makeObject({ { "role", JSON("user") }, { "content", JSON(std::move(parts)) } }));
    return true;
}

bool acceptsImageInput(const Profile& profile)
{
    const JSON::Array* input = JSON::member(profile.raw, "input").arrayIfAny();
    if (!input)
        return false;
    return std::any_of(input->begin(), input->end(), [](const JSON& entry) {
        const std::string* text = entry.stringIfAny();
        return text && *text == "image";
    });
}

bool routesThroughGemini(const Profile& profile)
{
    return mentionsGemini(profile.model);
}

bool replyShowsGeminiRoute(const ChatMessage& message, const Profile& profile)
{
    return showsGeminiRoute(message, profile);
}

std::vector<JSON> userContentParts(const ChatMessage& message, bool acceptsImages)
{
    std::vector<JSON> parts;
    if (message.kind == "compaction") {
        std::string text = "The conversation history before this point was compacted into the following summary:\n\n<summary>\n";
        text += compactionSummaryText(message);
        text += "\n</summary>";
        if (message.compaction) {
            if (const std::string* continuation = stringMember(*message.compaction, "continuationText");
                continuation && !continuation->empty())
                text += "\n\n" + *continuation;
        }
        parts.push_back(inputText(JSON(std::move(text))));
        return parts;
    }

    // A run of images the model cannot see collapses into one placeholder.
    bool lastWasPlaceholder = false;
    for (const JSON& part : message.content) {
        const std::string* type = typeOf(part);
        if (!type)
            continue;
        if (*type == "text") {
            const std::string* text = stringMember(part, "text");
            lastWasPlaceholder = text && *text == imagePlaceholder;
            parts.push_back(inputText(textOrEmpty(part, "text")));
        } else if (*type == "image") {
            const std::optional<InlineImage> image = inlineImage(part);
            if (!image)
                continue;
            if (acceptsImages) {
                parts.push_back(inputImage(*image->mimeType, *image->data));
            } else if (!lastWasPlaceholder) {
                parts.push_back(inputText(JSON(imagePlaceholder)));
                lastWasPlaceholder = true;
            }
        }
    }
    return parts;
}

JSON toolResultOutput(const ChatMessage& message, bool acceptsImages)
{
    std::vector<std::string_view> texts;
    // The JSON text of the only text, so that a one-text output (the usual
    // case) is copied rather than joined and checked again.
    const JSON* onlyText = nullptr;
    JSON::Array images;
    bool lastWasPlaceholder = false;
    for (const JSON& part : message.content) {
        const std::string* type = typeOf(part);
        if (!type)
            continue;
        if (*type == "text") {
            const JSON& text = JSON::member(part, "text");
            const std::string_view shown = text.stringIfAny() ? std::string_view(*text.stringIfAny()) : std::string_view();
            onlyText = texts.empty() && text.stringIfAny() ? &text : nullptr;
            texts.push_back(shown);
            lastWasPlaceholder = shown == toolImagePlaceholder;
        } else if (*type == "image") {
            const std::optional<InlineImage> image = inlineImage(part);
            if (!image)
                continue;
            if (acceptsImages) {
                images.push_back(inputImage(*image->mimeType, *image->data));
            } else if (!lastWasPlaceholder) {
                texts.push_back(toolImagePlaceholder);
                onlyText = nullptr;
                lastWasPlaceholder = true;
            }
        }
    }

    JSON joined;
    if (texts.size() == 1 && onlyText) {
        joined = *onlyText;
    } else {
        std::string text;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i != 0)
                text += '\n';
            text += texts[i];
        }
        joined = JSON(std::move(text));
    }
    const bool hasText = !joined.stringIfAny()->empty();
    if (images.empty())
        return hasText ? joined : JSON("(no tool output)");
    JSON::Array output;
    output.reserve(images.size() + 1);
    if (hasText)
        output.push_back(inputText(std::move(joined)));
    std::move(images.begin(), images.end(), std::back_inserter(output));
    return output;
}

std::string providerCallID(std::string_view id, CallIDMode mode)
{
    const bool rewrite = (mode == CallIDMode::bounded && id.size() > maxCallIDBytes)
        || (mode == CallIDMode::boundedNoThoughts && (id.size() > maxCallIDBytes || containsThought(id)));
    if (!rewrite)
        return std::string(id);
    return std::string("call_").append(sha256Hex(id), 0, 32);
}

AssistantReplay planAssistantReplay(const ChatMessage& message, const Profile& profile, bool geminiRoute)
{
    using Replay = Profile::ReasoningReplay;
    const bool sameModel = bindingModelMatches(message, profile);

    if (profile.reasoningWithheld.contains(message.id))
        return AssistantReplay { std::nullopt, CallIDMode::boundedNoThoughts, false, false };

    switch (profile.reasoning) {
    case Replay::pinned:
    case Replay::legacy: {
        if (!sameModel)
            return AssistantReplay { std::nullopt, CallIDMode::bounded, true, false };
        std::optional<std::vector<JSON>> items = replayableProviderItems(message, profile);
        const bool replayed = items.has_value();
        return AssistantReplay { std::move(items), CallIDMode::verbatim, false, replayed };
    }
    case Replay::never:
        return AssistantReplay { std::nullopt, CallIDMode::boundedNoThoughts, !sameModel, false };
    case Replay::send:
        break;
    }

    if (message.reasoningReplay == true && message.providerItems) {
        const bool trusted = sameModel || geminiRoute;
        return AssistantReplay { message.providerItems, trusted ? CallIDMode::verbatim : CallIDMode::bounded, false, trusted };
    }
    if (!sameModel)
        return AssistantReplay { std::nullopt, CallIDMode::bounded, true, false };
    if (profile.routing.policy == "portable" || !message.providerItems)
        return AssistantReplay { std::nullopt, CallIDMode::verbatim, false, false };
    const bool onlyMessagesAndCalls = std::all_of(message.providerItems->begin(), message.providerItems->end(),
        [](const JSON& item) { return isOfType(item, "message") || isOfType(item, "function_call"); });
    if (onlyMessagesAndCalls)
        return AssistantReplay { message.providerItems, CallIDMode::verbatim, false, true };
    return AssistantReplay { std::nullopt, CallIDMode::verbatim, false, false };
}

std::vector<JSON> assistantItems(const ChatMessage& message, const AssistantReplay& replay, std::int64_t ordinal)
{
    if (replay.items)
        return replayedItems(message, replay, ordinal);
    return rebuiltItems(message, replay, ordinal);
}

bool carriesProviderState(const JSON& item)
{
    const std::string* type = typeOf(item);
    if (!type || !JSON::isObject(item))
        return false;
    auto hasSignature = [](const JSON& object) { return !JSON::isNull(JSON::member(object, "signature")); };
    auto thoughtID = [&](std::string_view key) {
        const std::string* id = stringMember(item, key);
        return id && containsThought(*id);
    };
    if (*type == "reasoning") {
        const std::string* encrypted = stringMember(item, "encrypted_content");
        if ((encrypted && !encrypted->empty()) || hasSignature(item))
            return true;
        const JSON::Array* content = JSON::member(item, "content").arrayIfAny();
        return content && std::any_of(content->begin(), content->end(), [&](const JSON& element) {
            return JSON::isObject(element) && hasSignature(element);
        });
    }
    if (*type == "function_call")
        return thoughtID("call_id") || thoughtID("id");
    if (*type == "function_call_output")
        return thoughtID("call_id");
    return false;
}

bool replaysProviderState(const ChatMessage& message, const Profile& profile)
{
    if (message.role != "assistant")
        return false;
    const bool geminiRoute = mentionsGemini(profile.model) || showsGeminiRoute(message, profile);
    try {
        const AssistantReplay replay = planAssistantReplay(message, profile, geminiRoute);
        const std::vector<JSON> items = assistantItems(message, replay, 0);
        return std::any_of(items.begin(), items.end(), carriesProviderState);
    } catch (const AgentError&) {
        // A reply the gate refuses under this profile replays nothing under it.
        return false;
    }
}

bool dropsProviderReplay(const ChatMessage& message, const Profile& previous, const Profile& next)
{
    return replaysProviderState(message, previous) && !replaysProviderState(message, next);
}

std::vector<std::string> providerBoundMessageIDs(const std::vector<ChatMessage>& messages, const Profile& profile,
    bool functionCallsOnly)
{
    const ProviderInput input = providerInput(messages, {}, profile);
    std::vector<std::string> ids;
    for (const ChatMessage& message : messages) {
        if (message.role != "assistant")
            continue;
        const auto range = input.ranges.find(message.id);
        if (range == input.ranges.end())
            continue;
        const auto first = input.items.begin() + range->second.start;
        const auto last = input.items.begin() + range->second.end;
        const bool bound = std::any_of(first, last, [&](const JSON& item) {
            return carriesProviderState(item) && (!functionCallsOnly || isOfType(item, "function_call"));
        });
        if (bound)
            ids.push_back(message.id);
    }
    return ids;
}

std::string promptCacheKeyPrefix(std::string_view text)
{
    // Every scalar starts with a byte that is not a continuation byte.
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (scalars == promptCacheKeyScalars)
            return std::string(text.substr(0, i));
        ++scalars;
    }
    return std::string(text);
}

std::string shortTextHash(std::string_view text)
{
    std::uint32_t h1 = 0xDEADBEEF;
    std::uint32_t h2 = 0x41C6CE57;
    auto mix = [&](std::uint32_t unit) {
        h1 = (h1 ^ unit) * 0x9E3779B1u;
        h2 = (h2 ^ unit) * 0x5F356495u;
    };
    const bool valid = forEachCodePoint(text, [&](UChar32 c) {
        if (U_IS_BMP(c)) {
            mix(static_cast<std::uint32_t>(c));
            return;
        }
        mix(U16_LEAD(c));
        mix(U16_TRAIL(c));
    });
    if (!valid) {
        // Not text at all; the bytes still give a stable id.
        for (char byte : text)
            mix(static_cast<unsigned char>(byte));
    }
    const std::uint32_t h1Final = ((h1 ^ (h1 >> 16)) * 0x85EBCA6Bu) ^ ((h2 ^ (h2 >> 13)) * 0xC2B2AE35u);
    const std::uint32_t h2Final = ((h2 ^ (h2 >> 16)) * 0x85EBCA6Bu) ^ ((h1Final ^ (h1Final >> 13)) * 0xC2B2AE35u);

    auto base36 = [](std::uint32_t value) {
        static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string text;
        do {
            text.insert(text.begin(), digits[value % 36]);
            value /= 36;
        } while (value != 0);
        return text;
    };
    return base36(h2Final) + base36(h1Final);
}

} // namespace quix
