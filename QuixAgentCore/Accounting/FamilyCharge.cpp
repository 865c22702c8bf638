#include "Accounting/FamilyCharge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quix::FamilyCharge {

namespace {

constexpr std::array<const char*, 4> identityKeys { "attemptId", "sourceSessionId", "budgetOwnerSessionId",
    "delegationId" };
constexpr std::array<const char*, 6> usageKeys { "input", "output", "cacheRead", "cacheWrite", "reasoning", "total" };

std::optional<JSON> present(const JSON& value)
{
    if (JSON::isNull(value))
        return std::nullopt;
    return value;
}

// The record without the members that differ between the chats that
// account one attempt.
JSON comparable(const JSON& record) { return JSON::membersExcluding(record, { "accountingRevision", "sideParents" }); }

bool stringEquals(const JSON& value, const std::string& expected)
{
    const std::string* text = value.stringIfAny();
    return text && *text == expected;
}

bool isFigure(const JSON& value)
{
    const double* number = value.numberIfAny();
    return number && std::isfinite(*number) && *number >= 0;
}

// Fills the figures the earlier contribution knew and the new report left
// out; a figure both know must not differ.
void mergeUsage(JSON& record, const JSON& contribution, const AgentError& damage)
{
    const JSON& oldUsage = JSON::member(contribution, "usage");
    const JSON& oldStatus = JSON::member(contribution, "usageStatus");
    JSON usage = JSON::isObject(JSON::member(record, "usage")) ? JSON::member(record, "usage") : JSON(JSON::Object {});
    JSON status = JSON::isObject(JSON::member(record, "usageStatus")) ? JSON::member(record, "usageStatus")
                                                                        : JSON(JSON::Object {});
    bool changed = false;
    for (const char* key : usageKeys) {
        const JSON& fresh = JSON::member(usage, key);
        const JSON& known = JSON::member(oldUsage, key);
        const bool freshValid = isFigure(fresh);
        const bool knownValid = isFigure(known);
        if (freshValid && knownValid && *fresh.numberIfAny() != *known.numberIfAny())
            throw damage;
        if (freshValid || !knownValid)
            continue;
        JSON::setMember(usage, key, known);
        if (const std::optional<JSON> entry = present(JSON::member(oldStatus, key)))
            JSON::setMember(status, key, *entry);
        changed = true;
    }
    if (!changed)
        return;
    JSON::setMember(record, "usage", std::move(usage));
    JSON::setMember(record, "usageStatus", std::move(status));
}

void checkChild(const JSON& record, const Child& child, const Rules& rules, const AgentError& damage)
{
    if (!child.observed || !rules.originsAgree(*child.observed, child.accepted))
        throw damage;
    const JSON& link = JSON::member(child.accepted, "link");
    if (!rules.isValidLink(link))
        throw damage;
    const std::pair<const char*, const char*> pairs[] = {
        { "sourceSessionId", "childSessionID" },
        { "budgetOwnerSessionId", "budgetOwnerSessionID" },
        { "delegationId", "delegationID" },
    };
    for (const auto& [recordKey, linkKey] : pairs) {
        const std::string* expected = JSON::member(link, linkKey).stringIfAny();
        if (!expected || !stringEquals(JSON::member(record, recordKey), *expected))
            throw damage;
    }
}

// Every scope the attempt is known under must be the same valid scope, and
// the record's identity must be the scope's.
void agreeOnScope(JSON& record, std::optional<JSON>& contribution, const std::optional<JSON>& admission,
    const JSON& scope, const std::optional<Child>& child, const Rules& rules, const AgentError& damage)
{
    std::vector<JSON> scopes;
    for (const JSON* candidate : { &scope, admission ? &JSON::member(*admission, "scope") : nullptr,
             contribution ? &JSON::member(*contribution, "scope") : nullptr, &JSON::member(record, "scope") }) {
        if (candidate && !JSON::isNull(*candidate))
            scopes.push_back(*candidate);
    }
    if (scopes.empty())
        return;
    const JSON& agreed = scopes.front();
    if (!std::all_of(scopes.begin(), scopes.end(), [&](const JSON& s) { return JSON::equals(s, agreed); }))
        throw damage;
    const std::optional<ScopeFacts> facts = rules.validScope(agreed);
    if (!facts)
        throw damage;
    if (!stringEquals(JSON::member(record, "sourceSessionId"), facts->sourceSessionID)
        || !stringEquals(JSON::member(record, "budgetOwnerSessionId"), facts->budgetOwnerSessionID))
        throw damage;
    const std::optional<JSON> delegationID = present(JSON::member(record, "delegationId"));
    const std::optional<JSON> scopeDelegationID
        = facts->delegation ? present(JSON::member(*facts->delegation, "delegationID")) : std::nullopt;
    if (delegationID.has_value() != scopeDelegationID.has_value()
        || (delegationID && !JSON::equals(*delegationID, *scopeDelegationID)))
        throw damage;
    if (const std::optional<JSON> purpose = present(JSON::member(record, "purpose"));
        purpose && !stringEquals(*purpose, facts->purpose))
        throw damage;
    if (child && (!facts->delegation || !JSON::equals(*facts->delegation, JSON::member(child->accepted, "link"))))
        throw damage;
    JSON::setMember(record, "scope", agreed);
    if (contribution)
        JSON::setMember(*contribution, "scope", agreed);
}

} // namespace

Entry Entry::fromCoding(const JSON& coding)
{
    return Entry {
        .admission = present(JSON::member(coding, "admission")),
        .contribution = present(JSON::member(coding, "contribution")),
        .revision = JSON::integerValue(JSON::member(coding, "revision")).value_or(0),
    };
}

JSON fillLegacyIdentity(JSON record, const std::optional<std::string>& sessionID, const AgentError& damage)
{
    const bool complete = !JSON::isNull(JSON::member(record, "sourceSessionId"))
        && !JSON::isNull(JSON::member(record, "budgetOwnerSessionId"));
    if (complete || !sessionID)
        return record;
    if (!JSON::isNull(JSON::member(record, "delegationId")))
        throw damage;
    for (const char* key : { "sourceSessionId", "budgetOwnerSessionId" }) {
        const JSON& value = JSON::member(record, key);
        if (JSON::isNull(value))
            JSON::setMember(record, key, JSON(*sessionID));
        else if (!stringEquals(value, *sessionID))
            throw damage;
    }
    return record;
}

bool sideParentCovers(const JSON& record, const Entry& entry, const std::string& sessionID)
{
    if (!entry.contribution)
        return false;
    const JSON& owner = JSON::member(*entry.contribution, "budgetOwnerSessionId");
    if (JSON::isNull(owner) || !JSON::equals(owner, JSON::member(record, "budgetOwnerSessionId")))
        return false;
    const JSON::Array& parents = JSON::arrayElements(JSON::member(*entry.contribution, "sideParents"));
    return std::any_of(parents.begin(), parents.end(), [&](const JSON& id) { return stringEquals(id, sessionID); });
}

std::optional<Update> charge(const JSON& record, const std::optional<Entry>& entry, std::int64_t accountingRevision,
    const std::optional<JSON>& admission, const JSON& scope, const std::optional<Child>& child,
    const std::optional<std::string>& legacySessionID, const AgentError& damage, const Rules& rules)
{
    JSON r = fillLegacyIdentity(rules.normalizedCost(JSON::isObject(record) ? record : JSON(JSON::Object {})),
        legacySessionID, damage);
    const std::string* attemptID = JSON::member(r, "attemptId").stringIfAny();
    if (!attemptID || attemptID->empty())
        throw damage;

    const std::optional<JSON> a = admission ? admission : (entry ? entry->admission : std::nullopt);
    std::optional<JSON> c;
    if (entry && entry->contribution)
        c = fillLegacyIdentity(*entry->contribution, legacySessionID, damage);

    for (const std::optional<JSON>* held : std::array<const std::optional<JSON>*, 2> { &a, &c }) {
        if (!*held)
            continue;
        for (const char* key : identityKeys) {
            if (!JSON::equals(JSON::member(r, key), JSON::member(**held, key)))
                throw damage;
        }
    }
    if (a && stringEquals(JSON::member(*a, "state"), "not_dispatched"))
        throw damage;
    if (child)
        checkChild(r, *child, rules, damage);
    agreeOnScope(r, c, a, scope, child, rules, damage);

    if (c) {
        const std::optional<std::int64_t> known = JSON::integerValue(JSON::member(*c, "reported"));
        const std::optional<std::int64_t> fresh = JSON::integerValue(JSON::member(r, "reported"));
        if (known == 1) {
            // A reported charge is final: an estimate never replaces it, and
            // a second report must say the same.
            if (fresh != 1)
                return std::nullopt;
            if (!JSON::equals(comparable(r), comparable(*c)))
                throw damage;
        } else if (fresh != 1) {
            mergeUsage(r, *c, damage);
        }
        const bool sameScope = entry->admission
            && JSON::equals(JSON::member(*entry->admission, "scope"), JSON::member(r, "scope"));
        if (sameScope && JSON::equals(comparable(*c), comparable(r)))
            return std::nullopt;
    }

    if (JSON::isNull(JSON::member(r, "sideParents")) && entry && entry->admission) {
        if (const std::optional<JSON> parents = present(JSON::member(*entry->admission, "sideParents")))
            JSON::setMember(r, "sideParents", *parents);
    }
    const std::int64_t base = std::max(accountingRevision, entry ? entry->revision : 0);
    JSON::setMember(r, "accountingRevision", JSON(static_cast<double>(base + 1)));
    return Update { .kind = entry && entry->contribution ? costUpdateKind : costKind, .data = std::move(r) };
}

} // namespace quix::FamilyCharge
