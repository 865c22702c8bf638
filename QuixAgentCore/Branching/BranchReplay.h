#pragma once

// How a chat's journal gives back its edits: a versioned "branch" entry is
// checked by recomputing its plan from the state replayed up to it and, when
// the plan matches, applied with its branch marker. A checkpoint that does
// not match stops the open with "session_damaged" and leaves the file as it
// is. Older branch entries (without a version) keep the rule the standard
// set already holds.

namespace quix {

class JournalReplayAppliers;

// Puts the versioned branch rule into `appliers` in place of the refusal the
// standard set holds, keeping its rule for older branch entries.
void addBranchReplay(JournalReplayAppliers& appliers);

} // namespace quix
