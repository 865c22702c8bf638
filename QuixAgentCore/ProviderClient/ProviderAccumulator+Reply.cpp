// The terminal checks and the assembly of the reply.

#include "ProviderClient/ProviderAccumulator.h"

#include "ProviderClient/ProviderErrorEvents.h"
#include "ProviderValues/ToolArgumentParsing.h"
#include "Text/Text.h"
#include "Values/CumulativeUsage.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <set>
#include <utility>

namespace quix {

namespace {

constexpr std::int64_t toolNameLimit = 256;

std::string text(const JSON& value, std::string_view key)
{
    const std::string* member = JSON::member(value, key).stringIfAny();
    return member ? *member : std::string();
}

std::optional<std::string> optionalText(const JSON& value, std::string_view key)
{
    const std::string* member = JSON::member(value, key).stringIfAny();
    return member ? std::optional<std::string>(*member) : std::nullopt;
}

JSON textPart(std::string text)
{
    return JSON::makeObject({ { "type", "text" }, { "text", JSON(std::move(text)) } });
}

JSON thinkingPart(JSON thinking)
{
    return JSON::makeObject({ { "type", "thinking" }, { "thinking", std::move(thinking) } });
}

// The "text" strings of an array's elements joined with blank lines;
// elements without a string "text" are left out.
std::string joinedTexts(const JSON& elements)
{
    std::string joined;
    bool first = true;
    for (const JSON& element : JSON::arrayElements(elements)) {
        const std::string* elementText = JSON::member(element, "text").stringIfAny();
        if (!elementText)
            continue;
        if (!first)
            joined += "\n\n";
        joined += *elementText;
        first = false;
    }
    return joined;
}

// The text of one content element of a "message" item: an output text's
// "text", anything else's "refusal".
std::string outputPartText(const JSON& element)
{
    return text(element, text(element, "type") == "output_text" ? "text" : "refusal");
}

bool isRefusal(const JSON& item)
{
    if (text(item, "type") == "refusal")
        return true;
    for (const JSON& element : JSON::arrayElements(JSON::member(item, "content"))) {
        if (text(element, "type") == "refusal" || !JSON::isNull(JSON::member(element, "refusal")))
            return true;
    }
    return false;
}

} // namespace

void ProviderAccumulator::acceptTerminal(JSON response)
{
    root_ = std::move(response);
    terminal_ = true;
    if (api_ == "openai-responses") {
        const std::optional<std::string> status = optionalText(root_, "status");
        if (status != "completed" && status != "incomplete")
            throw providerFailedError(root_, "Responses JSON did not contain a successful terminal status");
    } else if (api_ == "anthropic-messages") {
        if (optionalText(root_, "type") != "message")
            throw providerFailedError(root_, "Messages JSON did not contain a message");
    }
}

std::optional<AgentError> ProviderAccumulator::incompleteFailure() const
{
    if (!terminal_ || !responses_ || optionalText(root_, "status") != "incomplete")
        return std::nullopt;
    const JSON& reason = JSON::member(JSON::member(root_, "incomplete_details"), "reason");
    if (const std::string* reasonText = reason.stringIfAny(); reasonText && *reasonText == "max_output_tokens")
        return std::nullopt;
    // The reason goes on as the provider gave it: a reason that is present
    // but not text still explains the ending (it is not retried), only an
    // absent, null or empty one leaves it unexplained.
    return AgentError::providerIncomplete(reason);
}

ModelReply ProviderAccumulator::finish() const
{
    if (!terminal_) {
        AgentError error("incomplete_stream", "The stream ended without its terminal event. No tool arguments were executed.");
        error.providerMessage = "OpenAI Responses stream ended before a terminal response event";
        throw error;
    }
    if (auto failure = incompleteFailure())
        throw std::move(*failure);

    const JSON& output = JSON::member(root_, responses_ ? "output" : "content");
    const JSON::Array* outputItems = output.arrayIfAny();
    if (!outputItems)
        throw AgentError("invalid_stream", "Missing terminal output array");

    // A Responses terminal event may leave its output empty when the items
    // were streamed; the streamed items stand in for it then.
    std::vector<std::pair<std::int64_t, JSON>> items;
    if (responses_ && outputItems->empty() && !items_.empty()) {
        items.assign(items_.begin(), items_.end());
    } else {
        for (std::size_t position = 0; position < outputItems->size(); ++position)
            items.emplace_back(static_cast<std::int64_t>(position), (*outputItems)[position]);
    }

    const bool truncated = responses_ ? optionalText(root_, "status") == "incomplete"
                                      : optionalText(root_, "stop_reason") == "max_tokens";

    std::vector<JSON> content;
    std::vector<ToolCall> calls;
    std::vector<JSON> providerItems;
    providerItems.reserve(items.size());
    for (const auto& [index, item] : items) {
        providerItems.push_back(item);
        const std::string* type = JSON::member(item, "type").stringIfAny();
        if (!type)
            continue;
        if (*type == "message") {
            std::string joined;
            for (const JSON& element : JSON::arrayElements(JSON::member(item, "content")))
                joined += outputPartText(element);
            content.push_back(textPart(std::move(joined)));
        } else if (*type == "text") {
            content.push_back(textPart(text(item, "text")));
        } else if (*type == "reasoning") {
            std::string reasoning = joinedTexts(JSON::member(item, "summary"));
            if (reasoning.empty())
                reasoning = joinedTexts(JSON::member(item, "content"));
            if (reasoning.empty()) {
                const auto streamed = thinking_.find(index);
                if (streamed != thinking_.end())
                    reasoning = streamed->second;
            }
            if (!reasoning.empty())
                content.push_back(thinkingPart(JSON(std::move(reasoning))));
        } else if (*type == "thinking") {
            content.push_back(thinkingPart(JSON::member(item, "thinking")));
        } else if (*type == "function_call" || *type == "tool_use") {
            std::string id = validateToolCallID(JSON::member(item, responses_ ? "call_id" : "id"));
            std::string name = boundedStringParameter(JSON::member(item, "name"), "tool name", toolNameLimit);
            JSON arguments;
            if (responses_) {
                std::optional<std::string> argumentText = optionalText(item, "arguments");
                if (!argumentText || argumentText->empty()) {
                    const auto streamed = arguments_.find(index);
                    argumentText = streamed != arguments_.end() ? std::optional(streamed->second) : std::nullopt;
                }
                arguments = QuixProviderRules::parseToolArguments(argumentText);
            } else {
                arguments = JSON::member(item, "input");
            }
            content.push_back(JSON::makeObject({
                { "type", "toolCall" },
                { "id", JSON(id) },
                { "name", JSON(name) },
                { "arguments", arguments },
            }));
            calls.push_back(ToolCall { std::move(id), std::move(name), std::move(arguments), std::nullopt, std::nullopt });
        }
    }

    // Identities are texts and compare by canonical equivalence.
    std::set<std::string> identities;
    for (const ToolCall& call : calls)
        identities.insert(Text::nfc(call.id));
    if (identities.size() < calls.size())
        throw AgentError("invalid_tool_calls", "Duplicate tool identities");

    ModelTerminalOutcome terminal;
    terminal.refusal = std::any_of(providerItems.begin(), providerItems.end(), isRefusal);
    if (responses_) {
        terminal.status = optionalText(root_, "status");
        terminal.incompleteReason = optionalText(JSON::member(root_, "incomplete_details"), "reason");
    } else {
        terminal.status = truncated ? "incomplete" : "completed";
        if (truncated)
            terminal.incompleteReason = "max_output_tokens";
    }

    ModelReply reply;
    reply.message = ChatMessage("assistant", std::move(content));
    reply.message.providerItems = std::move(providerItems);
    reply.calls = std::move(calls);
    reply.usage = CumulativeUsage::normalize(JSON::member(root_, "usage"), api_);
    reply.truncated = truncated;
    reply.terminal = std::move(terminal);
    return reply;
}

} // namespace quix
