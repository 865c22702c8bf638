#include "fake-gateway/ResponsesStream.h"

#include <numeric>

namespace quix::fakegateway {

namespace {

constexpr std::int64_t createdAt = 1700000000;

std::string joined(const std::vector<std::string>& pieces)
{
    return std::accumulate(pieces.begin(), pieces.end(), std::string());
}

std::string itemID(const char* prefix, std::int64_t index)
{
    return std::string(prefix) + std::to_string(index);
}

JSON outputText(const std::string& text)
{
    return JSON::makeObject({ { "type", "output_text" }, { "annotations", JSON(JSON::Array {}) }, { "text", text } });
}

JSON summaryText(const std::string& text)
{
    return JSON::makeObject({ { "type", "summary_text" }, { "text", text } });
}

// Collects events and numbers them.
class EventList {
public:
    void add(const std::string& type, OrderedMembers rest)
    {
        OrderedMembers members { { "type", JSON(type) }, { "sequence_number", JSON(sequence_++) } };
        for (auto& member : rest)
            members.push_back(std::move(member));
        events_.push_back({ type, encodeOrdered(members) });
    }
    std::vector<ResponsesStream::Event> take() { return std::move(events_); }

private:
    std::vector<ResponsesStream::Event> events_;
    std::int64_t sequence_ { 0 };
};

} // namespace

JSON Usage::json() const
{
    auto usage = JSON::makeObject({
        { "input_tokens", JSON(inputTokens) },
        { "input_tokens_details", JSON::makeObject({ { "cached_tokens", JSON(cachedTokens) } }) },
        { "output_tokens", JSON(outputTokens) },
        { "output_tokens_details", JSON::makeObject({ { "reasoning_tokens", JSON(reasoningTokens) } }) },
        { "total_tokens", JSON(inputTokens + outputTokens) },
    });
    if (cost)
        JSON::setMember(usage, "cost", *cost);
    return usage;
}

std::string Ending::bytes(LineEnd lineEnd) const
{
    switch (kind) {
    case Kind::None:
        return {};
    case Kind::Done:
        return sseEvent(std::nullopt, "[DONE]", lineEnd);
    case Kind::Error:
        return sseEvent(std::nullopt, error.encoded(), lineEnd);
    }
    return {};
}

ResponsesStream& ResponsesStream::model(std::string value)
{
    model_ = std::move(value);
    return *this;
}

ResponsesStream& ResponsesStream::responseID(std::string value)
{
    responseID_ = std::move(value);
    return *this;
}

ResponsesStream& ResponsesStream::reasoningSummary(const std::string& text, std::int64_t deltas)
{
    return reasoningSummaryParts({ splitText(text, deltas) });
}

ResponsesStream& ResponsesStream::reasoningSummaryParts(std::vector<std::vector<std::string>> parts)
{
    items_.push_back({ .kind = ItemKind::Reasoning, .parts = std::move(parts) });
    return *this;
}

ResponsesStream& ResponsesStream::text(const std::string& text, std::int64_t deltas)
{
    return textDeltas(splitText(text, deltas));
}

ResponsesStream& ResponsesStream::textDeltas(std::vector<std::string> deltas)
{
    items_.push_back({ .kind = ItemKind::Message, .parts = { std::move(deltas) } });
    return *this;
}

ResponsesStream& ResponsesStream::toolCall(std::string callID, std::string name, const std::string& arguments,
    std::int64_t deltas)
{
    return toolCallDeltas(std::move(callID), std::move(name), splitText(arguments, deltas));
}

ResponsesStream& ResponsesStream::toolCallDeltas(std::string callID, std::string name,
    std::vector<std::string> deltas)
{
    items_.push_back({ .kind = ItemKind::FunctionCall,
        .parts = { std::move(deltas) },
        .callID = std::move(callID),
        .name = std::move(name) });
    return *this;
}

ResponsesStream& ResponsesStream::usage(const Usage& value)
{
    usage_ = value.json();
    return *this;
}

ResponsesStream& ResponsesStream::usageJSON(JSON value)
{
    usage_ = std::move(value);
    return *this;
}

ResponsesStream& ResponsesStream::completed()
{
    terminal_ = Terminal::Completed;
    return *this;
}

ResponsesStream& ResponsesStream::incomplete(std::string reason)
{
    terminal_ = Terminal::Incomplete;
    incompleteReason_ = std::move(reason);
    return *this;
}

ResponsesStream& ResponsesStream::failed(std::string code, std::string message)
{
    terminal_ = Terminal::Failed;
    errorCode_ = std::move(code);
    errorMessage_ = std::move(message);
    return *this;
}

ResponsesStream& ResponsesStream::errorEvent(std::string code, std::string message)
{
    terminal_ = Terminal::ErrorEvent;
    errorCode_ = std::move(code);
    errorMessage_ = std::move(message);
    return *this;
}

ResponsesStream& ResponsesStream::noTerminal()
{
    terminal_ = Terminal::None;
    return *this;
}

JSON ResponsesStream::itemDone(const Item& item, std::int64_t index) const
{
    switch (item.kind) {
    case ItemKind::Reasoning: {
        JSON::Array summary;
        for (const auto& part : item.parts)
            summary.push_back(summaryText(joined(part)));
        return JSON::makeObject(
            { { "id", itemID("rs_", index) }, { "type", "reasoning" }, { "summary", JSON(std::move(summary)) } });
    }
    case ItemKind::Message:
        return JSON::makeObject({ { "id", itemID("msg_", index) }, { "type", "message" }, { "status", "completed" },
            { "role", "assistant" }, { "content", JSON::makeArray({ outputText(joined(item.parts.front())) }) } });
    case ItemKind::FunctionCall:
        return JSON::makeObject({ { "id", itemID("fc_", index) }, { "type", "function_call" },
            { "status", "completed" }, { "arguments", joined(item.parts.front()) }, { "call_id", item.callID },
            { "name", item.name } });
    }
    return {};
}

JSON ResponsesStream::responseWith(const std::string& status, JSON output) const
{
    JSON error;
    JSON incompleteDetails;
    bool terminal = status != "in_progress";
    if (terminal && terminal_ == Terminal::Failed)
        error = JSON::makeObject({ { "code", errorCode_ }, { "message", errorMessage_ } });
    if (terminal && terminal_ == Terminal::Incomplete)
        incompleteDetails = JSON::makeObject({ { "reason", incompleteReason_ } });
    return JSON::makeObject({
        { "id", responseID_ },
        { "object", "response" },
        { "created_at", JSON(createdAt) },
        { "status", status },
        { "error", error },
        { "incomplete_details", incompleteDetails },
        { "model", model_ },
        { "output", std::move(output) },
        { "usage", terminal && usage_ ? *usage_ : JSON() },
    });
}

JSON ResponsesStream::responseObject() const
{
    JSON::Array output;
    for (std::size_t i = 0; i < items_.size(); ++i)
        output.push_back(itemDone(items_[i], static_cast<std::int64_t>(i)));
    std::string status = "completed";
    if (terminal_ == Terminal::Incomplete)
        status = "incomplete";
    if (terminal_ == Terminal::Failed)
        status = "failed";
    return responseWith(status, JSON(std::move(output)));
}

std::vector<ResponsesStream::Event> ResponsesStream::events() const
{
    EventList list;
    auto started = responseWith("in_progress", JSON(JSON::Array {}));
    list.add("response.created", { { "response", started } });
    list.add("response.in_progress", { { "response", started } });

    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        auto index = static_cast<std::int64_t>(i);
        switch (item.kind) {
        case ItemKind::Reasoning: {
            auto id = itemID("rs_", index);
            list.add("response.output_item.added",
                { { "output_index", JSON(index) },
                    { "item",
                        JSON::makeObject(
                            { { "id", id }, { "type", "reasoning" }, { "summary", JSON(JSON::Array {}) } }) } });
            for (std::size_t p = 0; p < item.parts.size(); ++p) {
                auto summaryIndex = JSON(static_cast<std::int64_t>(p));
                auto text = joined(item.parts[p]);
                list.add("response.reasoning_summary_part.added",
                    { { "item_id", id }, { "output_index", JSON(index) }, { "summary_index", summaryIndex },
                        { "part", summaryText("") } });
                for (const auto& delta : item.parts[p]) {
                    list.add("response.reasoning_summary_text.delta",
                        { { "item_id", id }, { "output_index", JSON(index) }, { "summary_index", summaryIndex },
                            { "delta", delta } });
                }
                list.add("response.reasoning_summary_text.done",
                    { { "item_id", id }, { "output_index", JSON(index) }, { "summary_index", summaryIndex },
                        { "text", text } });
                list.add("response.reasoning_summary_part.done",
                    { { "item_id", id }, { "output_index", JSON(index) }, { "summary_index", summaryIndex },
                        { "part", summaryText(text) } });
            }
            break;
        }
        case ItemKind::Message: {
            auto id = itemID("msg_", index);
            auto text = joined(item.parts.front());
            list.add("response.output_item.added",
                { { "output_index", JSON(index) },
                    { "item",
                        JSON::makeObject({ { "id", id }, { "type", "message" }, { "status", "in_progress" },
                            { "role", "assistant" }, { "content", JSON(JSON::Array {}) } }) } });
            list.add("response.content_part.added",
                { { "item_id", id }, { "output_index", JSON(index) }, { "content_index", JSON(0) },
                    { "part", outputText("") } });
            for (const auto& delta : item.parts.front()) {
                list.add("response.output_text.delta",
                    { { "item_id", id }, { "output_index", JSON(index) }, { "content_index", JSON(0) },
                        { "delta", delta } });
            }
            list.add("response.output_text.done",
                { { "item_id", id }, { "output_index", JSON(index) }, { "content_index", JSON(0) },
                    { "text", text } });
            list.add("response.content_part.done",
                { { "item_id", id }, { "output_index", JSON(index) }, { "content_index", JSON(0) },
                    { "part", outputText(text) } });
            break;
        }
        case ItemKind::FunctionCall: {
            auto id = itemID("fc_", index);
            list.add("response.output_item.added",
                { { "output_index", JSON(index) },
                    { "item",
                        JSON::makeObject({ { "id", id }, { "type", "function_call" }, { "status", "in_progress" },
                            { "arguments", "" }, { "call_id", item.callID }, { "name", item.name } }) } });
            for (const auto& delta : item.parts.front()) {
                list.add("response.function_call_arguments.delta",
                    { { "item_id", id }, { "output_index", JSON(index) }, { "delta", delta } });
            }
            list.add("response.function_call_arguments.done",
                { { "item_id", id }, { "output_index", JSON(index) }, { "arguments", joined(item.parts.front()) } });
            break;
        }
        }
        list.add("response.output_item.done", { { "output_index", JSON(index) }, { "item", itemDone(item, index) } });
    }

    switch (terminal_) {
    case Terminal::Completed:
        list.add("response.completed", { { "response", responseObject() } });
        break;
    case Terminal::Incomplete:
        list.add("response.incomplete", { { "response", responseObject() } });
        break;
    case Terminal::Failed:
        list.add("response.failed", { { "response", responseObject() } });
        break;
    case Terminal::ErrorEvent:
        list.add("error", { { "code", errorCode_ }, { "message", errorMessage_ }, { "param", JSON() } });
        break;
    case Terminal::None:
        break;
    }
    return list.take();
}

std::vector<std::string> ResponsesStream::pieces(const Ending& ending, LineEnd lineEnd) const
{
    std::vector<std::string> out;
    for (const auto& event : events())
        out.push_back(sseEvent(event.name, event.data, lineEnd));
    if (ending.kind != Ending::Kind::None)
        out.push_back(ending.bytes(lineEnd));
    return out;
}

std::string ResponsesStream::body(const Ending& ending, LineEnd lineEnd) const
{
    return joined(pieces(ending, lineEnd));
}

Reply ResponsesStream::reply(const Ending& ending, LineEnd lineEnd) const
{
    return Reply::eventStream(pieces(ending, lineEnd));
}

Reply ResponsesStream::jsonReply() const
{
    return Reply::json(200, responseObject());
}

} // namespace quix::fakegateway
