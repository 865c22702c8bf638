#include "ProviderClient/ProviderAccumulator.h"

#include "ProviderClient/ProviderErrorEvents.h"

#include <utility>

namespace quix {

namespace {

constexpr std::string_view responsesAPI = "openai-responses";

AgentError invalidStream(std::string message)
{
    return AgentError("invalid_stream", std::move(message));
}

// A member read for a delta: the empty string when missing or not a string.
std::string text(const JSON& value, std::string_view key)
{
    const std::string* member = JSON::member(value, key).stringIfAny();
    return member ? *member : std::string();
}

std::optional<std::int64_t> indexMember(const JSON& event, std::string_view key)
{
    return JSON::integerValue(JSON::member(event, key));
}

// A block's text as it stands before its first delta.
std::string& startedText(std::optional<std::string>& buffer, const JSON& block, std::string_view key)
{
    if (!buffer)
        buffer = text(block, key);
    return *buffer;
}

} // namespace

ProviderAccumulator::ProviderAccumulator(std::string api)
    : api_(std::move(api))
    , responses_(api_ == responsesAPI)
{
}

std::vector<StreamDelta> ProviderAccumulator::consume(const JSON& event)
{
    if (isProviderErrorEvent(event))
        throw providerFailedError(event, "Provider reported an error without a message.");
    const std::string* type = JSON::member(event, "type").stringIfAny();
    if (!type)
        return {};
    return responses_ ? consumeResponses(*type, event) : consumeMessages(*type, event);
}

bool ProviderAccumulator::isItemStart(const JSON& event) const
{
    const std::string* type = JSON::member(event, "type").stringIfAny();
    return type && *type == (responses_ ? "response.output_item.added" : "content_block_start");
}

bool ProviderAccumulator::isItemEnd(const JSON& event) const
{
    const std::string* type = JSON::member(event, "type").stringIfAny();
    return type && *type == (responses_ ? "response.output_item.done" : "content_block_stop");
}

std::vector<StreamDelta> ProviderAccumulator::consumeResponses(const std::string& type, const JSON& event)
{
    if (type == "response.output_item.added" || type == "response.output_item.done") {
        const auto index = indexMember(event, "output_index");
        if (!index)
            throw invalidStream("Missing output item index");
        const JSON& item = JSON::member(event, "item");
        items_[*index] = item;
        if (text(item, "type") != "function_call")
            return {};
        return { StreamDelta::tool(text(item, "call_id"), text(item, "name"), "") };
    }
    if (type == "response.output_text.delta" || type == "response.refusal.delta")
        return { StreamDelta::text(text(event, "delta")) };
    if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
        std::string delta = text(event, "delta");
        if (const auto index = indexMember(event, "output_index"))
            thinking_[*index] += delta;
        return { StreamDelta::thinking(std::move(delta)) };
    }
    if (type == "response.reasoning_summary_part.done") {
        if (const auto index = indexMember(event, "output_index"))
            thinking_[*index] += "\n\n";
        return {};
    }
    if (type == "response.function_call_arguments.delta") {
        std::optional<std::int64_t> index = indexMember(event, "output_index");
        if (!index) {
            // Without an index the delta names its item by id; an absent id
            // on either side counts as null. Ids are unique in a well-formed
            // stream, so the first match in index order is as good as any.
            const JSON& itemID = JSON::member(event, "item_id");
            for (const auto& [candidate, item] : items_) {
                if (JSON::equals(JSON::member(item, "id"), itemID)) {
                    index = candidate;
                    break;
                }
            }
        }
        const auto item = index ? items_.find(*index) : items_.end();
        if (item == items_.end())
            throw invalidStream("Tool argument delta preceded its item");
        std::string delta = text(event, "delta");
        appendArguments(*index, delta);
        return { StreamDelta::tool(text(item->second, "call_id"), text(item->second, "name"), std::move(delta)) };
    }
    if (type == "response.function_call_arguments.done") {
        const auto index = indexMember(event, "output_index");
        const std::string* arguments = JSON::member(event, "arguments").stringIfAny();
        // The whole text replaces what was streamed and is not measured: it
        // arrived in one event, which the response limit already bounds.
        if (index && arguments)
            arguments_[*index] = *arguments;
        return {};
    }
    if (type == "response.completed" || type == "response.incomplete")
        acceptTerminal(JSON::member(event, "response"));
    return {};
}

std::vector<StreamDelta> ProviderAccumulator::consumeMessages(const std::string& type, const JSON& event)
{
    if (type == "message_start") {
        root_ = JSON::member(event, "message");
        return {};
    }
    if (type == "content_block_start") {
        const auto index = indexMember(event, "index");
        if (!index)
            throw invalidStream("Missing block index");
        // A stopped block stays in items_, so an index can start only once.
        if (openBlocks_.contains(*index) || items_.contains(*index))
            throw invalidStream("Duplicate content block index");
        const JSON& block = JSON::member(event, "content_block");
        openBlocks_.insert(*index);
        items_[*index] = block;
        const std::string blockType = text(block, "type");
        if (blockType == "text") {
            std::string initial = text(block, "text");
            return initial.empty() ? std::vector<StreamDelta> {} : std::vector { StreamDelta::text(std::move(initial)) };
        }
        if (blockType == "thinking") {
            std::string initial = text(block, "thinking");
            return initial.empty() ? std::vector<StreamDelta> {} : std::vector { StreamDelta::thinking(std::move(initial)) };
        }
        if (blockType == "tool_use")
            return { StreamDelta::tool(text(block, "id"), text(block, "name"), "") };
        return {};
    }
    if (type == "content_block_delta") {
        // Only a stored block is needed: a delta after the block's stop is
        // still applied.
        const auto index = indexMember(event, "index");
        if (!index || !items_.contains(*index))
            throw invalidStream("Delta preceded its content block");
        return consumeBlockDelta(*index, JSON::member(event, "delta"));
    }
    if (type == "content_block_stop") {
        const auto index = indexMember(event, "index");
        if (!index || !openBlocks_.contains(*index))
            throw invalidStream("Unknown or duplicate content block stop");
        openBlocks_.erase(*index);
        const auto arguments = arguments_.find(*index);
        if (arguments == arguments_.end())
            return {};
        const std::string argumentText = std::move(arguments->second);
        arguments_.erase(arguments);
        // A tool without parameters streams one empty fragment: no argument
        // text, so the block keeps the input it started with.
        if (argumentText.empty())
            return {};
        const auto block = items_.find(*index);
        if (block != items_.end())
            JSON::setMember(block->second, "input", JSON::parse(argumentText));
        return {};
    }
    if (type == "message_delta") {
        if (!JSON::isObject(root_))
            root_ = JSON::Object {};
        for (const JSONMember& member : JSON::objectMembers(JSON::member(event, "delta")))
            JSON::setMember(root_, member.key, member.value);
        const JSON::Object& usageMembers = JSON::objectMembers(JSON::member(event, "usage"));
        JSON usage = JSON::member(root_, "usage");
        for (const JSONMember& member : usageMembers)
            JSON::setMember(usage, member.key, member.value);
        JSON::setMember(root_, "usage", std::move(usage));
        return {};
    }
    if (type == "message_stop")
        stopMessage();
    return {};
}

std::vector<StreamDelta> ProviderAccumulator::consumeBlockDelta(std::int64_t index, const JSON& delta)
{
    const std::string deltaType = text(delta, "type");
    const JSON& block = items_.at(index);
    if (deltaType == "text_delta") {
        std::string fragment = text(delta, "text");
        startedText(blockTexts_[index].text, block, "text") += fragment;
        return { StreamDelta::text(std::move(fragment)) };
    }
    if (deltaType == "thinking_delta") {
        std::string fragment = text(delta, "thinking");
        startedText(blockTexts_[index].thinking, block, "thinking") += fragment;
        return { StreamDelta::thinking(std::move(fragment)) };
    }
    if (deltaType == "signature_delta") {
        startedText(blockTexts_[index].signature, block, "signature") += text(delta, "signature");
        return {};
    }
    if (deltaType == "input_json_delta") {
        std::string fragment = text(delta, "partial_json");
        appendArguments(index, fragment);
        return { StreamDelta::tool(text(block, "id"), text(block, "name"), std::move(fragment)) };
    }
    return {};
}

void ProviderAccumulator::stopMessage()
{
    if (!openBlocks_.empty() || !arguments_.empty() || !JSON::member(root_, "stop_reason").stringIfAny())
        throw AgentError("incomplete_stream", "Messages ended before all blocks and stop reason completed");
    writeBlockTexts();
    JSON::Array content;
    content.reserve(items_.size());
    for (const auto& [index, block] : items_)
        content.push_back(block);
    JSON::setMember(root_, "content", JSON(std::move(content)));
    terminal_ = true;
}

void ProviderAccumulator::writeBlockTexts()
{
    for (auto& [index, texts] : blockTexts_) {
        JSON& block = items_.at(index);
        if (texts.text)
            JSON::setMember(block, "text", JSON(*texts.text));
        if (texts.thinking)
            JSON::setMember(block, "thinking", JSON(*texts.thinking));
        if (texts.signature)
            JSON::setMember(block, "signature", JSON(*texts.signature));
    }
}

void ProviderAccumulator::appendArguments(std::int64_t index, const std::string& fragment)
{
    std::string& arguments = arguments_[index];
    arguments += fragment;
    checkArgumentSize(static_cast<std::int64_t>(arguments.size()));
}

void ProviderAccumulator::checkArgumentSize(std::int64_t bytes)
{
    if (bytes > toolArgumentLimit)
        throw AgentError("tool_argument_limit", "Tool arguments exceed 2 MiB");
}

} // namespace quix
