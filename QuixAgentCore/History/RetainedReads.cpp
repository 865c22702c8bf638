#include "History/RetainedReads.h"

#include "History/OlderRowIndex.h"
#include "Session/AgentSession.h"
#include "Shared/TextPage.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <algorithm>

namespace quix {

namespace {

const JSON& memberOrNull(const JSON& params, std::string_view key)
{
    static const JSON none;
    return JSON::isObject(params) ? JSON::member(params, key) : none;
}

JSON toolInputResult(const ToolInputQuery& query, JSON name, std::string input, JSON truncated, bool streaming)
{
    const std::size_t bytes = input.size();
    return JSON::makeObject({
        { "id", JSON(query.callID) },
        { "messageId", JSON(query.messageID) },
        { "name", std::move(name) },
        { "input", JSON(std::move(input)) },
        { "inputTruncated", std::move(truncated) },
        { "inputBytes", JSON(bytes) },
        { "streaming", JSON(streaming) },
    });
}

} // namespace

MessageReadQuery MessageReadQuery::read(const JSON& params)
{
    MessageReadQuery query;
    query.messageID = boundedStringParameter(memberOrNull(params, "messageId"), "message id", messageIDBytes);
    query.thinking = JSON::stringValue(memberOrNull(params, "field")) == "thinking";
    query.offset = boundedIntegerParameter(memberOrNull(params, "offset"), 0, maxOffset);
    return query;
}

ToolInputQuery ToolInputQuery::read(const JSON& params)
{
    ToolInputQuery query;
    query.messageID = boundedStringParameter(memberOrNull(params, "messageId"), "message id",
        MessageReadQuery::messageIDBytes);
    query.callID = validateToolCallID(memberOrNull(params, "callId"));
    return query;
}

const ChatMessage* heldMessage(const AgentSession& session, const std::string& id)
{
    const std::vector<ChatMessage>& history = session.history();
    const auto found = std::find_if(history.begin(), history.end(), [&](const ChatMessage& m) { return m.id == id; });
    return found == history.end() ? nullptr : &*found;
}

JSON messageTextPage(const ChatMessage& message, const MessageReadQuery& query)
{
    const std::string text = query.thinking ? message.thinkingText() : message.searchText();
    return textPage(text, query.offset, MessageReadQuery::pageUnits);
}

std::optional<JSON> streamingToolInput(const AgentSession& session, const ToolInputQuery& query)
{
    return streamingToolInput(session.partialID(), session.partialTools(), session.partialToolInputs(), query);
}

std::optional<JSON> streamingToolInput(const std::optional<std::string>& partialID,
    const std::map<std::string, JSON>& tools, const std::map<std::string, std::string>& inputs,
    const ToolInputQuery& query)
{
    if (partialID != query.messageID)
        return std::nullopt;
    const auto card = tools.find(query.callID);
    if (card == tools.end())
        return std::nullopt;
    JSON name;
    JSON truncated;
    if (JSON::isObject(card->second)) {
        name = JSON::member(card->second, "name");
        truncated = JSON::member(card->second, "inputTruncated");
    }
    const auto input = inputs.find(query.callID);
    std::string text = input == inputs.end() ? std::string() : input->second;
    return toolInputResult(query, std::move(name), std::move(text), std::move(truncated), true);
}

JSON retainedToolInput(const ChatMessage& message, const ToolInputQuery& query)
{
    for (const JSON& item : message.content) {
        if (!JSON::isObject(item) || JSON::stringValue(JSON::member(item, "type")) != "toolCall"
            || JSON::stringValue(JSON::member(item, "id")) != query.callID)
            continue;
        return toolInputResult(query, JSON::member(item, "name"), JSON::encodedText(JSON::member(item, "arguments")),
            JSON(false), false);
    }
    throw AgentError("tool_call_missing", "That message does not retain this tool call");
}

asio::awaitable<std::optional<ChatMessage>> retainedMessage(std::shared_ptr<AgentSession> session, std::string id)
{
    const auto held = [&id](AgentSession& s) -> std::optional<ChatMessage> {
        if (const ChatMessage* message = heldMessage(s, id))
            return *message;
        return std::nullopt;
    };
    auto [message, partial] = co_await session->perform([&held](AgentSession& s) {
        return std::make_pair(held(s), s.partialHistory());
    });
    if (message || !partial)
        co_return message;
    // Older than the rows the chat holds: read from its journal line through
    // the older-row index. The load may have installed the whole history
    // instead, and other work may have run meanwhile: look again first.
    co_await OlderRowIndex::load(session);
    co_return co_await session->perform([&held, &id](AgentSession& s) -> std::optional<ChatMessage> {
        if (std::optional<ChatMessage> found = held(s))
            return found;
        return OlderRowIndex::readOlderMessage(s, id);
    });
}

} // namespace quix
