#include "Accounting/SideBudgetRecovery.h"

#include "Accounting/SideBudgetChain.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <system_error>

namespace quix::SideBudgetRecovery {

namespace {

constexpr std::array<const char*, 7> admissionKeys { "attemptId", "sourceSessionId", "budgetOwnerSessionId",
    "delegationId", "purpose", "state", "scope" };
constexpr std::array<const char*, 16> costKeys { "attemptId", "sourceSessionId", "budgetOwnerSessionId",
    "delegationId", "purpose", "outcome", "usd", "reported", "unreported", "usage", "usageStatus", "status", "source",
    "scope", "sideParents", "wallTimestamp" };
// Below this a remaining dollar amount is rounding, not spend.
constexpr double spendEpsilon = 1e-12;

AgentError unavailable() { return AgentError { "file_unavailable", "Cannot read saved side origin" }; }

JSON keptMembers(const JSON& data, const auto& keys)
{
    JSON::Object kept;
    for (const char* key : keys) {
        const JSON& value = JSON::member(data, key);
        if (const JSON::Object* object = data.objectIfAny(); object && object->contains(key))
            kept.set(key, value);
    }
    return JSON(std::move(kept));
}

JSON idArray(const std::vector<std::string>& ids)
{
    JSON::Array array;
    for (const std::string& id : ids)
        array.emplace_back(id);
    return JSON(std::move(array));
}

bool isLiveAdmission(const std::optional<JSON>& admission)
{
    return admission && JSON::stringValue(JSON::member(*admission, "state")) != "not_dispatched";
}

} // namespace

std::optional<std::filesystem::path> journalURL(const std::string& id, const std::filesystem::path& folder)
{
    (void)validateIdentity(JSON(id));
    const std::filesystem::path root = resolvedFileURL(folder.native());
    for (const std::string& name : { id + ".jsonl", "side_" + id + ".jsonl", "fork_" + id + ".jsonl" }) {
        const std::filesystem::path candidate = resolvedFileURL((folder / name).native());
        if (!isPathInside(candidate, root))
            throw SideBudgetChain::damaged();
        std::error_code error;
        (void)std::filesystem::symlink_status(candidate, error);
        if (!error)
            return candidate;
        if (error != std::errc::no_such_file_or_directory)
            throw unavailable();
    }
    return std::nullopt;
}

std::vector<Member> sideMembers(const std::string& ownerID, const std::filesystem::path& folder,
    const OriginReader& readOrigin)
{
    const std::filesystem::path root = resolvedFileURL(folder.native());
    std::map<std::string, Origin> origins;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        throw unavailable();
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("side_") || entry.path().extension() != ".jsonl")
            continue;
        const std::filesystem::path file = resolvedFileURL(entry.path().native());
        if (!isPathInside(file, root))
            continue;
        std::optional<Origin> origin;
        try {
            origin = readOrigin(file);
        } catch (const std::exception&) {
            // One unreadable side file must not keep the owner from its
            // other sides.
            continue;
        }
        if (origin)
            origins.insert_or_assign(origin->id, *origin);
    }

    std::vector<Member> members;
    for (const auto& [id, origin] : origins) {
        std::set<std::string> visited { origin.id };
        std::vector<std::string> chain;
        std::string current = origin.parent;
        while (visited.insert(current).second) {
            if (chain.size() >= chainLimit)
                break;
            chain.push_back(current);
            if (current == ownerID)
                break;
            const auto next = origins.find(current);
            if (next == origins.end())
                break;
            current = next->second.parent;
        }
        if (!chain.empty() && chain.back() == ownerID)
            members.push_back(Member { .origin = origin, .chain = std::move(chain) });
    }
    return members;
}

std::vector<Member> subtree(const std::string& sideID, const std::vector<Member>& members)
{
    std::vector<Member> result;
    for (const Member& member : members) {
        if (member.origin.id == sideID
            || std::find(member.chain.begin(), member.chain.end(), sideID) != member.chain.end())
            result.push_back(member);
    }
    return result;
}

std::vector<FamilyCharge::Update> memberUpdates(const std::filesystem::path& folder, const std::vector<Member>& members,
    const AccountingReader& readAccounting)
{
    std::vector<FamilyCharge::Update> updates;
    for (const Member& member : members) {
        const SideAccounting accounting = readAccounting(member.origin, folder);
        for (const auto& [attemptID, entry] : accounting.attempts) {
            if (entry.contribution)
                updates.push_back({ FamilyCharge::costKind, memberRecord(*entry.contribution, member.origin.id, member.chain) });
            else if (entry.admission)
                updates.push_back({ "quix-app.budget-attempt.v1", keptMembers(*entry.admission, admissionKeys) });
        }
        if (std::optional<JSON> remainder = legacyRemainder(accounting, member.origin.id, member.chain))
            updates.push_back({ FamilyCharge::costKind, std::move(*remainder) });
    }
    return updates;
}

std::vector<FamilyCharge::Update> subtreeUpdates(const std::string& sideID, const std::string& ownerID,
    const std::filesystem::path& folder, const OriginReader& readOrigin, const AccountingReader& readAccounting)
{
    const std::vector<Member> members = subtree(sideID, sideMembers(ownerID, folder, readOrigin));
    if (std::none_of(members.begin(), members.end(), [&](const Member& m) { return m.origin.id == sideID; }))
        throw SideBudgetChain::damaged();
    return memberUpdates(folder, members, readAccounting);
}

std::vector<std::string> parentChain(const std::string& sideID, const std::filesystem::path& folder,
    const OriginReader& readOrigin)
{
    std::set<std::string> visited { sideID };
    std::vector<std::string> chain;
    std::string current = sideID;
    std::optional<std::filesystem::path> journal = journalURL(current, folder);
    while (journal) {
        if (journal->filename() != "side_" + current + ".jsonl")
            break;
        const std::optional<Origin> origin = readOrigin(*journal);
        if (!origin)
            break;
        if (origin->id != current || visited.contains(origin->parent) || chain.size() >= chainLimit)
            throw SideBudgetChain::damaged();
        visited.insert(origin->parent);
        journal = journalURL(origin->parent, folder);
        if (!journal)
            break;
        chain.push_back(origin->parent);
        current = origin->parent;
    }
    return chain;
}

JSON memberRecord(const JSON& data, const std::string& sideID, const std::vector<std::string>& chain)
{
    JSON record = keptMembers(data, costKeys);
    const JSON::Object& members = JSON::objectMembers(record);
    const bool hasSource = members.contains("sourceSessionId");
    const bool hasOwner = members.contains("budgetOwnerSessionId");
    const bool hasParents = members.contains("sideParents");
    if (!hasSource)
        JSON::setMember(record, "sourceSessionId", JSON(sideID));
    if (!hasOwner)
        JSON::setMember(record, "budgetOwnerSessionId", JSON(sideID));
    if (!hasParents)
        JSON::setMember(record, "sideParents", idArray(chain));
    return record;
}

std::map<std::string, JSON> chargeUnloadedMembers(const std::vector<JSON>& records, const std::string& ownerID,
    const std::filesystem::path& folder, const std::set<std::string>& loaded, const OriginReader& readOrigin,
    const MemberJournalOpener& openMember, const ChildReconciler& reconcileChild, const FamilyCharge::Rules& rules)
{
    std::map<std::string, JSON> summaries;
    if (records.empty())
        return summaries;
    const std::vector<Member> members = sideMembers(ownerID, folder, readOrigin);
    std::map<std::string, ChildBatch> batches;
    for (const Member& member : members) {
        const std::string& memberID = member.origin.id;
        if (loaded.contains(memberID))
            continue;
        std::vector<const JSON*> relevant;
        for (const JSON& record : records) {
            if (concerns(record, memberID))
                relevant.push_back(&record);
        }
        if (relevant.empty())
            continue;

        const std::unique_ptr<MemberJournal> journal = openMember(member.origin.file);
        if (journal->delegatedChild())
            throw SideBudgetChain::damaged();
        for (const JSON* record : relevant) {
            const std::string* attemptID = JSON::member(*record, "attemptId").stringIfAny();
            if (!attemptID)
                continue;
            const JSON accounting = journal->accounting();
            const JSON* held = nullptr;
            if (const JSON::Object* attempts = JSON::member(accounting, "attempts").objectIfAny())
                held = attempts->find(*attemptID);
            if (!held)
                continue;
            const FamilyCharge::Entry entry = FamilyCharge::Entry::fromCoding(*held);

            const std::optional<std::string> owner = JSON::stringValue(JSON::member(*record, "budgetOwnerSessionId"));
            const bool ownCharge = owner == memberID;
            const bool belowMember = owner && std::any_of(members.begin(), members.end(), [&](const Member& other) {
                return other.origin.id == *owner
                    && std::find(other.chain.begin(), other.chain.end(), memberID) != other.chain.end();
            });
            if (!ownCharge && !belowMember && !FamilyCharge::sideParentCovers(*record, entry, memberID))
                throw SideBudgetChain::damaged();

            const std::int64_t revision = JSON::integerValue(JSON::member(accounting, "revision")).value_or(0);
            if (const std::optional<FamilyCharge::Update> charge = FamilyCharge::charge(*record, entry, revision,
                    std::nullopt, JSON(), std::nullopt, std::nullopt, SideBudgetChain::damaged(), rules))
                journal->append(*charge);

            const std::optional<std::string> delegationID = JSON::stringValue(JSON::member(*record, "delegationId"));
            if (!ownCharge || !delegationID)
                continue;
            const std::optional<JSON> plan = journal->planOrigin(*delegationID);
            const std::optional<std::string> childID
                = plan ? JSON::stringValue(JSON::member(JSON::member(*plan, "link"), "childSessionID")) : std::nullopt;
            if (!childID || JSON::stringValue(JSON::member(*record, "sourceSessionId")) != *childID)
                throw SideBudgetChain::damaged();
            if (loaded.contains(*childID))
                continue;
            ChildBatch& batch = batches[*childID];
            if (batch.records.empty())
                batch.planOrigin = *plan;
            batch.records.push_back(*record);
        }
    }
    for (const auto& [childID, batch] : batches)
        summaries.insert_or_assign(childID, reconcileChild(childID, batch));
    return summaries;
}

std::vector<JSON> sideCharges(const std::string& ownerID, const std::filesystem::path& folder,
    const OriginReader& readOrigin, const MemberJournalOpener& openJournal)
{
    std::vector<JSON> charges;
    if (sideMembers(ownerID, folder, readOrigin).empty())
        return charges;
    const std::optional<std::filesystem::path> file = journalURL(ownerID, folder);
    if (!file)
        return charges;
    const std::unique_ptr<MemberJournal> journal = openJournal(*file);
    const JSON accounting = journal->accounting();
    for (const auto& entry : JSON::objectMembers(JSON::member(accounting, "attempts"))) {
        const JSON& contribution = JSON::member(entry.value, "contribution");
        const JSON::Array& parents = JSON::arrayElements(JSON::member(contribution, "sideParents"));
        if (std::any_of(parents.begin(), parents.end(), [&](const JSON& id) { return JSON::stringValue(id) == ownerID; }))
            charges.push_back(contribution);
    }
    return charges;
}

bool concerns(const JSON& record, const std::string& memberID)
{
    if (!JSON::isObject(record))
        return false;
    if (JSON::stringValue(JSON::member(record, "budgetOwnerSessionId")) == memberID)
        return true;
    const JSON::Array& parents = JSON::arrayElements(JSON::member(record, "sideParents"));
    return std::any_of(parents.begin(), parents.end(), [&](const JSON& id) {
        const std::string* text = id.stringIfAny();
        return text && *text == memberID;
    });
}

JSON entrySpend(const FamilyCharge::Entry& entry)
{
    if (entry.contribution) {
        return JSON::makeObject({
            { "usd", JSON(JSON::numberValue(JSON::member(*entry.contribution, "usd")).value_or(0)) },
            { "reported", JSON(JSON::integerValue(JSON::member(*entry.contribution, "reported")).value_or(0)) },
            { "unreported", JSON(JSON::integerValue(JSON::member(*entry.contribution, "unreported")).value_or(0)) },
        });
    }
    if (!isLiveAdmission(entry.admission))
        return JSON::makeObject({ { "usd", JSON(0) }, { "reported", JSON(0) }, { "unreported", JSON(0) } });
    return JSON::makeObject({ { "usd", JSON(0) }, { "reported", JSON(0) }, { "unreported", JSON(1) } });
}

std::optional<JSON> legacyRemainder(const SideAccounting& accounting, const std::string& sideID,
    const std::vector<std::string>& chain)
{
    double usd = accounting.usd;
    std::int64_t reported = accounting.reported;
    std::int64_t unreported = accounting.unreported;
    for (const auto& [attemptID, entry] : accounting.attempts) {
        const JSON spend = entrySpend(entry);
        usd -= JSON::numberValue(JSON::member(spend, "usd")).value_or(0);
        reported -= JSON::integerValue(JSON::member(spend, "reported")).value_or(0);
        unreported -= JSON::integerValue(JSON::member(spend, "unreported")).value_or(0);
    }
    if (accounting.unkeyedUSD)
        usd = *accounting.unkeyedUSD;
    if (!(reported > 0 || unreported > 0 || usd > spendEpsilon))
        return std::nullopt;
    const JSON record = JSON::makeObject({
        { "usd", JSON(std::isfinite(usd) && usd >= 0 ? usd : 0.0) },
        { "reported", JSON(reported) },
        { "unreported", JSON(unreported) },
        { "attemptId", JSON("side-history:" + sideID) },
        { "source", JSON("side-history") },
        { "outcome", JSON("completed") },
        { "purpose", JSON("legacy") },
    });
    return memberRecord(record, sideID, chain);
}

} // namespace quix::SideBudgetRecovery
