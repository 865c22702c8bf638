#pragma once

// The live activity record of a session: each change of its activity phase
// ("idle", "starting", "model", "tool", "compacting", "stopping", "paused",
// "error") with the uptime at which it was seen.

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

    std::vector<Record> records;

    // The phase stored last; empty before the first.
    [[nodiscard]] const std::string& lastPhase() const;
    // Adds a record when the phase differs from the last one; returns whether
    // it did. Never fails.
    bool record(std::string phase, double at);
};

} // namespace quix
