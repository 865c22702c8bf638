#include "Session/SubagentModelGrant.h"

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

} // namespace quix
