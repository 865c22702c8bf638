#include "HostJournalAppliers.h"

#include "Context/CompactionReplay.h"
#include "Accounting/UnknownUsage.h"
#include "Session/UnkeyedCostReplay.h"

namespace quix {

std::shared_ptr<const JournalReplayAppliers> hostJournalAppliers()
{
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    // The attempt accounting replays every accounting record (it takes the
    // place of the session core's unkeyed-cost observer).
    addAttemptAccountingReplay(appliers);
    addUnkeyedCostObserver(appliers);
    addCompactionReplay(appliers);
    // Family accounting: a restored accounting counts its requests of
    // unknown usage from the restored spend.
    appliers.setRestoredAccounting(
        [](JSON accounting, const JSON& spend) { return UnknownUsage::reconciledWithSpend(std::move(accounting), spend); });
    return std::make_shared<const JournalReplayAppliers>(std::move(appliers));
}

} // namespace quix
