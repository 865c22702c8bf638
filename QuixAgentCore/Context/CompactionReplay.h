#pragma once

// How a chat's journal gives back its compactions: a checkpoint record,
// validated against the active branch it follows, becomes the checkpoint
// message that opens the context, followed by the messages it kept. A record
// that does not match the branch stops the open with the damaged-history
// error and leaves the file as it is.

namespace quix {

class JournalReplayAppliers;

// Puts the checkpoint's rules into `appliers` in place of the refusal the
// standard set holds.
void addCompactionReplay(JournalReplayAppliers& appliers);

} // namespace quix
