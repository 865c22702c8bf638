#include "Accounting/AttemptAccounting.h"

#include "Accounting/FamilyCharge.h"
#include "Accounting/RequestScope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace quix {

namespace {

constexpr std::array<std::string_view, 6> usageKeys { "input", "output", "cacheRead", "cacheWrite", "reasoning",
    "total" };

const JSON& emptyObject()
{
    static const JSON empty { JSON::Object {} };
    return empty;
}

const JSON& objectOrEmpty(const JSON& value)
{
    return JSON::isObject(value) ? value : emptyObject();
}

bool hasValue(const JSON& owner, std::string_view key)
{
    const JSON::Object* object = owner.objectIfAny();
    return object && object->contains(key) && !JSON::isNull(*object->find(key));
}

std::optional<double> usageFigure(const JSON& value)
{
    const std::optional<double> number = JSON::numberValue(value);
    if (number && std::isfinite(*number) && *number >= 0)
        return number;
    return std::nullopt;
}

std::int64_t integerOr(const JSON& value, std::int64_t fallback)
{
    return JSON::integerValue(value).value_or(fallback);
}

std::string usableAttemptID(const JSON& data)
{
    const std::string* id = JSON::member(data, "attemptId").stringIfAny();
    return id ? *id : std::string();
}

bool isSideHistory(const JSON& data)
{
    return JSON::stringValue(JSON::member(data, "source")) == "side-history";
}

// The three spend figures a contribution adds to a zero spend.
SessionSpend alone(const JSON& contribution)
{
    SessionSpend spend;
    spend.add(contribution);
    return spend;
}

JSON makeEntry(std::optional<JSON> admission, std::optional<JSON> contribution, std::int64_t revision)
{
    JSON::Object entry;
    if (admission)
        entry.set("admission", std::move(*admission));
    if (contribution)
        entry.set("contribution", std::move(*contribution));
    entry.set("revision", JSON(static_cast<long long>(revision)));
    return JSON(std::move(entry));
}

std::optional<JSON> memberIfAny(const JSON& entry, std::string_view key)
{
    if (!hasValue(entry, key))
        return std::nullopt;
    return JSON::member(entry, key);
}

} // namespace

AgentError AttemptAccounting::damage()
{
    return AgentError("accounting_damaged", "Attempt accounting is inconsistent; no further family requests may be sent");
}

JSON AttemptAccounting::newCoding()
{
    return JSON::makeObject({
        { "attempts", JSON(JSON::Object {}) },
        { "revision", JSON(0) },
        { "usageTotals", JSON(JSON::Object {}) },
        { "usageReported", JSON(JSON::Object {}) },
        { "usageUnknownRequests", JSON(0) },
        { "unkeyedUSD", JSON(0) },
    });
}

JSON::Object& AttemptAccounting::object()
{
    if (!JSON::isObject(coding) || JSON::objectMembers(coding).empty())
        coding = newCoding();
    JSON::Object& members = *coding.objectIfAny();
    // A stored state of an older host may lack a member; "unkeyedUSD" stays
    // absent then, as the spend it would sum is not known.
    for (const char* key : { "attempts", "usageTotals", "usageReported" }) {
        if (!JSON::isObject(JSON::member(coding, key)))
            members.set(key, JSON(JSON::Object {}));
    }
    for (const char* key : { "revision", "usageUnknownRequests" }) {
        if (!JSON::integerValue(JSON::member(coding, key)))
            members.set(key, JSON(0));
    }
    return members;
}

std::int64_t AttemptAccounting::revision() const
{
    return integerOr(JSON::member(coding, "revision"), 0);
}

const JSON& AttemptAccounting::attempts() const
{
    return objectOrEmpty(JSON::member(coding, "attempts"));
}

const JSON& AttemptAccounting::entry(std::string_view attemptID) const
{
    return JSON::member(attempts(), attemptID);
}

bool AttemptAccounting::hasFamilyBudgetEntries() const
{
    for (const auto& member : JSON::objectMembers(attempts())) {
        const JSON& entry = member.value;
        if (!JSON::isNull(JSON::member(entry, "admission")))
            return true;
        const JSON& contribution = JSON::member(entry, "contribution");
        if (JSON::isObject(contribution) && !JSON::isNull(JSON::member(contribution, "sideParents")))
            return true;
    }
    return false;
}

JSON AttemptAccounting::contributionOf(const JSON& entry)
{
    if (hasValue(entry, "contribution"))
        return JSON::member(entry, "contribution");
    const JSON& admission = JSON::member(entry, "admission");
    if (JSON::isNull(admission) || JSON::stringValue(JSON::member(admission, "state")) == "not_dispatched")
        return emptyObject();
    return JSON::makeObject({ { "usd", JSON(0) }, { "unreported", JSON(1) } });
}

JSON AttemptAccounting::normalizedCost(const JSON& data)
{
    JSON cost = objectOrEmpty(data);
    const std::optional<double> usd = JSON::numberValue(JSON::member(cost, "usd"));
    const std::optional<std::int64_t> reported = JSON::integerValue(JSON::member(cost, "reported"));
    const std::optional<std::int64_t> unreported = JSON::integerValue(JSON::member(cost, "unreported"));

    if (isSideHistory(cost) && usableAttemptID(cost).starts_with(sideHistoryPrefix)) {
        // An aggregate of many requests: no upper bound on its dollars.
        if (usd && std::isfinite(*usd) && *usd >= 0 && reported && *reported >= 0 && unreported && *unreported >= 0)
            return cost;
        return JSON::makeObject({ { "usd", JSON(0) }, { "unreported", JSON(1) } });
    }
    if (reported == 1 && usd && std::isfinite(*usd) && *usd >= 0 && *usd <= SessionSpend::maximumUSD
        && (!unreported || *unreported == 0)) {
        JSON::setMember(cost, "reported", JSON(1));
        JSON::setMember(cost, "unreported", JSON(0));
        return cost;
    }
    JSON::setMember(cost, "usd", JSON(0));
    JSON::setMember(cost, "reported", JSON(0));
    JSON::setMember(cost, "unreported", JSON(1));
    return cost;
}

void AttemptAccounting::applyUsage(const JSON& entry, int sign)
{
    JSON::Object& members = object();
    const auto addUnknown = [&](std::int64_t count) {
        const std::int64_t now = integerOr(JSON::member(coding, "usageUnknownRequests"), 0);
        members.set("usageUnknownRequests", JSON(static_cast<long long>(now + count)));
    };
    if (!hasValue(entry, "contribution")) {
        const JSON& admission = JSON::member(entry, "admission");
        if (!JSON::isNull(admission) && JSON::stringValue(JSON::member(admission, "state")) != "not_dispatched")
            addUnknown(sign);
        return;
    }
    const JSON& contribution = JSON::member(entry, "contribution");
    if (isSideHistory(contribution)) {
        addUnknown(sign
            * (integerOr(JSON::member(contribution, "reported"), 0)
                + integerOr(JSON::member(contribution, "unreported"), 0)));
        return;
    }
    const JSON& usage = JSON::member(contribution, "usage");
    JSON::Object& totals = *members.find("usageTotals")->objectIfAny();
    JSON::Object& counts = *members.find("usageReported")->objectIfAny();
    bool any = false;
    for (std::string_view key : usageKeys) {
        const std::optional<double> figure = usageFigure(JSON::member(usage, key));
        if (!figure)
            continue;
        any = true;
        const std::string name(key);
        const JSON* oldTotal = totals.find(key);
        const JSON* oldCount = counts.find(key);
        const double total = oldTotal ? JSON::numberValue(*oldTotal).value_or(0) : 0;
        const std::int64_t count = (oldCount ? integerOr(*oldCount, 0) : 0) + sign;
        if (count == 0) {
            totals.erase(key);
            counts.erase(key);
            continue;
        }
        totals.set(name, JSON(total + sign * *figure));
        counts.set(name, JSON(static_cast<long long>(count)));
    }
    if (!any)
        addUnknown(sign);
}

std::int64_t AttemptAccounting::countReportedUsage(std::int64_t start) const
{
    std::int64_t count = start;
    for (const auto& member : JSON::objectMembers(attempts())) {
        if (!hasValue(member.value, "contribution"))
            continue;
        const JSON& contribution = JSON::member(member.value, "contribution");
        if (isSideHistory(contribution))
            continue;
        const JSON& usage = JSON::member(contribution, "usage");
        if (std::any_of(usageKeys.begin(), usageKeys.end(),
                [&](std::string_view key) { return usageFigure(JSON::member(usage, key)).has_value(); }))
            count += 1;
    }
    return count;
}

void AttemptAccounting::reconcileUnknownUsage(std::int64_t reported, std::int64_t unreported, double)
{
    const std::int64_t unknown = std::max<std::int64_t>(0, reported + unreported - countReportedUsage(0));
    object().set("usageUnknownRequests", JSON(static_cast<long long>(unknown)));
}

JSON AttemptAccounting::usageSummary() const
{
    JSON::Object summary;
    for (const auto& member : JSON::objectMembers(objectOrEmpty(JSON::member(coding, "usageTotals"))))
        summary.set(member.key, member.value);
    summary.set("reportedFields", objectOrEmpty(JSON::member(coding, "usageReported")));
    summary.set("unknownRequests",
        JSON(static_cast<long long>(integerOr(JSON::member(coding, "usageUnknownRequests"), 0))));
    return JSON(std::move(summary));
}

JSON AttemptAccounting::stripDerivedAttemptID(const JSON& data)
{
    if (!JSON::isObject(data) || !isSideHistory(data))
        return data;
    return JSON::membersExcluding(data, { "attemptId" });
}

bool AttemptAccounting::isUnkeyedCost(std::string_view customType, const JSON& data)
{
    if (customType != costType)
        return false;
    if (JSON::boolValue(JSON::member(data, "reset")) == true)
        return false;
    return usableAttemptID(data).empty();
}

void AttemptAccounting::applyUnkeyedCost(const JSON& data, SessionSpend& spend)
{
    const JSON& cost = objectOrEmpty(data);
    spend.add(cost);
    const SessionSpend added = alone(cost);
    JSON::Object& members = object();
    if (const std::optional<double> unkeyed = JSON::numberValue(JSON::member(coding, "unkeyedUSD")))
        members.set("unkeyedUSD", JSON(*unkeyed + added.usd));
    const std::int64_t unknown = integerOr(JSON::member(coding, "usageUnknownRequests"), 0);
    members.set("usageUnknownRequests", JSON(static_cast<long long>(unknown + added.reported + added.unreported)));
}

void AttemptAccounting::store(const std::string& attemptID, const JSON* old, JSON entry, std::int64_t recordRevision,
    SessionSpend& spend)
{
    const SessionSpend out = alone(contributionOf(old ? *old : emptyObject()));
    spend.usd = std::max(0.0, spend.usd - out.usd);
    spend.reported -= out.reported;
    spend.unreported -= out.unreported;
    spend.add(contributionOf(entry));
    if (old)
        applyUsage(*old, -1);
    applyUsage(entry, +1);
    JSON::Object& members = object();
    members.find("attempts")->objectIfAny()->set(attemptID, std::move(entry));
    members.set("revision", JSON(static_cast<long long>(std::max(revision(), recordRevision))));
}

namespace {

constexpr std::array<std::string_view, 5> totalKeys { "revision", "usageTotals", "usageReported",
    "usageUnknownRequests", "unkeyedUSD" };

// The attempt id a record is applied under, side-history ids derived.
std::string appliedAttemptID(const JSON& data)
{
    if (isSideHistory(data) && JSON::isNull(JSON::member(data, "attemptId"))) {
        if (const std::string* source = JSON::member(data, "sourceSessionId").stringIfAny())
            return std::string(AttemptAccounting::sideHistoryPrefix) + *source;
    }
    return usableAttemptID(data);
}

} // namespace

AttemptAccounting::Saved AttemptAccounting::save(std::string_view customType, const JSON& data) const
{
    Saved saved;
    if (!JSON::isObject(coding) || JSON::objectMembers(coding).empty()
        || (customType == costType && JSON::boolValue(JSON::member(data, "reset")) == true)) {
        saved.whole = coding;
        return saved;
    }
    saved.attemptID = appliedAttemptID(objectOrEmpty(data));
    if (!saved.attemptID.empty() && !JSON::isNull(entry(saved.attemptID)))
        saved.entry = entry(saved.attemptID);
    JSON::Object totals;
    for (std::string_view key : totalKeys) {
        if (const JSON* value = JSON::objectMembers(coding).find(key))
            totals.set(std::string(key), *value);
    }
    saved.totals = JSON(std::move(totals));
    return saved;
}

void AttemptAccounting::restore(Saved saved)
{
    if (saved.whole) {
        coding = std::move(*saved.whole);
        return;
    }
    JSON::Object& members = object();
    if (!saved.attemptID.empty()) {
        JSON::Object& attempts = *members.find("attempts")->objectIfAny();
        if (saved.entry)
            attempts.set(saved.attemptID, std::move(*saved.entry));
        else
            attempts.erase(saved.attemptID);
    }
    for (std::string_view key : totalKeys) {
        if (const JSON* value = JSON::objectMembers(saved.totals).find(key))
            members.set(std::string(key), *value);
        else
            members.erase(key);
    }
}

bool AttemptAccounting::applyRecord(std::string_view customType, const JSON& data, SessionSpend& spend)
{
    JSON d = objectOrEmpty(data);
    if (isSideHistory(d) && JSON::isNull(JSON::member(d, "attemptId"))) {
        if (const std::string* source = JSON::member(d, "sourceSessionId").stringIfAny())
            JSON::setMember(d, "attemptId", JSON(std::string(sideHistoryPrefix) + *source));
    }
    if (customType != attemptType && customType != costType && customType != costUpdateType)
        return false;

    if (customType == costType && JSON::boolValue(JSON::member(d, "reset")) == true) {
        coding = newCoding();
        spend = SessionSpend {};
    }

    const std::string attemptID = usableAttemptID(d);
    if (attemptID.empty()) {
        if (customType != costType)
            throw damage();
        applyUnkeyedCost(d, spend);
        return true;
    }

    // A copy: storing the new entry replaces the old one in place.
    const std::optional<JSON> old = JSON::isNull(entry(attemptID)) ? std::nullopt : std::optional<JSON>(entry(attemptID));
    const std::int64_t recordRevision = integerOr(JSON::member(d, "accountingRevision"), 0);
    const std::int64_t oldRevision = old ? integerOr(JSON::member(*old, "revision"), 0) : 0;
    const std::optional<JSON> oldAdmission = old ? memberIfAny(*old, "admission") : std::nullopt;
    const std::optional<JSON> oldContribution = old ? memberIfAny(*old, "contribution") : std::nullopt;

    if (customType == attemptType) {
        const std::optional<std::string> state = JSON::stringValue(JSON::member(d, "state"));
        const std::optional<std::string> source = JSON::stringValue(JSON::member(d, "sourceSessionId"));
        const std::optional<std::string> owner = JSON::stringValue(JSON::member(d, "budgetOwnerSessionId"));
        if (!state || (*state != "admitted" && *state != "dispatched" && *state != "not_dispatched") || !source
            || source->empty() || !owner || owner->empty())
            throw damage();
        if (!oldAdmission) {
            store(attemptID, old ? &*old : nullptr, makeEntry(d, oldContribution, oldRevision), recordRevision, spend);
            return true;
        }
        if (!JSON::equals(JSON::membersExcluding(d, { "state", "accountingRevision" }),
                JSON::membersExcluding(*oldAdmission, { "state", "accountingRevision" })))
            throw damage();
        const JSON& oldState = JSON::member(*oldAdmission, "state");
        if (JSON::equals(oldState, JSON::member(d, "state")))
            return false;
        const bool accepted = !oldContribution
            && (JSON::stringValue(oldState) == "admitted"
                || (JSON::stringValue(oldState) == "dispatched" && *state == "not_dispatched"));
        if (!accepted)
            throw damage();
        store(attemptID, &*old, makeEntry(d, std::nullopt, oldRevision), recordRevision, spend);
        return true;
    }

    const JSON cost = normalizedCost(d);
    if (!oldContribution) {
        if (customType == costUpdateType && !oldAdmission)
            throw damage();
    } else {
        if (JSON::equals(JSON::membersExcluding(*oldContribution, { "accountingRevision" }),
                JSON::membersExcluding(cost, { "accountingRevision" })))
            return false;
        if (customType == costType)
            throw damage();
        if (recordRevision < oldRevision)
            return false;
        if (recordRevision == oldRevision)
            throw damage();
    }
    if (oldAdmission) {
        if (JSON::stringValue(JSON::member(*oldAdmission, "state")) == "not_dispatched")
            throw damage();
        for (std::string_view key : { "sourceSessionId", "budgetOwnerSessionId", "delegationId" }) {
            if (!JSON::equals(JSON::member(d, key), JSON::member(*oldAdmission, key)))
                throw damage();
        }
    }
    store(attemptID, old ? &*old : nullptr, makeEntry(oldAdmission, cost, recordRevision), recordRevision, spend);
    return true;
}

bool AttemptAccounting::applyJournalEntry(const JSON& entry, std::string_view sessionID, SessionSpend& spend)
{
    const std::string* customType = JSON::member(entry, "customType").stringIfAny();
    if (!customType)
        return false;
    const JSON& data = objectOrEmpty(JSON::member(entry, "data"));
    if (*customType == "quix-app.subagent-call.v1") {
        const JSON& parent = JSON::member(JSON::member(JSON::member(JSON::member(data, "origin"), "link"), "call"),
            "parentSessionID");
        if (JSON::stringValue(parent) == sessionID && hasValue(data, "adoptionSeed"))
            return applyRecord(costType, JSON::member(data, "adoptionSeed"), spend);
        return false;
    }
    if (*customType == "quix-app.agent-operation.v1") {
        const JSON& plan = JSON::member(data, "plan");
        if (JSON::stringValue(JSON::member(data, "ownerID")) == sessionID && hasValue(plan, "adoptionSeed"))
            return applyRecord(costType, JSON::member(plan, "adoptionSeed"), spend);
        return false;
    }
    return applyRecord(*customType, data, spend);
}

namespace {

// The rules of the records a charge reads, as this accounting keeps them.
// No delegated child is charged here, so no origin is ever compared.
const FamilyCharge::Rules& chargeRules()
{
    static const FamilyCharge::Rules rules {
        .normalizedCost = [](const JSON& data) { return AttemptAccounting::normalizedCost(data); },
        .validScope = [](const JSON& coding) -> std::optional<FamilyCharge::ScopeFacts> {
            const std::optional<RequestScope> scope = decodeRequestScope(coding);
            if (!scope || !requestScopeIsValid(*scope))
                return std::nullopt;
            return FamilyCharge::ScopeFacts { scope->sourceSessionID, scope->budgetOwnerSessionID, scope->purpose,
                scope->delegation };
        },
        .originsAgree = [](const JSON&, const JSON&) { return false; },
        .isValidLink = [](const JSON&) { return false; },
    };
    return rules;
}

} // namespace

std::optional<AttemptAccounting::Charge> AttemptAccounting::charge(const JSON& record, const JSON& entry,
    std::int64_t accountingRevision, const JSON& scope)
{
    std::optional<FamilyCharge::Entry> held;
    if (JSON::isObject(entry))
        held = FamilyCharge::Entry::fromCoding(entry);
    std::optional<FamilyCharge::Update> update = FamilyCharge::charge(record, held, accountingRevision, std::nullopt, scope,
        std::nullopt, std::nullopt, damage(), chargeRules());
    if (!update)
        return std::nullopt;
    return Charge { std::move(update->kind), std::move(update->data) };
}

} // namespace quix
