#include "Capture/GatewayTelemetryReport.h"

namespace quix {

GatewayTelemetryReport::GatewayTelemetryReport(const Profile& profile)
    : telemetry_(profile)
{
}

TraceGatewayReport::Maker GatewayTelemetryReport::maker()
{
    return [](const Profile& profile) -> std::shared_ptr<TraceGatewayReport> {
        return std::make_shared<GatewayTelemetryReport>(profile);
    };
}

void GatewayTelemetryReport::readHeaders(const std::map<std::string, std::string>& headers,
    const CaptureCredentials& credentials)
{
    telemetry_.readHeaders(GatewayTelemetry::Headers(headers.begin(), headers.end()), credentials);
}

void GatewayTelemetryReport::readPayload(const JSON& value, bool streaming, const CaptureCredentials& credentials)
{
    telemetry_.readPayload(value, streaming, credentials);
}

JSON GatewayTelemetryReport::json() const
{
    return telemetry_.json();
}

} // namespace quix
