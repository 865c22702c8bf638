#pragma once

// The host's record of one provider request attempt, as the trace store
// keeps it: who made the request and why, its masked request headers and
// body, the response head, the masked response body and the index of its
// stream events, the timing marks, the usage and the outcomes.
//
// Times ("marks") are milliseconds of system uptime, absent until set;
// wall-clock times are seconds since 1970. Every value a trace holds is
// already masked: secrets of the request never reach it in the clear.

#include "Capture/CaptureCredentials.h"
#include "Capture/TraceGatewayReport.h"
#include "Capture/TraceEventIndex.h"
#include "Conversation/RoutingIdentity.h"
#include "Shared/RequestScope.h"
#include "Values/JSON.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {

struct Trace {
    std::optional<RequestScope> scope;
    // The attempt id.
    std::string id;
    std::string session;
    std::string turn;
    // The profile's API style.
    std::string api;
    // The endpoint; its fingerprint when it holds a credential.
    std::string url;
    std::string purpose;
    // "off", "memory" or "persist", fixed when the trace begins.
    std::string mode;
    // ISO-8601 time at which the trace began.
    std::string wallTime;

    std::optional<double> dispatch;
    std::optional<double> firstContent;
    std::optional<double> firstText;
    // The model's terminal event ("modelComplete").
    std::optional<double> completed;
    // The HTTP exchange completed ("httpEnd").
    std::optional<double> eof;
    std::optional<double> lastContent;
    std::optional<double> firstHTTPByte;
    std::optional<double> firstBodyByte;
    // "pending", then how the exchange ended: "eof", "cancelled", "error" or
    // "unobserved".
    std::string transportOutcome { "pending" };

    std::optional<std::int64_t> status;
    // Masked response headers and request headers.
    JSON headers { JSON::Object {} };
    JSON requestHeaders { JSON::Object {} };
    JSON usage { JSON::Object {} };
    // "running", then "completed", "truncated", "failed" or "cancelled".
    std::string outcome { "running" };
    // "pending", then "completed", "truncated", "failed" or "interrupted".
    std::string modelOutcome { "pending" };

    // The masked request and response bodies, as far as the mode keeps them.
    std::string request;
    std::string response;
    // The request body's size as sent, and the response bytes received.
    std::int64_t requestObserved { 0 };
    std::int64_t responseObserved { 0 };
    // One entry per stream event: {"type", "start", "end", "observedAt"}, up
    // to the index's bounds; the events beyond them are counted as omitted.
    TraceEventIndex rawEvents;
    // Events recorded, indexed or not.
    std::int64_t rawEventCount { 0 };
    std::string requestedModel;
    // The chat messages that went into the request; sorted, no duplicates.
    std::vector<std::string> messageIDs;
    // The chat messages the reply produced; sorted, no duplicates.
    std::vector<std::string> outputMessageIDs;
    double wallTimestamp { 0 };
    std::optional<double> dispatchWallTimestamp;
    // The gateway's evidence of the route the request took.
    std::optional<RoutingIdentity> identity;
    // The gateway's cost and cache report; none without a maker of them. A
    // copy of the trace shares it with the store's.
    std::shared_ptr<TraceGatewayReport> gateway;
    // What the run loop adds about the attempt (a compaction's outcome).
    JSON operation;

    // Why the application's copy of the attempt is incomplete.
    std::optional<std::string> persistenceError;
    // Entries of the raw event index already queued in "events" packets.
    std::int64_t sentEventIndices { 0 };
    // The application refused an "events" packet.
    bool eventIndexError { false };
    // The input message links still have to be queued.
    bool contextLinksPending { false };
    // The application accepted the finish packet.
    bool finishSaved { false };
    // The application holds the complete capture and the bodies were released.
    bool savedToLog { false };

    CaptureCredentials credentials;
    // The masked request body's size, the credential literals replaced in it,
    // and whether it was left out because masking exceeded its limits.
    std::int64_t requestCaptureBytes { 0 };
    std::int64_t credentialRedactions { 0 };
    bool credentialOmitted { false };
    std::optional<CaptureCredentials::ResponseMasker> responseMasker;
    // Masked response bytes produced so far, and the credential echoes masked.
    std::int64_t responseCaptureBytes { 0 };
    std::int64_t responseCredentialRedactions { 0 };
};

} // namespace quix
