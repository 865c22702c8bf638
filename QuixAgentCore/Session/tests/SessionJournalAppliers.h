#pragma once

// The journal appliers of a test's chats, built by the test the way the host
// program builds its own (QuixHost/HostJournalAppliers.cpp): the journal
// module's standard appliers and the session core's cost observer. A test
// that needs a rule of its own copies the set and adds it; nothing is
// registered process-wide. For tests that link the session core.

#include "Journal/JournalReplayAppliers.h"
#include "Session/UnkeyedCostReplay.h"

#include <functional>
#include <memory>

namespace quix::test {

// The host's composition, with `extend` applied last when given.
[[nodiscard]] inline std::shared_ptr<const JournalReplayAppliers> sessionJournalAppliers(
    const std::function<void(JournalReplayAppliers&)>& extend = {})
{
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    addUnkeyedCostObserver(appliers);
    if (extend)
        extend(appliers);
    return std::make_shared<const JournalReplayAppliers>(std::move(appliers));
}

} // namespace quix::test
