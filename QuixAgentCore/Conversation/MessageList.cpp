#include "Conversation/MessageList.h"

#include <string_view>
#include <unordered_set>

namespace quix {

namespace {

std::unordered_set<std::string_view> membersOf(const std::vector<std::string>& texts)
{
    return std::unordered_set<std::string_view>(texts.begin(), texts.end());
}

} // namespace

std::vector<ChatMessage> messagesByID(const std::vector<std::string>& ids, const std::map<std::string, ChatMessage>& table)
{
    std::vector<ChatMessage> messages;
    messages.reserve(ids.size());
    for (const std::string& id : ids) {
        if (const auto found = table.find(id); found != table.end())
            messages.push_back(found->second);
    }
    return messages;
}

std::vector<ChatMessage> ChatMessage::excludingIDs(const std::vector<ChatMessage>& messages,
    const std::vector<std::string>& ids)
{
    const auto excluded = membersOf(ids);
    std::vector<ChatMessage> kept;
    for (const ChatMessage& message : messages) {
        if (!excluded.contains(message.id))
            kept.push_back(message);
    }
    return kept;
}

std::vector<std::string> excludingTexts(const std::vector<std::string>& values, const std::vector<std::string>& removed)
{
    return excludingTexts(values, removed, {});
}

std::vector<std::string> excludingTexts(const std::vector<std::string>& values, const std::vector<std::string>& removed,
    const std::vector<std::string>& keeping)
{
    const auto removedSet = membersOf(removed);
    const auto keptSet = membersOf(keeping);
    std::vector<std::string> result;
    for (const std::string& value : values) {
        if (!removedSet.contains(value) || keptSet.contains(value))
            result.push_back(value);
    }
    return result;
}

std::vector<std::string> stringElements(const JSON::Array& array)
{
    std::vector<std::string> texts;
    for (const JSON& element : array) {
        if (const std::string* text = element.stringIfAny())
            texts.push_back(*text);
    }
    return texts;
}

} // namespace quix
