#include "Shared/MessageVersionLedger.h"

#include "Values/RecordCoding.h"
#include "Text/Text.h"

#include <algorithm>

namespace quix {

using RecordCoding::MemberReader;
using RecordCoding::ObjectBuilder;
using RecordCoding::textsEqual;

namespace {

// The entry of an id, or of a canonically equivalent id. Ids are nearly always
// ASCII, so an exact lookup settles almost every case; only a non-ASCII id
// that missed is compared with the other non-ASCII keys.
template <typename Map>
auto findEquivalent(Map& map, std::string_view id)
{
    auto exact = map.find(std::string(id));
    if (exact != map.end() || Text::isASCII(id))
        return exact;
    for (auto entry = map.begin(); entry != map.end(); ++entry) {
        if (!Text::isASCII(entry->first) && Text::canonicallyEqual(entry->first, id))
            return entry;
    }
    return map.end();
}

bool listsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const std::string& x, const std::string& y) { return textsEqual(x, y); });
}

JSON textArray(const std::vector<std::string>& texts)
{
    JSON::Array elements;
    elements.reserve(texts.size());
    for (const std::string& text : texts)
        elements.emplace_back(text);
    return JSON(std::move(elements));
}

const JSONObject& objectOf(const JSON& value, const MemberReader& reader, std::string_view key)
{
    const JSONObject* object = value.objectIfAny();
    if (!object)
        reader.fail(key);
    return *object;
}

} // namespace

void MessageVersionLedger::expectVersion(std::string_view messageID)
{
    if (messageID.empty()) {
        awaiting.reset();
        return;
    }
    if (auto member = findEquivalent(groupOf, messageID); member != groupOf.end()) {
        awaiting = member->second;
        return;
    }
    if (groups.size() >= maxGroups) {
        awaiting.reset();
        return;
    }
    std::string id(messageID);
    groups[id] = { id };
    groupOf[id] = id;
    order.push_back(id);
    awaiting = std::move(id);
}

void MessageVersionLedger::adopt(std::string_view messageID)
{
    if (!awaiting)
        return;
    const std::string group = std::move(*awaiting);
    awaiting.reset();
    if (findEquivalent(groupOf, messageID) != groupOf.end())
        return;
    auto members = findEquivalent(groups, group);
    if (members == groups.end())
        members = groups.emplace(group, std::vector<std::string> {}).first;
    members->second.emplace_back(messageID);
    groupOf[std::string(messageID)] = group;
}

std::optional<std::vector<std::string>> MessageVersionLedger::versions(std::string_view messageID) const
{
    const auto member = findEquivalent(groupOf, messageID);
    if (member == groupOf.end())
        return std::nullopt;
    const auto group = findEquivalent(groups, member->second);
    if (group == groups.end() || group->second.size() < 2)
        return std::nullopt;
    return group->second;
}

std::vector<std::vector<std::string>> MessageVersionLedger::versionGroups() const
{
    std::vector<std::vector<std::string>> result;
    for (const std::string& id : order) {
        const auto group = findEquivalent(groups, id);
        if (group != groups.end() && group->second.size() > 1)
            result.push_back(group->second);
    }
    return result;
}

JSON MessageVersionLedger::jsonValue() const
{
    JSONObject::Storage groupMembers;
    for (const auto& [id, members] : groups)
        groupMembers.push_back(JSONMember { id, textArray(members) });
    JSONObject::Storage groupOfMembers;
    for (const auto& [id, group] : groupOf)
        groupOfMembers.push_back(JSONMember { id, JSON(group) });
    ObjectBuilder object;
    object.add("groups", JSON(JSONObject::fromMembers(std::move(groupMembers), JSONObject::OnRepeat::KeepFirst)));
    object.add("groupOf", JSON(JSONObject::fromMembers(std::move(groupOfMembers), JSONObject::OnRepeat::KeepFirst)));
    object.add("order", textArray(order));
    object.addIfPresent("awaiting", awaiting);
    return object.build();
}

MessageVersionLedger MessageVersionLedger::decode(const JSON& value)
{
    MemberReader reader(value, "message version ledger");
    MessageVersionLedger ledger;
    for (const JSONMember& member : objectOf(reader.required("groups"), reader, "groups"))
        ledger.groups[member.key] = reader.textsOf(member.value, "groups");
    for (const JSONMember& member : objectOf(reader.required("groupOf"), reader, "groupOf")) {
        const std::string* group = member.value.stringIfAny();
        if (!group)
            reader.fail("groupOf");
        ledger.groupOf[member.key] = *group;
    }
    ledger.order = reader.textsOf(reader.required("order"), "order");
    ledger.awaiting = reader.optionalText("awaiting");
    return ledger;
}

bool operator==(const MessageVersionLedger& a, const MessageVersionLedger& b)
{
    if (a.groups.size() != b.groups.size() || a.groupOf.size() != b.groupOf.size())
        return false;
    for (const auto& [id, members] : a.groups) {
        const auto other = findEquivalent(b.groups, id);
        if (other == b.groups.end() || !listsEqual(members, other->second))
            return false;
    }
    for (const auto& [id, group] : a.groupOf) {
        const auto other = findEquivalent(b.groupOf, id);
        if (other == b.groupOf.end() || !textsEqual(group, other->second))
            return false;
    }
    return listsEqual(a.order, b.order) && textsEqual(a.awaiting, b.awaiting);
}

} // namespace quix
