#pragma once

// The progress record of one provider request attempt: who sent it, which
// response and model served it, the usage figures its stream reported with
// their status and phase, and how far it got. The request path keeps one per
// attempt, hands copies to the caller's observer and settles the attempt with
// the last one. How stream events update it belongs to the accounting rules;
// this is the record as it crosses the model client.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quix {

struct RequestObservation {
    std::string sessionID;
    std::string turnID;
    std::string attemptID;
    std::string purpose;
    std::string requestFingerprint;
    // The model of the connection profile the request uses.
    std::string requestedModel;
    std::int64_t configuredContextWindow { 0 };
    std::optional<std::string> responseID;
    // The highest "sequence_number" accepted so far.
    std::optional<std::int64_t> eventSequence;
    // The model that actually served the request.
    std::optional<std::string> effectiveModel;
    // Usage figures by name ("input", "output", "cacheRead", "cacheWrite",
    // "reasoning", "total"), their status words and the phase that last set
    // each.
    JSON fields { JSON::Object {} };
    JSON fieldStatus { JSON::Object {} };
    JSON fieldPhase { JSON::Object {} };
    // "awaiting", "preparing", "interim", "final" or "interrupted".
    std::string phase { "awaiting" };
    // What last updated the observation: "dispatch", "capture.ready", an
    // event type, "transport.interrupted".
    std::string sourceEvent { "dispatch" };
    // Milliseconds of system uptime of the last update.
    double receivedAt { 0 };
    // The trace's monitoring snapshot of the attempt.
    JSON monitoring { JSON::Object {} };

    // Equal when every field is; JSON fields compare structurally.
    friend bool operator==(const RequestObservation&, const RequestObservation&) = default;
};

} // namespace quix
