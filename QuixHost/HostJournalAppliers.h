#pragma once

// The journal appliers of the host program.
//
// Every subsystem that gives journal records a meaning adds its appliers to
// one set here, once, while the host starts; the set is then handed to the
// service, and through it to every session, replay and slimming. A subsystem
// that comes later registers its appliers in this function.

#include "Journal/JournalReplayAppliers.h"

#include <memory>

namespace quix {

// The journal module's standard appliers with those of the session core.
// Never fails.
[[nodiscard]] std::shared_ptr<const JournalReplayAppliers> hostJournalAppliers();

} // namespace quix
