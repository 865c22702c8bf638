#pragma once

// What the chat shows about its provider requests while they run: the
// observation of the request in flight, the one published last and the one
// before it, the estimate, the counters by which readers tell them apart, and
// the record of the session's activity phases.
//
// Every request starts a new generation; an update of an earlier request
// (an older generation) is dropped. Interim updates are published at most
// once per 250 milliseconds, and never when the rebuilt view equals the
// published one; a final or interrupted one at once. A finished observation
// is never replaced by an unfinished one.

#include "Accounting/RequestObservation.h"
#include "Session/SessionMonitoringBuffer.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quix {

struct SessionObservation {
    static constexpr double interimPublicationMilliseconds = 250;

    std::optional<RequestObservation> requestObservation;
    JSON publishedObservation;
    JSON lastRequestObservation;
    JSON observationEstimate;
    std::uint64_t observationGeneration { 0 };
    std::uint64_t observationRevision { 0 };
    // Uptime milliseconds of the last publication.
    double observationPublishedAt { 0 };
    SessionMonitoringBuffer monitoring;

    // Keeps the published observation as the last one, clears the others and
    // raises the generation and revision. Never fails.
    void reset();

    // Starts the next request's generation with the "preparing" view
    // (`view` gets its "generation"); returns the generation. Never fails.
    std::uint64_t begin(JSON view, JSON estimate);

    // Takes an updated observation of generation `generation` for the chat
    // `sessionID` in `turnID` and `purpose`: none when it is dropped (stale,
    // another chat, turn, purpose or attempt, an older sequence, or unfinished
    // after finished); otherwise whether it is to be published now (`now` in
    // uptime milliseconds). Never fails.
    enum class Update { dropped, kept, publish };
    [[nodiscard]] Update accept(const RequestObservation& observation, std::uint64_t generation,
        const std::string& sessionID, const std::string& turnID, const std::string& purpose, double now);

    // Rebuilds the published view from the current observation; whether it
    // changed (and "request.usage" is due). Never fails.
    bool publish(const std::string& displayEpoch, double now);
};

} // namespace quix
