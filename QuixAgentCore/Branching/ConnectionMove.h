#pragma once

// Moving a closed chat to another connection profile: a rebind record in its
// journal names the new provider binding, so the chat's next opening sends
// its requests there. Replies made under one provider may carry state that
// another cannot take back; the dry run counts them so that the user can
// confirm first. The work is done on the journal file under its writer lock.

#include "ProviderValues/Profile.h"
#include "Values/JSON.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quix {

class JournalReplayAppliers;

namespace ConnectionMove {

struct Request {
    std::filesystem::path journal;
    std::string sessionID;
    Profile profile;
    // The profile the chat used so far, when the application knows it.
    std::optional<Profile> previousProfile;
    bool check { false };
};

// Check: {"needsConfirmation", "replies", "rebinds"}, nothing written. Apply:
// {"rebound"} after the rebind record was appended and synchronized; the
// checkpoint sidecar is brought up to date when it was readable (a failure of
// that write is ignored). Throws AgentError "managed_subagent" "A managed
// child cannot move connections", the journal's open, replay and rebind
// errors. The journal's lock is released on every path.
[[nodiscard]] JSON move(const Request& request, const std::shared_ptr<const JournalReplayAppliers>& appliers);

} // namespace ConnectionMove

} // namespace quix
