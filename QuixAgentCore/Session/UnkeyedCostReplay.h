#pragma once

// What the session core adds to a program's journal appliers.
//
// Costs of the chat as a whole (the spend seed) and the cost of each finished
// request of a chat outside a family budget are the accounting records the
// session writes without the attempt accounting. A replay must count them, and count
// the chat's spend as tracked, or every reopening would seed it again and a
// checkpoint written by a replay without them (a slimming's, say) would
// restore the chat without its spend. The cost accounting replaces this
// observer with its own when the composing program adds it.

namespace quix {

class JournalReplayAppliers;

// Sets the accounting observer to one that claims unkeyed cost records and
// per-request cost records and adds them to the replay's spend, unless the set already has an accounting
// observer. Never fails.
void addUnkeyedCostObserver(JournalReplayAppliers& appliers);

} // namespace quix
