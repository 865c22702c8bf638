#include "Conversation/ProviderInputCache.h"

#include <algorithm>
#include <bit>
#include <optional>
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

// The text of a "thinking" part is read only for a reply rebuilt with its
// thinking shown; whether a reply is, follows from fields compared anyway
// (its binding, its stored items, its replay mark and its id).
bool identicalPart(const JSON& a, const JSON& b, bool readsThinking)
{
    const JSON::Object* left = a.objectIfAny();
    const JSON::Object* right = b.objectIfAny();
    if (readsThinking || !left || !right)
        return identical(a, b);
    if (left->size() != right->size())
        return false;
    // "thinking" sorts before "type", so its value is compared last, once
    // the part's type is known.
    const JSON* leftThinking = nullptr;
    const JSON* rightThinking = nullptr;
    bool thinkingPart = false;
    for (auto x = left->begin(), y = right->begin(); x != left->end(); ++x, ++y) {
        if (x->key != y->key)
            return false;
        if (x->key == "thinking") {
            leftThinking = &x->value;
            rightThinking = &y->value;
            continue;
        }
        if (!identical(x->value, y->value))
            return false;
        if (x->key == "type") {
            const std::string* type = x->value.stringIfAny();
            thinkingPart = type && *type == "thinking";
        }
    }
    return thinkingPart || !leftThinking || identical(*leftThinking, *rightThinking);
}

bool identicalContent(const std::vector<JSON>& a, const std::vector<JSON>& b, bool readsThinking)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [&](const JSON& left, const JSON& right) { return identicalPart(left, right, readsThinking); });
}

// Every field the conversion reads, and nothing else: a change of a field it
// does not read (a usage, a timestamp) keeps the items. Whether the message
// is sent at all is one of them: a message not sent has no items.
bool sameSource(const ChatMessage& a, const ChatMessage& b, bool readsThinking)
{
    return a.id == b.id && a.role == b.role && a.replayEligible == b.replayEligible && a.toolCallId == b.toolCallId
        && a.kind == b.kind && a.reasoningReplay == b.reasoningReplay && identical(a.providerItems, b.providerItems)
        && identical(a.providerBinding, b.providerBinding) && identical(a.providerIdentity, b.providerIdentity)
        && identical(a.compaction, b.compaction) && identicalNotes(a.contextNote, b.contextNote)
        && identicalContent(a.content, b.content, readsThinking);
}

bool identical(const std::optional<double>& a, const std::optional<double>& b)
{
    return a.has_value() == b.has_value()
        && (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

// The fields sameSource leaves out. Together with sameSource reading every
// thinking text they are the whole message, so a kept copy that passes both
// stands for the message in every field.
bool identicalRest(const ChatMessage& a, const ChatMessage& b)
{
    const bool sameNoteKind = a.contextNote.has_value() == b.contextNote.has_value()
        && (!a.contextNote || a.contextNote->kind == b.contextNote->kind);
    return sameNoteKind && a.isError == b.isError && a.presentationSourceID == b.presentationSourceID
        && a.operationID == b.operationID && a.toolName == b.toolName && a.displayText == b.displayText
        && a.sourceMessageIDs == b.sourceMessageIDs && a.requestAttemptIDs == b.requestAttemptIDs
        && a.detail == b.detail && a.stopReason == b.stopReason && a.contextUsageBinding == b.contextUsageBinding
        && a.turn == b.turn && a.taskRootID == b.taskRootID && a.taskExecutionID == b.taskExecutionID
        && a.inputLane == b.inputLane && a.retainedOutput == b.retainedOutput && identical(a.timestamp, b.timestamp)
        && identical(a.modelMs, b.modelMs) && identical(a.userInput, b.userInput) && identical(a.toolStats, b.toolStats)
        && identical(a.nativeSubagent, b.nativeSubagent) && identical(a.nativeAgentDelivery, b.nativeAgentDelivery)
        && identical(a.nativeInherited, b.nativeInherited) && identical(a.usage, b.usage)
        && a.responseTimeline == b.responseTimeline;
}

void appendField(std::string& key, std::string_view field)
{
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

} // namespace

EncodedProviderInput::EncodedProviderInput(const std::vector<JSON>& items, std::string key)
    : conversionKey_(std::move(key))
{
    for (const JSON& item : items) {
        auto piece = std::make_shared<std::string>();
        JSON::encodeInto(item, *piece);
        append(std::move(piece));
    }
}

void EncodedProviderInput::append(std::shared_ptr<const std::string> piece)
{
    if (piece->empty())
        return;
    size_ += piece->size() + (pieces_.empty() ? 0 : 1);
    pieces_.push_back(std::move(piece));
}

void EncodedProviderInput::appendTo(std::string& out) const
{
    out.reserve(out.size() + size_);
    out += '[';
    bool first = true;
    for (const std::shared_ptr<const std::string>& piece : pieces_) {
        if (!first)
            out += ',';
        out += *piece;
        first = false;
    }
    out += ']';
}

std::string EncodedProviderInput::bytes() const
{
    std::string out;
    appendTo(out);
    return out;
}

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
    // The message as the walk met it, in every field.
    ChatMessage source;
    std::vector<JSON> items;
    // The items' canonical bytes, joined with commas.
    std::string bytes;
    // A reply: the ordinal its fallback ids were made with.
    std::int64_t ordinal { 0 };
    // A reply: the mode its calls are sent in; a tool result: the mode it
    // was sent in.
    CallIDMode mode { CallIDMode::verbatim };
    // A reply: its tool calls, as stored.
    std::vector<std::string> calls;
    // The message counts as one that produced items.
    bool produced { false };
    // The conversion read the text of the message's thinking parts.
    bool readsThinking { false };
    // A reply that shows it went through a Gemini route.
    bool showsGeminiRoute { false };
    // The context stamp `source` was last found equal to, 0 for none. Only
    // the cache reads or writes it, on its strand, so an entry handed out
    // with an input stays immutable to everyone else.
    mutable std::uint64_t stamp { 0 };
};

class ProviderInputCache::Walk {
public:
    Walk(const ProviderInputCache& cache, const Profile& profile, bool geminiRoute, bool reuse)
        : kept_(cache.entries_)
        , profile_(profile)
        , acceptsImages_(acceptsImageInput(profile))
        , geminiRoute_(geminiRoute)
        , reuse_(reuse)
    {
        input_ = std::shared_ptr<EncodedProviderInput>(new EncodedProviderInput());
        input_->pieces_.reserve(kept_.size() + 16);
        input_->messages_.emplace().reserve(kept_.size() + 16);
        next_.reserve(kept_.size() + 16);
    }

    void appendInstructions(std::string_view instructions)
    {
        if (instructions.empty())
            return;
        appendItem(instructionsItem(instructions, profile_));
    }

    // `stamp` is the message's context stamp, 0 when it has none.
    void append(const ChatMessage& message, std::uint64_t stamp)
    {
        stamp_ = stamp;
        if (!message.replayEligible)
            appendUnsent(message);
        else if (message.role == "assistant")
            appendAssistant(message);
        else if (message.role == "toolResult")
            appendToolResult(message);
        else
            appendUserSide(message);
    }

    std::shared_ptr<EncodedProviderInput> finish()
    {
        flush();
        return std::move(input_);
    }

    [[nodiscard]] std::size_t convertedCount() const noexcept { return converted_; }
    [[nodiscard]] bool sawGeminiRoute() const noexcept { return sawGeminiRoute_; }
    [[nodiscard]] std::vector<std::shared_ptr<const Entry>> takeEntries() { return std::move(next_); }

private:
    void appendAssistant(const ChatMessage& message)
    {
        flush();
        const std::int64_t ordinal = state_.ordinal;
        std::shared_ptr<const Entry> entry = kept(message, [&](const Entry& held) { return held.ordinal == ordinal; });
        if (!entry) {
            const AssistantReplay replay = planAssistantReplay(message, profile_, geminiRoute_);
            auto made = converted(message, assistantItems(message, replay, ordinal));
            made->ordinal = ordinal;
            made->mode = replay.callIDs;
            made->calls = replyCallIDs(message);
            made->readsThinking = !replay.items && replay.exposeThinking;
            made->showsGeminiRoute = replyShowsGeminiRoute(message, profile_);
            entry = std::move(made);
        }
        if (!entry->calls.empty()) {
            state_.pendingCalls = entry->calls;
            state_.answeredCalls.clear();
            state_.pendingMode = entry->mode;
        }
        sawGeminiRoute_ = sawGeminiRoute_ || entry->showsGeminiRoute;
        use(std::move(entry));
    }

    void appendToolResult(const ChatMessage& message)
    {
        const CallIDMode mode = state_.pendingMode;
        std::shared_ptr<const Entry> entry = kept(message, [&](const Entry& held) { return held.mode == mode; });
        if (!entry) {
            auto made = converted(message, { toolResultItem(message, mode, acceptsImages_) });
            made->mode = mode;
            entry = std::move(made);
        }
        if (!state_.pendingCalls.empty())
            state_.answer(*message.toolCallId);
        use(std::move(entry));
    }

    void appendUserSide(const ChatMessage& message)
    {
        flush();
        std::shared_ptr<const Entry> entry = kept(message, [](const Entry&) { return true; });
        if (!entry) {
            std::vector<JSON> items;
            const bool produced = userSideItems(message, acceptsImages_, items);
            auto made = converted(message, std::move(items));
            made->produced = produced;
            entry = std::move(made);
        }
        use(std::move(entry));
    }

    // A message kept for display only: no items, and nothing of the walk's
    // state changes; it is held for the request's messages.
    void appendUnsent(const ChatMessage& message)
    {
        std::shared_ptr<const Entry> entry = kept(message, [](const Entry&) { return true; });
        if (!entry) {
            auto made = std::make_shared<Entry>();
            made->source = message;
            made->stamp = stamp_;
            entry = std::move(made);
        }
        use(std::move(entry));
    }

    // The kept entry of the message when its source and what the walk hands
    // it are unchanged; when only what the conversion does not read has
    // changed, a copy of it under the message as it is now. Kept entries are looked for where the last walk had
    // them first, so a chat that only grew is walked without a lookup; a
    // message after the place of the last kept one is taken for a new one.
    template <typename SameWalk>
    std::shared_ptr<const Entry> kept(const ChatMessage& message, SameWalk&& sameWalk)
    {
        if (!reuse_)
            return nullptr;
        std::size_t at = cursor_;
        // Past the last kept entry comes what was added since.
        if (at >= kept_.size())
            return nullptr;
        if (kept_[at]->source.id != message.id) {
            const auto found = index().find(message.id);
            if (found == index().end())
                return nullptr;
            at = found->second;
        }
        cursor_ = at + 1;
        const std::shared_ptr<const Entry>& held = kept_[at];
        if (!sameWalk(*held))
            return nullptr;
        // A message is never changed under its stamp.
        if (stamp_ != 0 && held->stamp == stamp_)
            return held;
        // The whole message first: an unchanged one, the common case, is
        // compared once.
        if (sameSource(held->source, message, true) && identicalRest(held->source, message)) {
            held->stamp = stamp_;
            return held;
        }
        if (!sameSource(held->source, message, held->readsThinking))
            return nullptr;
        auto refreshed = std::make_shared<Entry>(*held);
        refreshed->source = message;
        refreshed->stamp = stamp_;
        return refreshed;
    }

    // The kept entries by message id, made when first needed; of entries
    // that share an id, the first.
    const std::unordered_map<std::string_view, std::size_t>& index()
    {
        if (!index_) {
            index_.emplace();
            index_->reserve(kept_.size());
            for (std::size_t at = 0; at < kept_.size(); ++at)
                index_->try_emplace(kept_[at]->source.id, at);
        }
        return *index_;
    }

    std::shared_ptr<Entry> converted(const ChatMessage& message, std::vector<JSON> items)
    {
        auto entry = std::make_shared<Entry>();
        entry->source = message;
        entry->stamp = stamp_;
        for (const JSON& item : items) {
            if (!entry->bytes.empty())
                entry->bytes += ',';
            JSON::encodeInto(item, entry->bytes);
        }
        entry->produced = !items.empty();
        entry->items = std::move(items);
        ++converted_;
        return entry;
    }

    void use(std::shared_ptr<const Entry> entry)
    {
        input_->messages_->emplace_back(entry, &entry->source);
        if (!entry->bytes.empty())
            input_->append(std::shared_ptr<const std::string>(entry, &entry->bytes));
        if (entry->produced)
            ++state_.ordinal;
        next_.push_back(std::move(entry));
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
        auto piece = std::make_shared<std::string>();
        JSON::encodeInto(item, *piece);
        input_->append(std::move(piece));
    }

    const std::vector<std::shared_ptr<const Entry>>& kept_;
    const Profile& profile_;
    const bool acceptsImages_;
    const bool geminiRoute_;
    const bool reuse_;
    std::size_t cursor_ { 0 };
    std::uint64_t stamp_ { 0 };
    std::optional<std::unordered_map<std::string_view, std::size_t>> index_;
    ConversionState state_;
    std::shared_ptr<EncodedProviderInput> input_;
    bool sawGeminiRoute_ { false };
    std::size_t converted_ { 0 };
    std::vector<std::shared_ptr<const Entry>> next_;
};

std::shared_ptr<const EncodedProviderInput> ProviderInputCache::requestInput(const std::vector<ChatMessage>& messages,
    std::string_view instructions, const Profile& profile)
{
    return walkedInput(messages, {}, instructions, profile);
}

std::shared_ptr<const EncodedProviderInput> ProviderInputCache::requestInput(const ChatContext& context,
    std::string_view instructions, const Profile& profile)
{
    return walkedInput(context.messages(), context.stamps(), instructions, profile);
}

std::shared_ptr<const EncodedProviderInput> ProviderInputCache::walkedInput(const std::vector<ChatMessage>& messages,
    std::span<const std::uint64_t> stamps, std::string_view instructions, const Profile& profile)
{
    // The route is decided by the whole history: one reply that shows a
    // Gemini route changes how every reply's call ids are sent. The walk
    // assumes the route of the last one and learns the route as it goes;
    // when the route has changed, the history is walked again under it.
    std::string key = conversionKey(profile);
    const bool profileRoute = routesThroughGemini(profile);
    bool geminiRoute = key == key_ ? geminiRoute_ : profileRoute;
    std::size_t walks = 0;
    for (;;) {
        ++walks;
        Walk walk(*this, profile, geminiRoute, key == key_ && geminiRoute == geminiRoute_);
        walk.appendInstructions(instructions);
        for (std::size_t index = 0; index < messages.size(); ++index)
            walk.append(messages[index], index < stamps.size() ? stamps[index] : 0);
        const bool seenRoute = profileRoute || walk.sawGeminiRoute();
        if (seenRoute != geminiRoute && walks == 1) {
            geminiRoute = seenRoute;
            continue;
        }
        std::shared_ptr<EncodedProviderInput> input = walk.finish();
        input->conversionKey_ = key;

        entries_ = walk.takeEntries();
        key_ = std::move(key);
        geminiRoute_ = geminiRoute;
        lastConverted_ = walk.convertedCount();
        return input;
    }
}

const std::vector<JSON>* ProviderInputCache::itemsOf(const std::string& messageID) const
{
    // Of messages that share an id, the later one, as the ranges have it.
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if ((*entry)->source.replayEligible && (*entry)->source.id == messageID)
            return &(*entry)->items;
    }
    return nullptr;
}

} // namespace quix
