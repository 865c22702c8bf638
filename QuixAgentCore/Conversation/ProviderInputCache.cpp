#include "Conversation/ProviderInputCache.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace quix {

namespace {

// --- Byte-exact sameness ----------------------------------------------------------
//
// JSON::equals and the message's own equality compare texts by canonical
// equivalence, so two values they call equal may still encode to different
// bytes. A kept item may stand in for a fresh one only when its source is the
// same in every byte.

bool identical(const JSON& a, const JSON& b);

bool identical(const JSON::Array& a, const JSON::Array& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const JSON& left, const JSON& right) { return identical(left, right); });
}

bool identical(const JSON& a, const JSON& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSON::Kind::Null:
        return true;
    case JSON::Kind::Bool:
        return *a.boolIfAny() == *b.boolIfAny();
    case JSON::Kind::Number:
        return std::bit_cast<std::uint64_t>(*a.numberIfAny()) == std::bit_cast<std::uint64_t>(*b.numberIfAny());
    case JSON::Kind::String:
        return *a.stringIfAny() == *b.stringIfAny();
    case JSON::Kind::Array:
        return identical(*a.arrayIfAny(), *b.arrayIfAny());
    case JSON::Kind::Object: {
        const JSON::Object& left = *a.objectIfAny();
        const JSON::Object& right = *b.objectIfAny();
        return std::equal(left.begin(), left.end(), right.begin(), right.end(),
            [](const JSONMember& x, const JSONMember& y) { return x.key == y.key && identical(x.value, y.value); });
    }
    }
    return false;
}

bool identical(const std::optional<JSON>& a, const std::optional<JSON>& b)
{
    return a.has_value() == b.has_value() && (!a || identical(*a, *b));
}

bool identical(const std::optional<std::vector<JSON>>& a, const std::optional<std::vector<JSON>>& b)
{
    return a.has_value() == b.has_value() && (!a || identical(*a, *b));
}

bool identicalNotes(const std::optional<ContextNote>& a, const std::optional<ContextNote>& b)
{
    return a.has_value() == b.has_value() && (!a || a->text == b->text);
}

// Every field the conversion reads, and nothing else: a change of a field it
// does not read (a usage, a timestamp) keeps the items.
bool sameSource(const ChatMessage& a, const ChatMessage& b)
{
    return a.id == b.id && a.role == b.role && a.toolCallId == b.toolCallId && a.kind == b.kind
        && a.reasoningReplay == b.reasoningReplay && identical(a.content, b.content)
        && identical(a.providerItems, b.providerItems) && identical(a.providerBinding, b.providerBinding)
        && identical(a.providerIdentity, b.providerIdentity) && identical(a.compaction, b.compaction)
        && identicalNotes(a.contextNote, b.contextNote);
}

void appendField(std::string& key, std::string_view field)
{
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

} // namespace

std::string conversionKey(const Profile& profile)
{
    std::string key;
    appendField(key, JSON::encodedText(profile.raw));
    appendField(key, profile.id);
    appendField(key, profile.api);
    appendField(key, profile.model);
    appendField(key, profile.provider);
    appendField(key, JSON::encodedText(profile.routing.raw));
    appendField(key, profile.routing.policy);
    appendField(key, JSON::encodedText(profile.routingBinding()));
    appendField(key, std::to_string(static_cast<int>(profile.reasoning)));
    appendField(key, profile.instructionRole());
    appendField(key, std::to_string(profile.reasoningWithheld.size()));
    for (const std::string& id : profile.reasoningWithheld)
        appendField(key, id);
    return key;
}

struct ProviderInputCache::Entry {
    // The message as it was converted.
    ChatMessage source;
    std::vector<JSON> items;
    // The items' canonical bytes, joined with commas.
    std::string bytes;
    // A reply: the ordinal its fallback ids were made with.
    std::int64_t ordinal { 0 };
    // A reply: the mode its calls are sent in; a tool result: the mode it
    // was sent in.
    CallIDMode mode { CallIDMode::verbatim };
    // The message counts as one that produced items.
    bool produced { false };
};

class ProviderInputCache::Walk {
public:
    Walk(const ProviderInputCache& cache, const Profile& profile, bool geminiRoute, bool reuse, std::size_t expectedBytes)
        : cache_(cache)
        , profile_(profile)
        , acceptsImages_(acceptsImageInput(profile))
        , geminiRoute_(geminiRoute)
        , reuse_(reuse)
    {
        bytes_.reserve(expectedBytes + expectedBytes / 8 + 64);
        bytes_ += '[';
    }

    void appendInstructions(std::string_view instructions)
    {
        if (instructions.empty())
            return;
        appendItem(instructionsItem(instructions, profile_));
    }

    void append(const ChatMessage& message)
    {
        if (message.role == "assistant")
            appendAssistant(message);
        else if (message.role == "toolResult")
            appendToolResult(message);
        else
            appendUserSide(message);
    }

    std::string finish()
    {
        flush();
        bytes_ += ']';
        return std::move(bytes_);
    }

    [[nodiscard]] std::size_t convertedCount() const noexcept { return converted_; }
    [[nodiscard]] std::unordered_map<std::string, std::shared_ptr<const Entry>> takeEntries() { return std::move(next_); }

private:
    void appendAssistant(const ChatMessage& message)
    {
        flush();
        const std::int64_t ordinal = state_.ordinal;
        std::shared_ptr<const Entry> entry = kept(message, [&](const Entry& held) { return held.ordinal == ordinal; });
        if (!entry) {
            const AssistantReplay replay = planAssistantReplay(message, profile_, geminiRoute_);
            entry = converted(message, assistantItems(message, replay, ordinal), ordinal, replay.callIDs);
        }
        state_.openReply(message, entry->mode);
        use(message, std::move(entry));
    }

    void appendToolResult(const ChatMessage& message)
    {
        const CallIDMode mode = state_.pendingMode;
        std::shared_ptr<const Entry> entry = kept(message, [&](const Entry& held) { return held.mode == mode; });
        if (!entry)
            entry = converted(message, { toolResultItem(message, mode, acceptsImages_) }, 0, mode);
        state_.answer(*message.toolCallId);
        use(message, std::move(entry));
    }

    void appendUserSide(const ChatMessage& message)
    {
        flush();
        std::shared_ptr<const Entry> entry = kept(message, [](const Entry&) { return true; });
        if (!entry) {
            std::vector<JSON> items;
            const bool produced = userSideItems(message, acceptsImages_, items);
            entry = converted(message, std::move(items), 0, CallIDMode::verbatim, produced);
        }
        use(message, std::move(entry));
    }

    // The kept entry of the message when its source and what the walk hands
    // it are unchanged.
    template <typename SameWalk>
    std::shared_ptr<const Entry> kept(const ChatMessage& message, SameWalk&& sameWalk) const
    {
        if (!reuse_)
            return nullptr;
        const auto found = cache_.entries_.find(message.id);
        if (found == cache_.entries_.end() || !sameWalk(*found->second) || !sameSource(found->second->source, message))
            return nullptr;
        return found->second;
    }

    std::shared_ptr<const Entry> converted(const ChatMessage& message, std::vector<JSON> items, std::int64_t ordinal,
        CallIDMode mode, std::optional<bool> produced = std::nullopt)
    {
        auto entry = std::make_shared<Entry>();
        entry->source = message;
        for (const JSON& item : items) {
            if (!entry->bytes.empty())
                entry->bytes += ',';
            JSON::encodeInto(item, entry->bytes);
        }
        entry->produced = produced.value_or(!items.empty());
        entry->items = std::move(items);
        entry->ordinal = ordinal;
        entry->mode = mode;
        ++converted_;
        return entry;
    }

    void use(const ChatMessage& message, std::shared_ptr<const Entry> entry)
    {
        appendBytes(entry->bytes);
        if (entry->produced)
            ++state_.ordinal;
        next_.insert_or_assign(message.id, std::move(entry));
    }

    void flush()
    {
        if (state_.pendingCalls.empty())
            return;
        std::vector<JSON> outputs;
        state_.flush(outputs);
        for (const JSON& output : outputs)
            appendItem(output);
    }

    void appendItem(const JSON& item)
    {
        if (!first_)
            bytes_ += ',';
        JSON::encodeInto(item, bytes_);
        first_ = false;
    }

    void appendBytes(std::string_view bytes)
    {
        if (bytes.empty())
            return;
        if (!first_)
            bytes_ += ',';
        bytes_ += bytes;
        first_ = false;
    }

    const ProviderInputCache& cache_;
    const Profile& profile_;
    const bool acceptsImages_;
    const bool geminiRoute_;
    const bool reuse_;
    ConversionState state_;
    std::string bytes_;
    bool first_ { true };
    std::size_t converted_ { 0 };
    std::unordered_map<std::string, std::shared_ptr<const Entry>> next_;
};

std::shared_ptr<const EncodedProviderInput> ProviderInputCache::requestInput(const std::vector<ChatMessage>& messages,
    std::string_view instructions, const Profile& profile)
{
    // The route is decided by the whole history; a reply that shows a
    // Gemini route changes how every reply's call ids are sent.
    const bool geminiRoute = routesThroughGemini(profile)
        || std::any_of(messages.begin(), messages.end(), [&](const ChatMessage& message) {
               return message.replayEligible && replyShowsGeminiRoute(message, profile);
           });
    std::string key = conversionKey(profile);
    std::string settings = key;
    settings += geminiRoute ? "|gemini" : "|direct";

    Walk walk(*this, profile, geminiRoute, settings == settings_, lastBytes_);
    walk.appendInstructions(instructions);
    for (const ChatMessage& message : messages) {
        if (message.replayEligible)
            walk.append(message);
    }
    auto input = std::make_shared<EncodedProviderInput>();
    input->bytes = walk.finish();
    input->conversionKey = std::move(key);

    entries_ = walk.takeEntries();
    settings_ = std::move(settings);
    lastBytes_ = input->bytes.size();
    lastConverted_ = walk.convertedCount();
    return input;
}

const std::vector<JSON>* ProviderInputCache::itemsOf(const std::string& messageID) const
{
    const auto found = entries_.find(messageID);
    return found == entries_.end() ? nullptr : &found->second->items;
}

void ProviderInputCache::clear() noexcept
{
    entries_.clear();
    settings_.clear();
    lastBytes_ = 0;
    lastConverted_ = 0;
}

} // namespace quix
