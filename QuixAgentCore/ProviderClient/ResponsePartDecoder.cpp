#include "ProviderClient/ResponsePartDecoder.h"

#include "Shared/ProviderToolCallID.h"

#include <array>
#include <cassert>
#include <limits>
#include <string_view>
#include <utility>

namespace quix {

namespace {

constexpr std::string_view opaqueReasoningText = "Opaque reasoning item \xC2\xB7 no returned reasoning text";

std::optional<std::string> text(const JSON& value, std::string_view key)
{
    const std::string* member = JSON::member(value, key).stringIfAny();
    return member ? std::optional<std::string>(*member) : std::nullopt;
}

std::string textOrEmpty(const JSON& value, std::string_view key)
{
    return text(value, key).value_or(std::string());
}

std::string opaqueText(std::string_view type)
{
    return "Provider item: " + std::string(type) + " (opaque)";
}

// The text of a content part: its "text", else its "refusal", else empty.
std::string partText(const JSON& part)
{
    if (auto found = text(part, "text"))
        return *found;
    return textOrEmpty(part, "refusal");
}

// The record kind a Responses event type names, by the first substring it holds.
std::optional<std::string> kindOfType(std::string_view type)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kinds { {
        { "output_text", "text" },
        { "refusal", "refusal" },
        { "reasoning_summary", "reasoningSummary" },
        { "reasoning_text", "reasoningText" },
        { "function_call_arguments", "toolArguments" },
    } };
    for (const auto& [fragment, kind] : kinds) {
        if (type.find(fragment) != std::string_view::npos)
            return std::string(kind);
    }
    return std::nullopt;
}

std::string updateOfType(std::string_view type)
{
    if (type.ends_with(".delta"))
        return "append";
    if (type.ends_with(".done"))
        return "replace";
    return "begin";
}

} // namespace

ResponsePartDecoder::ResponsePartDecoder(std::string api, std::string attemptID)
    : api_(std::move(api))
    , attemptID_(std::move(attemptID))
{
}

std::vector<ResponsePartEvent> ResponsePartDecoder::decode(const JSON& event, std::optional<double> observedAt,
    bool whole)
{
    made_.clear();
    observedAt_ = observedAt;
    const std::string type = textOrEmpty(event, "type");
    const auto sequence = JSON::integerValue(JSON::member(event, "sequence_number"));
    const bool terminalEvent = type == "response.completed" || type == "response.incomplete" || type == "message_stop";

    std::optional<std::string> terminal;
    if (whole) {
        project(event, true);
        terminal = text(event, "status").value_or("completed");
    } else if (terminalEvent) {
        const JSON& response = JSON::member(event, "response");
        project(response, false);
        terminal = text(response, "status").value_or("completed");
    } else if (api_ == "openai-responses") {
        decodeResponsesEvent(type, event, sequence);
    } else {
        decodeMessagesEvent(type, event);
    }

    for (const ResponsePartEvent& record : made_)
        timeline_.apply(record);
    if (terminal)
        timeline_.finish(std::move(*terminal));
    return std::exchange(made_, {});
}

void ResponsePartDecoder::decodeResponsesEvent(const std::string& type, const JSON& event,
    std::optional<std::int64_t> sequence)
{
    if (const auto index = JSON::integerValue(JSON::member(event, "output_index")))
        lastOutputIndex_ = *index;
    const std::int64_t outputIndex = lastOutputIndex_;

    if (type == "response.output_item.added" || type == "response.output_item.done") {
        const JSON& item = JSON::member(event, "item");
        items_[outputIndex] = item;
        const std::string itemType = text(item, "type").value_or("unknown");
        const bool added = type.ends_with("added");
        Record record { .outputIndex = outputIndex, .itemID = text(item, "id"), .providerSequence = sequence };
        if (itemType == "function_call") {
            record.kind = "toolArguments";
            record.update = added ? "begin" : "replace";
            record.text = textOrEmpty(item, "arguments");
            record.callID = text(item, "call_id");
            record.name = text(item, "name");
        } else if (itemType == "message" || itemType == "reasoning") {
            // Their parts arrive as content, summary and text events.
            return;
        } else {
            record.kind = "opaque";
            record.update = added ? "begin" : "end";
            record.text = opaqueText(itemType);
        }
        add(std::move(record), "observed");
        return;
    }

    std::optional<std::string> kind;
    const JSON& part = JSON::member(event, "part");
    if (type.starts_with("response.content_part.")) {
        const std::string partType = textOrEmpty(part, "type");
        kind = partType == "output_text" ? "text" : partType == "refusal" ? "refusal" : "opaque";
    } else {
        kind = kindOfType(type);
    }
    if (!kind)
        return;

    static const JSON noItem;
    const auto found = items_.find(outputIndex);
    const JSON& storedItem = found != items_.end() ? found->second : noItem;
    Record record {
        .outputIndex = outputIndex,
        .itemID = text(event, "item_id"),
        .kind = *kind,
        .update = updateOfType(type),
        .callID = text(storedItem, "call_id"),
        .name = text(storedItem, "name"),
        .providerSequence = sequence,
    };
    if (!record.itemID)
        record.itemID = text(storedItem, "id");
    const auto contentIndex = JSON::integerValue(JSON::member(event, "content_index"));
    const auto summaryIndex = JSON::integerValue(JSON::member(event, "summary_index"));
    record.partIndex = contentIndex ? *contentIndex : summaryIndex.value_or(0);
    for (const auto& source : { std::pair { &event, "delta" }, std::pair { &event, "text" },
             std::pair { &event, "arguments" }, std::pair { &event, "refusal" }, std::pair { &part, "text" },
             std::pair { &part, "refusal" } }) {
        if (auto found = text(*source.first, source.second)) {
            record.text = std::move(*found);
            break;
        }
    }

    const bool replaced = record.update == "replace";
    Record ending = record;
    add(std::move(record), "observed");
    if (!replaced)
        return;
    ending.update = "end";
    ending.text.clear();
    ending.callID.reset();
    ending.name.reset();
    add(std::move(ending), "observed");
}

void ResponsePartDecoder::decodeMessagesEvent(const std::string& type, const JSON& event)
{
    const auto index = JSON::integerValue(JSON::member(event, "index"));
    if (!index)
        return;
    if (type == "content_block_start")
        items_[*index] = JSON::member(event, "content_block");
    const auto found = items_.find(*index);
    const JSON block = found != items_.end() ? found->second : JSON(JSON::Object {});
    const std::string blockType = text(block, "type").value_or("unknown");
    const std::string kind = blockType == "text" ? "text"
        : blockType == "thinking"                ? "reasoningText"
        : blockType == "tool_use"                ? "toolArguments"
                                                 : "opaque";

    // The text of a delta object: its "text", else "thinking", else "partial_json".
    auto deltaText = [](const JSON& delta) {
        for (const char* key : { "text", "thinking", "partial_json" }) {
            if (auto found = text(delta, key))
                return *found;
        }
        return std::string();
    };

    Record record { .outputIndex = *index, .itemID = text(block, "id"), .partIndex = 0, .kind = kind };
    if (type == "content_block_start") {
        record.update = "begin";
        if (auto found = text(block, "text"))
            record.text = *found;
        else if (auto thinking = text(block, "thinking"))
            record.text = *thinking;
        else if (kind == "opaque")
            record.text = opaqueText(blockType);
    } else if (type == "content_block_delta") {
        const JSON& delta = JSON::member(event, "delta");
        if (textOrEmpty(delta, "type") == "signature_delta")
            return;
        record.update = "append";
        record.text = deltaText(delta);
    } else if (type == "content_block_stop") {
        record.update = "end";
        record.text = deltaText(JSON::member(event, "delta"));
    } else {
        return;
    }
    record.callID = text(block, "id");
    record.name = text(block, "name");
    add(std::move(record), "observed");
}

void ResponsePartDecoder::project(const JSON& response, bool whole)
{
    const JSON* output = nullptr;
    if (api_ == "openai-responses")
        output = &JSON::member(response, "output");
    else if (whole)
        output = &JSON::member(response, "content");
    if (!output)
        return;

    const JSON::Array& elements = JSON::arrayElements(*output);
    for (std::size_t position = 0; position < elements.size(); ++position) {
        const JSON& element = elements[position];
        const auto outputIndex = static_cast<std::int64_t>(position);
        const std::string type = text(element, "type").value_or("unknown");
        auto record = [&](std::string kind, std::string recordText, std::int64_t partIndex) {
            return Record { .outputIndex = outputIndex, .itemID = text(element, "id"), .partIndex = partIndex,
                .kind = std::move(kind), .update = "replace", .text = std::move(recordText) };
        };

        if (type == "message") {
            const JSON::Array& parts = JSON::arrayElements(JSON::member(element, "content"));
            for (std::size_t j = 0; j < parts.size(); ++j) {
                const std::string kind = textOrEmpty(parts[j], "type") == "refusal" ? "refusal" : "text";
                add(record(kind, partText(parts[j]), static_cast<std::int64_t>(j)), "canonical");
            }
        } else if (type == "reasoning") {
            const JSON::Array& summary = JSON::arrayElements(JSON::member(element, "summary"));
            const JSON::Array& content = JSON::arrayElements(JSON::member(element, "content"));
            for (std::size_t j = 0; j < summary.size(); ++j)
                add(record("reasoningSummary", partText(summary[j]), static_cast<std::int64_t>(j)), "canonical");
            for (std::size_t j = 0; j < content.size(); ++j)
                add(record("reasoningText", partText(content[j]), static_cast<std::int64_t>(j)), "canonical");
            if (summary.empty() && content.empty())
                add(record("opaque", std::string(opaqueReasoningText), 0), "canonical");
        } else if (type == "text" || type == "thinking") {
            std::string blockText = text(element, "text").value_or(textOrEmpty(element, "thinking"));
            add(record(type == "text" ? "text" : "reasoningText", std::move(blockText), 0), "canonical");
        } else if (type == "function_call" || type == "tool_use") {
            std::string arguments = text(element, "arguments").value_or(JSON::encodedText(JSON::member(element, "input")));
            Record call = record("toolArguments", std::move(arguments), 0);
            call.callID = text(element, type == "function_call" ? "call_id" : "id");
            call.name = text(element, "name");
            add(std::move(call), "canonical");
        } else {
            add(record("opaque", opaqueText(type), 0), "canonical");
        }
    }
}

void ResponsePartDecoder::add(Record record, const char* evidence)
{
    // Never reached in practice: one attempt makes far fewer records.
    assert(ordinal_ < std::numeric_limits<std::int64_t>::max());
    ordinal_ += 1;
    ResponsePartEvent event;
    event.attemptID = attemptID_;
    event.ordinal = ordinal_;
    event.itemID = ResponseTimeline::utf8Prefix(
        record.itemID.value_or("output-" + std::to_string(record.outputIndex)), itemIDLimit);
    event.outputIndex = record.outputIndex;
    event.partIndex = record.partIndex;
    event.providerSequence = record.providerSequence;
    event.kind = std::move(record.kind);
    event.update = std::move(record.update);
    event.text = std::move(record.text);
    if (record.callID && ProviderToolCallID::isValid(*record.callID))
        event.callID = std::move(record.callID);
    if (record.name)
        event.name = ResponseTimeline::utf8Prefix(*record.name, nameLimit);
    event.observedAt = observedAt_;
    event.evidence = evidence;
    made_.push_back(std::move(event));
}

} // namespace quix
