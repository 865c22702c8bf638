#pragma once

// What the chat shows about its provider requests while they run: the
// observation of the request in flight, the one published last and the one
// before it, the estimate, the counters by which readers tell them apart, and
// the record of the session's activity phases.

#include "Accounting/RequestObservation.h"
#include "Session/SessionMonitoringBuffer.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>

namespace quix {

struct SessionObservation {
    std::optional<RequestObservation> requestObservation;
    JSON publishedObservation;
    JSON lastRequestObservation;
    JSON observationEstimate;
    std::uint64_t observationGeneration { 0 };
    std::uint64_t observationRevision { 0 };
    SessionMonitoringBuffer monitoring;

    // Keeps the published observation as the last one, clears the others and
    // raises the generation and revision. Never fails.
    void reset();
};

} // namespace quix
