#include "Accounting/MemberMirroring.h"

#include "Accounting/SideBudgetChain.h"

namespace quix::MemberMirroring {

namespace {

bool sameMember(const JSON& a, const JSON& b, const char* key)
{
    return JSON::equals(JSON::member(a, key), JSON::member(b, key));
}

} // namespace

std::optional<FamilyCharge::Entry> entryOf(const JSON& accounting, const std::string& attemptID)
{
    const JSON::Object* attempts = JSON::member(accounting, "attempts").objectIfAny();
    if (!attempts)
        return std::nullopt;
    const JSON* entry = attempts->find(attemptID);
    if (!entry)
        return std::nullopt;
    return FamilyCharge::Entry::fromCoding(*entry);
}

bool hasDispatchedAttempt(const JSON& accounting, const std::string& delegationID)
{
    for (const auto& member : JSON::objectMembers(JSON::member(accounting, "attempts"))) {
        const JSON& admission = JSON::member(member.value, "admission");
        if (!JSON::isObject(admission))
            continue;
        if (JSON::stringValue(JSON::member(admission, "delegationId")) == delegationID
            && JSON::stringValue(JSON::member(admission, "state")) == "dispatched")
            return true;
    }
    return false;
}

std::optional<FamilyCharge::Update> mirroredUpdate(const FamilyCharge::Update& update, const JSON& accounting,
    const FamilyCharge::Rules& rules)
{
    const AgentError damage = SideBudgetChain::damaged();
    const JSON data = JSON::isObject(update.data) ? update.data : JSON(JSON::Object {});
    const std::string* attemptID = JSON::member(data, "attemptId").stringIfAny();
    if (!attemptID)
        throw damage;
    const std::optional<FamilyCharge::Entry> entry = entryOf(accounting, *attemptID);

    if (update.kind != attemptKind) {
        const std::int64_t revision = JSON::integerValue(JSON::member(accounting, "revision")).value_or(0);
        return FamilyCharge::charge(data, entry, revision, std::nullopt, JSON(), std::nullopt, std::nullopt, damage,
            rules);
    }

    if (!entry || (!entry->contribution && !entry->admission))
        return update;
    const JSON& prior = entry->contribution ? *entry->contribution : *entry->admission;
    for (const char* key : { "sourceSessionId", "budgetOwnerSessionId", "delegationId" }) {
        if (!sameMember(prior, data, key))
            throw damage;
    }
    if (entry->contribution)
        return std::nullopt;

    const JSON& admission = *entry->admission;
    if (!sameMember(admission, data, "scope") || !sameMember(admission, data, "purpose"))
        throw damage;
    const JSON& held = JSON::member(admission, "state");
    const JSON& incoming = JSON::member(data, "state");
    if (JSON::equals(held, incoming) || JSON::stringValue(held) == "not_dispatched"
        || JSON::stringValue(incoming) == "admitted")
        return std::nullopt;
    JSON advanced = admission;
    JSON::setMember(advanced, "state", incoming);
    return FamilyCharge::Update { .kind = update.kind, .data = std::move(advanced) };
}

} // namespace quix::MemberMirroring
