#pragma once

// The live activity record of a session: each change of its activity phase
// ("idle", "starting", "model", "tool", "compacting", "stopping", "paused",
// "error") with the uptime at which it was seen. Only the newest records are
// kept: the buffer lives as long as the session object, which may stay loaded
// for days.

#include <cstddef>
#include <string>
#include <vector>

namespace quix {

struct SessionMonitoringBuffer {
    struct Record {
        std::string phase;
        // System uptime in milliseconds.
        double at { 0 };

        friend bool operator==(const Record&, const Record&) = default;
    };

    static constexpr std::size_t recordLimit = 96;

    // The newest records, oldest first; at most recordLimit.
    std::vector<Record> records;

    // The phase stored last; empty before the first.
    [[nodiscard]] const std::string& lastPhase() const;
    // Adds a record when the phase differs from the last one, dropping the
    // oldest beyond the limit; returns whether it added one. Never fails.
    bool record(std::string phase, double at);
};

} // namespace quix
