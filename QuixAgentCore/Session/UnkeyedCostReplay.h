#pragma once

// The accounting observers of a program's journal appliers.
//
// Costs of the chat as a whole (the spend seed) and the cost of each finished
// request of a chat outside a family budget are the accounting records the
// session writes without the attempt accounting. A replay must count them, and count
// the chat's spend as tracked, or every reopening would seed it again and a
// checkpoint written by a replay without them (a slimming's, say) would
// restore the chat without its spend. The full attempt accounting takes the
// place of that observer when the composing program adds it.

namespace quix {

class JournalReplayAppliers;

// Sets the accounting observer to one that claims unkeyed cost records and
// per-request cost records and adds them to the replay's spend, unless the set already has an accounting
// observer. Never fails.
void addUnkeyedCostObserver(JournalReplayAppliers& appliers);

// Sets the accounting observer to the attempt accounting: it claims the
// three accounting records ("quix-app.budget-attempt.v1", "quix-app.cost.v1",
// "quix-app.cost-update.v1") and applies them to the replay's accounting and
// spend, and applies the adoption seed of a subagent call or agent operation
// the replayed chat owns without claiming the record. A record that
// contradicts the accounting ends the replay with "accounting_damaged". A
// restored state record's count of requests of unknown usage is recounted
// from its spend. Unless the set already has an accounting observer. Never
// fails.
void addAttemptAccountingReplay(JournalReplayAppliers& appliers);

} // namespace quix
