#include "ProviderClient/GatewayFailureExplanation.h"

#include "Concurrency/Cancelled.h"
#include "Transport/URLError.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace quix {
namespace {

constexpr const char* attempt = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

TEST(GatewayFailureExplanation, ExplainsHTTPStatuses)
{
    struct Case {
        const char* name;
        std::int64_t status;
        std::optional<std::string> providerMessage;
        const char* text;
    };
    const Case cases[] = {
        { "401 with a message lacking its full stop", 401, "Invalid API key",
            "Invalid API key. The gateway rejected the API key or this model's access; check the key in Settings." },
        { "403 with a message that ends with a full stop", 403, "No access.",
            "No access. The gateway rejected the API key or this model's access; check the key in Settings." },
        { "429 without a message", 429, std::nullopt,
            "The gateway is rate limiting or out of quota; try again shortly. Inspect request 6F9619FF-8B86-D011-B42D-00C04FC964FF for the captured body." },
        { "404", 404, "Not found",
            "Not found. The gateway has no such route or model; check the base URL and the model alias in Settings." },
        { "302 with an empty message", 302, "",
            "The gateway redirected the request; use its final Responses URL in Settings. Inspect request 6F9619FF-8B86-D011-B42D-00C04FC964FF for the captured body." },
        { "503 without a message", 503, std::nullopt,
            "The gateway failed on its side; try again, and check the gateway if it keeps failing. Inspect request 6F9619FF-8B86-D011-B42D-00C04FC964FF for the captured body." },
        { "418 without a message", 418, std::nullopt,
            "Inspect request 6F9619FF-8B86-D011-B42D-00C04FC964FF for the captured body." },
        { "400 with a message", 400, "Bad request", "Bad request." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gatewayStatusExplanation(c.status, c.providerMessage, attempt), c.text);
    }
}

TEST(GatewayFailureExplanation, ExplainsTransportErrors)
{
    using Code = URLError::Code;
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* text;
    };
    const std::string pointer = std::string(" Inspect request ") + attempt + ".";
    const auto url = [](Code code) { return std::make_exception_ptr(URLError(code, "detail")); };
    const Case cases[] = {
        { "host not found", url(Code::cannotFindHost), "The gateway's host could not be found; check the base URL in Settings." },
        { "name lookup", url(Code::dnsLookupFailed), "The gateway's host could not be found; check the base URL in Settings." },
        { "cannot connect", url(Code::cannotConnectToHost), "The gateway could not be reached; check the base URL, that the gateway is running, and your network." },
        { "connection lost", url(Code::networkConnectionLost), "The gateway could not be reached; check the base URL, that the gateway is running, and your network." },
        { "no network", url(Code::notConnectedToInternet), "The gateway could not be reached; check the base URL, that the gateway is running, and your network." },
        { "timed out", url(Code::timedOut), "The gateway did not answer in time." },
        { "TLS failure", url(Code::secureConnectionFailed), "The gateway's TLS certificate was not trusted; check the URL and the certificate." },
        { "untrusted", url(Code::serverCertificateUntrusted), "The gateway's TLS certificate was not trusted; check the URL and the certificate." },
        { "bad date", url(Code::serverCertificateHasBadDate), "The gateway's TLS certificate was not trusted; check the URL and the certificate." },
        { "unknown root", url(Code::serverCertificateHasUnknownRoot), "The gateway's TLS certificate was not trusted; check the URL and the certificate." },
        { "not yet valid", url(Code::serverCertificateNotYetValid), "The gateway's TLS certificate was not trusted; check the URL and the certificate." },
        { "cancelled", url(Code::cancelled), "The provider request failed or its stream was malformed." },
        { "bad server response", url(Code::badServerResponse), "The provider request failed or its stream was malformed." },
        { "not a URL error", std::make_exception_ptr(std::runtime_error("boom")), "The provider request failed or its stream was malformed." },
        { "a cancellation", std::make_exception_ptr(Cancelled()), "The provider request failed or its stream was malformed." },
        { "no error at all", nullptr, "The provider request failed or its stream was malformed." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transportFailureExplanation(c.error, attempt), c.text + pointer);
    }
}

} // namespace
} // namespace quix
