#include "Conversation/CommandReceipts.h"

#include "Text/Text.h"

#include <unordered_map>

namespace quix::CommandReceipts {

namespace {

// The key under which a receipt's "turnId" is looked up; none for a receipt
// without identity. Equivalent ids meet under their canonical form.
std::optional<std::string> identityOf(const JSON& receipt)
{
    if (!JSON::isObject(receipt))
        return std::nullopt;
    const std::string* turnID = JSON::member(receipt, "turnId").stringIfAny();
    if (!turnID)
        return std::nullopt;
    return Text::isASCII(*turnID) ? *turnID : Text::nfc(*turnID);
}

const JSON::Array& commandsOf(const JSON& data)
{
    static const JSON::Array empty;
    const JSON::Array* commands = JSON::member(data, "commands").arrayIfAny();
    return commands ? *commands : empty;
}

bool listsEqual(const JSON::Array& a, const JSON::Array& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!JSON::equals(a[i], b[i]))
            return false;
    }
    return true;
}

} // namespace

JSON::Array merge(const JSON::Array& changes, JSON::Array list)
{
    std::unordered_map<std::string, std::size_t> firstOfID;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::optional<std::string> id = identityOf(list[i]))
            firstOfID.try_emplace(std::move(*id), i);
    }
    for (const JSON& change : changes) {
        std::optional<std::string> id = identityOf(change);
        if (id) {
            if (const auto known = firstOfID.find(*id); known != firstOfID.end()) {
                list[known->second] = change;
                continue;
            }
            firstOfID.emplace(std::move(*id), list.size());
        }
        list.push_back(change);
    }
    if (list.size() > maxReceipts)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - maxReceipts));
    return list;
}

std::optional<JSON::Array> delta(const JSON::Array& base, const JSON::Array& current)
{
    std::unordered_map<std::string, const JSON*> baseByID;
    for (const JSON& receipt : base) {
        if (std::optional<std::string> id = identityOf(receipt))
            baseByID.try_emplace(std::move(*id), &receipt);
    }
    JSON::Array candidate;
    for (const JSON& receipt : current) {
        if (std::optional<std::string> id = identityOf(receipt)) {
            const auto known = baseByID.find(*id);
            if (known != baseByID.end() && JSON::equals(*known->second, receipt))
                continue;
        }
        candidate.push_back(receipt);
    }
    // Only a delta that rebuilds the current list exactly may stand for it.
    if (!listsEqual(merge(candidate, base), current))
        return std::nullopt;
    return candidate;
}

JSON::Array resolve(const Base& base, const std::vector<std::string>& changes)
{
    JSON::Array list;
    if (const auto* line = std::get_if<Base::Line>(&base.value))
        list = commandsOf(JSON::member(JSON::parse(line->bytes), "data"));
    else if (const auto* given = std::get_if<Base::List>(&base.value))
        list = given->receipts;

    for (const std::string& change : changes) {
        const JSON record = JSON::parse(change);
        const JSON& data = JSON::member(record, "data");
        const bool* isDelta = JSON::member(data, "commandsDelta").boolIfAny();
        if (isDelta && *isDelta)
            list = merge(commandsOf(data), std::move(list));
        else
            list = commandsOf(data);
    }
    return list;
}

bool isDeltaLine(std::string_view bytes)
{
    return bytes.find("\"commandsDelta\":true") != std::string_view::npos;
}

} // namespace quix::CommandReceipts
