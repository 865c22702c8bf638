#include "HostJournalAppliers.h"

#include "Branching/BranchReplay.h"
#include "Context/CompactionReplay.h"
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
    // Edits of sent messages: versioned "branch" entries.
    addBranchReplay(appliers);
    return std::make_shared<const JournalReplayAppliers>(std::move(appliers));
}

} // namespace quix
