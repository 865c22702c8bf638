#include "Session/UnkeyedCostReplay.h"

#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Session/AttemptAccounting.h"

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

} // namespace quix
