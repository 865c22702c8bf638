#pragma once

// The progress record of one provider request attempt: who sent it, which
// response and model served it, the usage figures its stream reported with
// their status and phase, and how far it got. The request path keeps one per
// attempt, hands copies to the caller's observer and settles the attempt with
// the last one.
//
// Only the response-level events of the Responses stream change it
// ("response.created", "response.in_progress" and the three terminal ones),
// and a whole, non-streamed response body. A terminal event ends it: "final"
// when the response succeeded, "interrupted" when it failed or stopped
// incomplete; after that nothing changes it any more. A usage figure once
// reported is never taken back by a later event that leaves it out, and an
// event older than the newest sequence number seen is ignored.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quix {

class CaptureCredentials;
struct Profile;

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
    // event type, "response.json" for a whole body, "transport.interrupted".
    std::string sourceEvent { "dispatch" };
    // Milliseconds of system uptime of the last update.
    double receivedAt { 0 };
    // The trace's monitoring snapshot of the attempt.
    JSON monitoring { JSON::Object {} };

    // A fresh observation of an attempt: the profile's model and context
    // window, phase "awaiting", source "dispatch", received now.
    [[nodiscard]] static RequestObservation make(std::string sessionID, std::string turnID, std::string attemptID,
        std::string purpose, std::string requestFingerprint, const Profile& profile);

    // Applies one Responses stream event (`streamed`) or a whole response
    // body received at `receivedAt`; the response id and model it takes are
    // masked with the request's credentials and cut to 512 characters.
    // Returns whether anything worth publishing changed (not the source,
    // the time or the sequence alone). Never fails: events of other types
    // and malformed members are ignored.
    bool observe(const JSON& event, bool streamed, const CaptureCredentials& credentials, double receivedAt);

    // The form the chat publishes: "sessionID", "turnID", "attemptID",
    // "purpose", "requestFingerprint", "requestedModel", "contextWindow",
    // "responseID", "eventSequence", "effectiveModel" (null when absent),
    // "usage", "status", "fieldPhase", "phase", "sourceEvent", "receivedAt".
    // The monitoring data stays out of it.
    [[nodiscard]] JSON jsonValue() const;

    // Equal when every field is; JSON fields compare structurally.
    friend bool operator==(const RequestObservation&, const RequestObservation&) = default;
};

} // namespace quix
