#pragma once

// The live activity record of a session: each change of its activity phase
// ("idle", "starting", "model", "tool", "compacting", "stopping", "paused",
// "error") and each update of a provider request's observation, as JSON
// records numbered by their own sequence. The snapshot hands the application
// the records after the cursor it sent back, and says when some were dropped
// before it could read them.
//
// Only the newest 96 records are kept: the buffer lives as long as the session
// object, which may stay loaded for days, and is never written to the journal.
// Sequence numbers only grow; dropping old records never renumbers the others.

#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

struct RequestObservation;

class SessionMonitoringBuffer {
public:
    static constexpr std::size_t recordLimit = 96;

    // The seq of the newest record ever appended; 0 before the first.
    [[nodiscard]] std::int64_t sequence() const noexcept { return sequence_; }
    // Raised whenever a request record's attempt differs from the one before.
    [[nodiscard]] std::int64_t generation() const noexcept { return generation_; }
    [[nodiscard]] const std::optional<std::string>& attempt() const noexcept { return attempt_; }
    // The phase recorded last; absent before the first.
    [[nodiscard]] const std::optional<std::string>& phase() const noexcept { return phase_; }
    // The retained records, oldest first.
    [[nodiscard]] const std::deque<JSON>& records() const noexcept { return records_; }

    // Appends `record` (a value that is not an object becomes {}) with "seq"
    // the next sequence number and "observedAt" (milliseconds of system
    // uptime), dropping the oldest beyond the limit. Never fails.
    void append(JSON record, double observedAt);
    // Appends {"kind": "phase", "phase"} when `phase` differs from the one
    // recorded last; returns whether it appended. Never fails.
    bool notePhase(std::string phase, double observedAt);
    // Appends {"kind": "request", "generation", the observation's attemptID,
    // purpose, requestedModel, usage, status, fieldPhase, phase, sourceEvent,
    // receivedAt and eventSequence, "telemetry": its trace summary}. Never
    // fails.
    void recordObservation(const RequestObservation& observation, double observedAt);

    // The snapshot's monitoring page {"epoch", "cursor", "gap", "events"}:
    // the records after `cursor`, which counts only when `epoch` is the
    // current one (a cursor of an earlier incarnation of the session reads as
    // 0), and whether records after it were already dropped.
    [[nodiscard]] JSON page(std::optional<std::int64_t> cursor, const std::optional<std::string>& epoch,
        std::string_view currentEpoch) const;

private:
    std::int64_t sequence_ { 0 };
    std::int64_t generation_ { 0 };
    std::optional<std::string> attempt_;
    std::optional<std::string> phase_;
    std::deque<JSON> records_;
};

} // namespace quix
