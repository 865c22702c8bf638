#include "Session/SubagentJournalState.h"

#include <string_view>

namespace quix {

namespace {

bool containsControlCharacter(std::string_view text)
{
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F)
            return true;
    }
    return false;
}

bool isIdentity(const std::optional<std::string>& text)
{
    return text && !text->empty() && text->size() <= 512 && !containsControlCharacter(*text);
}

} // namespace

bool SubagentJournalState::isValidLink(const JSON& link)
{
    const JSON& call = JSON::member(link, "call");
    const auto text = [](const JSON& value, std::string_view key) { return JSON::stringValue(JSON::member(value, key)); };
    if (JSON::integerValue(JSON::member(link, "version")) != 1)
        return false;
    if (JSON::integerValue(JSON::member(link, "depth")) != 1)
        return false;
    const std::optional<std::string> child = text(link, "childSessionID");
    const std::optional<std::string> parent = text(call, "parentSessionID");
    if (!child || !parent || *child == *parent)
        return false;
    if (text(link, "budgetOwnerSessionID") != parent)
        return false;
    const std::optional<std::string> toolCall = text(call, "toolCallID");
    if (!toolCall || toolCall->empty() || toolCall->size() > 1'048'576 || containsControlCharacter(*toolCall))
        return false;
    for (const std::optional<std::string>& identity : { text(link, "delegationID"), child, text(link, "budgetOwnerSessionID"),
             parent, text(call, "assistantMessageID"), text(link, "parentTurnID"), text(link, "parentExecutionID") }) {
        if (!isIdentity(identity))
            return false;
    }
    const JSON& attempt = JSON::member(link, "parentAttemptID");
    return JSON::isNull(attempt) || isIdentity(JSON::stringValue(attempt));
}

std::optional<std::string> SubagentJournalState::budgetOwnerSessionID() const
{
    return JSON::stringValue(JSON::member(JSON::member(origin(), "link"), "budgetOwnerSessionID"));
}

bool SubagentJournalState::hasPlans() const
{
    const JSON& plans = JSON::member(coding, "plans");
    return JSON::isObject(plans) && !JSON::objectMembers(plans).empty();
}

bool SubagentJournalState::hasTerminal() const
{
    return !JSON::isNull(JSON::member(coding, "terminal"));
}

bool SubagentJournalState::hasFamily() const
{
    return JSON::isObject(JSON::member(coding, "family"));
}

std::optional<std::string> SubagentJournalState::familyTurnStatus(const std::string& sessionID) const
{
    const JSON& turn = JSON::member(JSON::member(JSON::member(coding, "family"), "turns"), sessionID);
    return JSON::stringValue(JSON::member(turn, "status"));
}

} // namespace quix
