#include "Accounting/FamilyAccountingRecovery.h"

#include "Accounting/MemberMirroring.h"
#include "Values/ParameterChecks.h"

namespace quix::FamilyAccountingRecovery {

namespace {

// One child attempt with a cost must have been sent by the parent, in a
// child turn the family knows.
void checkChildAttempt(const Parent& parent, const std::string& childID, const std::optional<FamilyCharge::Entry>& held)
{
    if (!held || !held->admission || JSON::stringValue(JSON::member(*held->admission, "state")) != "dispatched")
        throw recoveryError();
    const JSON& scope = JSON::member(*held->admission, "scope");
    const std::optional<std::int64_t> childTurn = JSON::integerValue(JSON::member(scope, "childTurn"));
    if (!childTurn)
        return;
    const std::optional<std::string> execution = JSON::stringValue(JSON::member(scope, "parentExecutionID"));
    if (!execution || !parent.turnHolds || !parent.turnHolds(childID, *childTurn, *execution))
        throw recoveryError();
}

} // namespace

AgentError recoveryError()
{
    return AgentError { "subagent_recovery",
        "The parent and child journals disagree. No delegated task was restarted; inspect their saved history before "
        "continuing." };
}

void recover(const Parent& parent, const std::string& ownerID, const std::filesystem::path& directory,
    const Seams& seams)
{
    if (parent.delegatedChild)
        throw recoveryError();
    const std::filesystem::path root = resolvedFileURL(directory.native());
    for (const JSON& origin : parent.planOrigins) {
        const JSON& link = JSON::member(origin, "link");
        if (!seams.isValidLink(link) || JSON::stringValue(JSON::member(link, "budgetOwnerSessionID")) != ownerID)
            throw recoveryError();
        const std::string childID = validateIdentity(JSON::member(link, "childSessionID"));
        const std::filesystem::path journal = resolvedFileURL((directory / (childID + ".jsonl")).native());
        if (!isPathInside(journal, root))
            throw recoveryError();

        const std::optional<ChildJournal> child = seams.readChild(journal);
        if (!child) {
            // No journal: nothing is owed, unless a request went out for it.
            const std::string delegationID = JSON::stringValue(JSON::member(link, "delegationID")).value_or("");
            if (MemberMirroring::hasDispatchedAttempt(seams.accounting(), delegationID))
                throw recoveryError();
            continue;
        }
        if (!child->origin && !child->pristine)
            throw recoveryError();
        if (child->origin && !JSON::equals(*child->origin, origin))
            throw recoveryError();

        for (const auto& attempt : JSON::objectMembers(JSON::member(child->accounting, "attempts"))) {
            const JSON& contribution = JSON::member(attempt.value, "contribution");
            if (JSON::isNull(contribution))
                continue;
            const JSON accounting = seams.accounting();
            const std::optional<FamilyCharge::Entry> held = MemberMirroring::entryOf(accounting, attempt.key);
            checkChildAttempt(parent, childID, held);
            const std::int64_t revision = JSON::integerValue(JSON::member(accounting, "revision")).value_or(0);
            const FamilyCharge::Child acceptance { .accepted = origin, .observed = child->origin };
            if (const std::optional<FamilyCharge::Update> charge = FamilyCharge::charge(contribution, held, revision,
                    std::nullopt, JSON(), acceptance, std::nullopt, recoveryError(), seams.rules))
                seams.applyCharge(*charge);
        }
    }
}

} // namespace quix::FamilyAccountingRecovery
