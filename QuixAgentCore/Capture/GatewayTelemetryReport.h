#pragma once

// The trace store's gateway report of an attempt: the gateway telemetry the
// trace keeps, fed the response head and values as they arrive.

#include "Capture/GatewayTelemetry.h"
#include "Capture/TraceGatewayReport.h"

namespace quix {

class GatewayTelemetryReport final : public TraceGatewayReport {
public:
    explicit GatewayTelemetryReport(const Profile& profile);

    // The maker the trace store is given, one telemetry per attempt.
    [[nodiscard]] static Maker maker();

    void readHeaders(const std::map<std::string, std::string>& headers, const CaptureCredentials& credentials) override;
    void readPayload(const JSON& value, bool streaming, const CaptureCredentials& credentials) override;
    [[nodiscard]] JSON json() const override;

private:
    GatewayTelemetry telemetry_;
};

} // namespace quix
