#include "Session/UnkeyedCostReplay.h"

#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Session/AttemptAccounting.h"

namespace quix {

void addUnkeyedCostObserver(JournalReplayAppliers& appliers)
{
    if (appliers.accountingObserver())
        return;
    appliers.setAccountingObserver([](JournalReplayConsumer& consumer, const ReplayRecord& record) {
        if (JSON::stringValue(JSON::member(record.record, "type")) != "custom")
            return JournalReplayAppliers::Claim::No;
        const std::optional<std::string> customType = JSON::stringValue(JSON::member(record.record, "customType"));
        const JSON& data = JSON::member(record.record, "data");
        if (!customType || !AttemptAccounting::isUnkeyedCost(*customType, data))
            return JournalReplayAppliers::Claim::No;
        AttemptAccounting accounting { consumer.r.accounting };
        accounting.applyUnkeyedCost(data, consumer.r.spend);
        consumer.r.accounting = std::move(accounting.coding);
        return JournalReplayAppliers::Claim::Yes;
    });
}

} // namespace quix
