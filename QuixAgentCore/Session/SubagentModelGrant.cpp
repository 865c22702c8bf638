#include "Session/SubagentModelGrant.h"

#include "Values/AgentError.h"
#include "Values/RecordCoding.h"

namespace quix {

namespace {

constexpr auto grantTable = RecordCoding::table("subagent model grant", {
    RecordCoding::required<&SubagentModelGrant::model>("model"),
    RecordCoding::optional<&SubagentModelGrant::thinkingLevel>("thinkingLevel"),
    RecordCoding::optional<&SubagentModelGrant::contextWindow>("contextWindow"),
    RecordCoding::optional<&SubagentModelGrant::maxOutputTokens>("maxOutputTokens"),
    RecordCoding::optional<&SubagentModelGrant::modelOutputLimit>("modelOutputLimit"),
    RecordCoding::optional<&SubagentModelGrant::input>("input"),
    RecordCoding::optional<&SubagentModelGrant::reasoning>("reasoning"),
});

} // namespace

JSON SubagentModelGrant::jsonValue() const
{
    return grantTable.encode(*this);
}

SubagentModelGrant SubagentModelGrant::decode(const JSON& value)
{
    return grantTable.decode(value);
}

std::vector<SubagentModelGrant> SubagentModelGrant::decodeList(const JSON& value)
{
    const JSON::Array* elements = value.arrayIfAny();
    if (!elements)
        throw AgentError("invalid_params", "Invalid subagentModels");
    std::vector<SubagentModelGrant> grants;
    grants.reserve(elements->size());
    for (const JSON& element : *elements) {
        try {
            grants.push_back(decode(element));
        } catch (const AgentError&) {
            throw AgentError("invalid_params", "Invalid subagentModels");
        }
    }
    return grants;
}

} // namespace quix
