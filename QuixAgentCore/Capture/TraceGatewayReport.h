#pragma once

// What the gateway reported about one attempt (its cost, cost components,
// cache verdict, call id and version), read from the response head and the
// response values as they arrive. The trace store keeps one per trace when it
// was made with a maker of them, and writes json() into the trace record as
// its "gateway" member; without one the record says null.
//
// The trace store calls every function on its own strand, so an
// implementation needs no lock.

#include "Capture/CaptureCredentials.h"
#include "Values/JSON.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quix {

struct Profile;

class TraceGatewayReport {
public:
    // Makes the report of one attempt from its connection profile; may give
    // none.
    using Maker = std::function<std::shared_ptr<TraceGatewayReport>(const Profile& profile)>;

    virtual ~TraceGatewayReport() = default;

    // The response headers, names lower-cased.
    virtual void readHeaders(const std::map<std::string, std::string>& headers, const CaptureCredentials& credentials) = 0;
    // One decoded response value: the whole body, or one stream event.
    virtual void readPayload(const JSON& value, bool streaming, const CaptureCredentials& credentials) = 0;
    // The report as the trace record carries it: an object with at least
    // "cost" {"status", "usd"} and "cache" {"source"}.
    [[nodiscard]] virtual JSON json() const = 0;
};

} // namespace quix
