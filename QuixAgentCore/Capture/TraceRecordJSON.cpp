#include "Capture/TraceRecordJSON.h"

#include <cmath>
#include <optional>
#include <string>

namespace quix {

namespace TraceRecordJSON {

const std::string_view boundary = "Application HTTP boundary after serialization and HTTP decoding, not TLS packets. "
                                  "Gateway upstream traffic is unavailable. Authentication headers are masked; long "
                                  "request tokens retain only their last four characters, and short tokens, cookies "
                                  "and secret response headers are fully masked. Known credential literals in request "
                                  "bodies are labeled SHA-256 fingerprints; response credential echoes are replaced by "
                                  "same-length asterisks. Body transformations are explicit byte-exactness exceptions. "
                                  "Other captured bytes remain untransformed and sensitive.";

namespace {

constexpr std::string_view timingBoundary = "Monotonic URLSession dispatch, header callback (first HTTP observation), "
                                            "decoded body callbacks, body bytes containing parsed content/terminal, and "
                                            "task completion. Not socket/TLS or paint timing.";

constexpr std::string_view rateSource = "Gateway-reported output tokens / time from sending the request to the last "
                                        "output token (time to first token included; hidden reasoning included; the "
                                        "model terminal when no last output was stamped); completed attempts with N "
                                        "\u2265 1 over at least minimumDecodeSpanMs total duration";

constexpr double minimumDecodeSpanMs = 250;

JSON mark(const std::optional<double>& value)
{
    return value ? JSON(*value) : JSON();
}

JSON texts(const std::vector<std::string>& values)
{
    JSON::Array array;
    array.reserve(values.size());
    for (const auto& value : values)
        array.emplace_back(value);
    return JSON(std::move(array));
}

// b - a when both are set and finite, a is not after b and the difference
// is finite: a mark set against the clock's order gives no span.
std::optional<double> span(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b) || *a > *b)
        return std::nullopt;
    const double difference = *b - *a;
    if (!std::isfinite(difference))
        return std::nullopt;
    return difference;
}

// The gateway's report, its cache source fingerprinted when it holds a
// credential: the gateway echoes what the request sent.
JSON gatewayReport(const Trace& trace)
{
    if (!trace.gateway)
        return JSON();
    JSON report = trace.gateway->json();
    const JSON& cache = JSON::member(report, "cache");
    if (const std::string* source = JSON::member(cache, "source").stringIfAny()) {
        JSON masked = cache;
        JSON::setMember(masked, "source", JSON(trace.credentials.redactText(*source)));
        JSON::setMember(report, "cache", std::move(masked));
    }
    return report;
}

} // namespace

JSON bodyState(const Trace& trace, bool request)
{
    const std::int64_t observed = request ? trace.requestObserved : trace.responseObserved;
    const std::int64_t capture = request ? trace.requestCaptureBytes : trace.responseCaptureBytes;
    const std::int64_t redactions = request ? trace.credentialRedactions : trace.responseCredentialRedactions;
    const bool omitted = request && trace.credentialOmitted;
    const std::string& held = request ? trace.request : trace.response;

    std::string state;
    if (trace.mode == "off")
        state = "not-captured";
    else if (omitted)
        state = "credential-omitted";
    else if (!request && (trace.transportOutcome != "eof" || capture < observed))
        state = "partial";
    else if (redactions >= 1)
        state = request ? "credential-hashed" : "credential-masked";
    else
        state = "complete";

    JSON reason;
    if (trace.mode == "off")
        reason = JSON("Capture was disabled");
    else if (omitted)
        reason = JSON("Credential replacement exceeded capture safety limits; request body was not retained.");

    const bool byteExact = redactions == 0 && !omitted;
    JSON::Array transformations;
    if (!byteExact) {
        if (omitted)
            transformations.emplace_back("Request body omitted because credential replacement exceeded capture "
                                         "safety limits. No request-body bytes were retained.");
        else if (request)
            transformations.emplace_back("Known authentication credential bytes replaced by labeled SHA-256 "
                                         "fingerprints. Offsets and hashes describe retained transformed bytes, not "
                                         "the submitted wire body.");
        else
            transformations.emplace_back("Known authentication credential echoes replaced by same-length asterisks "
                                         "in captured response bytes only. SSE byte offsets remain unchanged; hashes "
                                         "describe the masked capture, not the original received body.");
    }

    return JSON::makeObject({
        { "state", JSON(state) },
        { "observedBytes", JSON(observed) },
        { "retainedBytes", JSON(trace.savedToLog ? capture : static_cast<std::int64_t>(held.size())) },
        { "savedToLog", JSON(trace.savedToLog) },
        { "reason", std::move(reason) },
        { "captureBytes", JSON(capture) },
        { "credentialRedactions", JSON(redactions) },
        { "byteExact", JSON(byteExact) },
        { "transformations", JSON(std::move(transformations)) },
    });
}

JSON metrics(const Trace& trace)
{
    const std::optional<double> ttft = span(trace.dispatch, trace.firstContent);
    std::optional<double> stream;
    if (trace.completed)
        stream = span(trace.firstContent, trace.lastContent ? trace.lastContent : trace.completed);

    JSON rate;
    const std::optional<double> output = JSON::numberValue(JSON::member(trace.usage, "output"));
    if (trace.outcome == "completed" && trace.modelOutcome == "completed" && ttft && stream && output
        && std::isfinite(*output) && *output >= 1) {
        const double total = *ttft + *stream;
        if (std::isfinite(total) && total >= minimumDecodeSpanMs) {
            const double quotient = *output / (total / 1000);
            if (std::isfinite(quotient))
                rate = JSON(quotient);
        }
    }

    JSON inputIncludingCache = JSON::member(trace.usage, "inputIncludingCache");
    return JSON::makeObject({
        { "observedTTFTms", mark(ttft) },
        { "firstTextMs", mark(span(trace.dispatch, trace.firstText)) },
        { "streamDurationMs", mark(stream) },
        { "httpDurationMs", mark(span(trace.dispatch, trace.eof)) },
        { "decodeTokensPerSecond", std::move(rate) },
        { "minimumDecodeSpanMs", JSON(minimumDecodeSpanMs) },
        { "inputIncludingCache", std::move(inputIncludingCache) },
        { "completeness", JSON(trace.modelOutcome == "completed" ? "complete" : "partial") },
        { "rateSource", JSON(std::string(rateSource)) },
        { "liveTokenRate", JSON() },
    });
}

JSON record(const Trace& trace, bool includeLinks)
{
    JSON identity;
    if (trace.identity)
        identity = trace.identity->maskedJSON(trace.credentials.values());
    JSON value = JSON::makeObject({
        { "requestScope", trace.scope ? requestScopeJSON(*trace.scope) : JSON() },
        { "attemptId", JSON(trace.id) },
        { "sessionId", JSON(trace.session) },
        { "turnId", JSON(trace.turn) },
        { "api", JSON(trace.api) },
        { "purpose", JSON(trace.purpose) },
        { "mode", JSON(trace.mode) },
        { "wallTime", JSON(trace.wallTime) },
        { "method", JSON("POST") },
        { "url", JSON(trace.url) },
        { "status", trace.status ? JSON(*trace.status) : JSON() },
        { "outcome", JSON(trace.outcome) },
        { "modelOutcome", JSON(trace.modelOutcome) },
        { "transportOutcome", JSON(trace.transportOutcome) },
        { "requestHeaders", trace.requestHeaders },
        { "responseHeaders", trace.headers },
        { "usage", trace.usage },
        { "gateway", gatewayReport(trace) },
        { "operation", trace.operation },
        { "identity", std::move(identity) },
        { "requestedModel", JSON(trace.credentials.redactText(trace.requestedModel)) },
        { "wallTimestamp", JSON(trace.wallTimestamp) },
        { "persistenceError", trace.persistenceError ? JSON(*trace.persistenceError) : JSON() },
        // Events beyond the index's bounds are counted, not indexed.
        { "rawEventsOmitted", JSON(trace.rawEvents.omitted()) },
        { "eventIndexPersistenceError", JSON(trace.eventIndexError) },
        { "request", bodyState(trace, true) },
        { "response", bodyState(trace, false) },
        { "metrics", metrics(trace) },
        { "rawEventIndexCount", JSON(trace.rawEventCount) },
        { "timingVersion", JSON(2) },
        { "dispatchWallTimestamp", mark(trace.dispatchWallTimestamp) },
        { "timingBoundary", JSON(std::string(timingBoundary)) },
        { "timings", JSON::makeObject({
                         { "dispatch", mark(trace.dispatch) },
                         { "firstHTTPByte", mark(trace.firstHTTPByte) },
                         { "firstBodyByte", mark(trace.firstBodyByte) },
                         { "firstContent", mark(trace.firstContent) },
                         { "firstText", mark(trace.firstText) },
                         { "lastContent", mark(trace.lastContent) },
                         { "modelComplete", mark(trace.completed) },
                         { "httpEnd", mark(trace.eof) },
                     }) },
    });
    if (includeLinks) {
        JSON::setMember(value, "messageIds", texts(trace.messageIDs));
        JSON::setMember(value, "outputMessageIds", texts(trace.outputMessageIDs));
    }
    return value;
}

} // namespace TraceRecordJSON

} // namespace quix
