#include "Shared/MessageVersionLedger.h"

#include "Values/RecordCoding.h"
#include "Text/Text.h"

#include <algorithm>

namespace quix {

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

// Ids that the maps hold apart but that are canonically equivalent are one
// member in the stored form, which keeps the first in map order.
constexpr auto ledgerTable = RecordCoding::table("message version ledger", {
    RecordCoding::required<&MessageVersionLedger::groups>("groups"),
    RecordCoding::required<&MessageVersionLedger::groupOf>("groupOf"),
    RecordCoding::required<&MessageVersionLedger::order>("order"),
    RecordCoding::optional<&MessageVersionLedger::awaiting>("awaiting"),
});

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
    return ledgerTable.encode(*this);
}

MessageVersionLedger MessageVersionLedger::decode(const JSON& value)
{
    return ledgerTable.decode(value);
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
