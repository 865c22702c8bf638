#pragma once

// What the model gateway itself reported about one local HTTP attempt: its
// cost, the cost components, whether a response cache answered, a call id
// and the gateway's version.
//
// Nothing here estimates or adds up. Every reported figure is kept as a piece
// of evidence with its source ({"usd", "source"}), and the rendering judges
// whether the evidence agrees: no figure is "unreported", one distinct figure
// "reported", several "conflict", and any unusable report "invalid". The
// components are separate evidence and never make up the cost.
//
// A streamed response sends its headers before the model has finished, so a
// cost header on a stream is what the gateway knew before the reply: it is
// shown apart ("streamingHeaderUSD") and never becomes the final cost, which
// then comes from the terminal stream event's usage.
//
// A reported text that holds one of the request's credentials is never
// copied: the report is treated as unusable (or, for a call id or version,
// dropped), so the telemetry cannot echo a key back into a trace.
//
// A plain value owned by the attempt's trace.

#include "Values/JSON.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class CaptureCredentials;
struct Profile;

class GatewayTelemetry {
public:
    // Response headers by lower-case name.
    using Headers = std::map<std::string, std::string, std::less<>>;

    struct Component {
        const char* name;
        const char* header;
    };
    // The cost components and the headers that carry them, in the order the
    // rendering lists them.
    static constexpr std::array<Component, 8> components { {
        { "input", "x-litellm-response-cost-input" },
        { "output", "x-litellm-response-cost-output" },
        { "reasoning", "x-litellm-response-cost-reasoning" },
        { "toolUsage", "x-litellm-response-cost-tool-usage" },
        { "classifier", "x-litellm-classifier-cost" },
        { "original", "x-litellm-response-cost-original" },
        { "discount", "x-litellm-response-cost-discount-amount" },
        { "margin", "x-litellm-response-cost-margin-amount" },
    } };
    // The most evidence entries kept for the cost and for each component.
    static constexpr std::size_t evidenceLimit = 16;

    // Empty telemetry for a request made with the profile: its API, and the
    // cache header the profile's "routing" object names ("cacheHeader").
    explicit GatewayTelemetry(const Profile& profile);

    // The response headers the trace must keep for this telemetry to read.
    [[nodiscard]] std::set<std::string> observedHeaderNames() const;

    // Reads the response head. Never throws: unusable reports only mark the
    // telemetry.
    void readHeaders(const Headers& headers, const CaptureCredentials& credentials);

    // Reads one decoded response body (`streaming` false) or stream event.
    // Never throws.
    void readPayload(const JSON& payload, bool streaming, const CaptureCredentials& credentials);

    // The telemetry object of the trace record.
    [[nodiscard]] JSON json() const;

    // Whether a value is a usable reported cost: a JSON number, or a string
    // of at most 64 bytes that is wholly a decimal floating-point literal;
    // finite, at least 0 and at most 1e12. The number when usable.
    [[nodiscard]] static std::optional<double> usableCost(const JSON& value);

private:
    void addCost(JSON entry);

    std::string api_;
    std::optional<std::string> cacheHeader_;
    std::vector<JSON> costs_;
    std::set<bool> cacheValues_;
    bool invalidCost_ { false };
    bool invalidCache_ { false };
    bool streaming_ { true };
    std::optional<double> headerCost_;
    std::optional<std::string> callID_;
    std::optional<std::string> version_;
    std::map<std::string, std::vector<JSON>> componentCosts_;
    std::set<std::string> invalidComponents_;
};

} // namespace quix
