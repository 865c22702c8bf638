#pragma once

// Turn the stream of a chat's snapshots into "something just finished".
//
// The command tracker compares the states of the chat's commands with those
// of the previous snapshot of the same monitoring epoch and reports a command
// that newly reached one of its ending states. The first snapshot, a
// baseline observation and a new epoch (a restarted host) only set what the
// next snapshot is compared with, so old commands are never announced again.
// Commands of compaction turns do not count, and only the last 128 commands
// of a snapshot are compared.
//
// The run-end tracker reports a new end time of the chat's run, or a command
// that newly ended in any way (its own command tracker with a wider set of
// endings).

#include "Values/JSON.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace quix::app::shell {

struct SessionCompletionTracker {
    std::set<std::string> endings;
    std::optional<std::string> epoch;
    std::optional<std::map<std::string, std::string>> states;

    // The tracker of completed commands, as each chat display holds one.
    [[nodiscard]] static SessionCompletionTracker completions();

    bool observe(const JSON& snapshot, bool baseline);
};

struct RunEndTracker {
    SessionCompletionTracker receipts;
    std::optional<std::string> epoch;
    bool seen { false };
    std::optional<double> lastEnded;

    [[nodiscard]] static RunEndTracker runEnds();

    bool observe(const JSON& snapshot, bool baseline);
};

} // namespace quix::app::shell
