#include "Session/UnkeyedCostReplay.h"

#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Accounting/AttemptAccounting.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix {

namespace {

// The cost of one finished request of a chat outside a family budget: keyed
// by its attempt, with no accounting revision and no reset. Its spend must
// come back with the chat, or a reopened chat could spend past its limit.
bool isRequestCost(std::string_view customType, const JSON& data)
{
    if (customType != AttemptAccounting::costType || !JSON::isObject(data))
        return false;
    const std::optional<std::string> attemptID = JSON::stringValue(JSON::member(data, "attemptId"));
    return attemptID && !attemptID->empty() && JSON::isNull(JSON::member(data, "accountingRevision"))
        && JSON::boolValue(JSON::member(data, "reset")) != true;
}

} // namespace

void addUnkeyedCostObserver(JournalReplayAppliers& appliers)
{
    if (appliers.accountingObserver())
        return;
    appliers.setAccountingObserver([](JournalReplayConsumer& consumer, const ReplayRecord& record) {
        if (JSON::stringValue(JSON::member(record.record, "type")) != "custom")
            return JournalReplayAppliers::Claim::No;
        const std::optional<std::string> customType = JSON::stringValue(JSON::member(record.record, "customType"));
        const JSON& data = JSON::member(record.record, "data");
        if (!customType)
            return JournalReplayAppliers::Claim::No;
        if (isRequestCost(*customType, data)) {
            consumer.r.spend.add(data);
            return JournalReplayAppliers::Claim::Yes;
        }
        if (!AttemptAccounting::isUnkeyedCost(*customType, data))
            return JournalReplayAppliers::Claim::No;
        AttemptAccounting accounting { consumer.r.accounting };
        accounting.applyUnkeyedCost(data, consumer.r.spend);
        consumer.r.accounting = std::move(accounting.coding);
        return JournalReplayAppliers::Claim::Yes;
    });
}

void addAttemptAccountingReplay(JournalReplayAppliers& appliers)
{
    if (appliers.accountingObserver())
        return;
    appliers.setAccountingObserver([](JournalReplayConsumer& consumer, const ReplayRecord& record) {
        if (JSON::stringValue(JSON::member(record.record, "type")) != "custom")
            return JournalReplayAppliers::Claim::No;
        const std::string* customType = JSON::member(record.record, "customType").stringIfAny();
        if (!customType)
            return JournalReplayAppliers::Claim::No;
        const bool accountingRecord = *customType == AttemptAccounting::attemptType
            || *customType == AttemptAccounting::costType || *customType == AttemptAccounting::costUpdateType;
        const bool seedCarrier = *customType == "quix-app.subagent-call.v1" || *customType == "quix-app.agent-operation.v1";
        if (!accountingRecord && !seedCarrier)
            return JournalReplayAppliers::Claim::No;
        // In place: a refused record ends the replay, which is not used
        // again.
        AttemptAccounting accounting { std::move(consumer.r.accounting) };
        try {
            accounting.applyJournalEntry(record.record, consumer.id, consumer.r.spend);
        } catch (...) {
            consumer.r.accounting = std::move(accounting.coding);
            throw;
        }
        consumer.r.accounting = std::move(accounting.coding);
        // The subagent records themselves belong to the other appliers.
        return accountingRecord ? JournalReplayAppliers::Claim::Yes : JournalReplayAppliers::Claim::No;
    });
    if (!appliers.restoredAccounting()) {
        appliers.setRestoredAccounting([](JSON coding, const JSON& spend) {
            // An accounting that holds nothing has nothing to recount.
            if (!JSON::isObject(coding) || JSON::objectMembers(coding).empty())
                return coding;
            AttemptAccounting accounting { std::move(coding) };
            accounting.reconcileUnknownUsage(JSON::integerValue(JSON::member(spend, "reported")).value_or(0),
                JSON::integerValue(JSON::member(spend, "unreported")).value_or(0),
                JSON::numberValue(JSON::member(spend, "usd")).value_or(0));
            return std::move(accounting.coding);
        });
    }
}

} // namespace quix
