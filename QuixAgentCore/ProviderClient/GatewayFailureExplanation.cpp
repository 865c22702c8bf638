#include "ProviderClient/GatewayFailureExplanation.h"

#include "Transport/URLError.h"

namespace quix {

namespace {

constexpr std::string_view genericTransportSentence = "The provider request failed or its stream was malformed.";

std::optional<std::string_view> statusSentence(std::int64_t status)
{
    if (status == 401 || status == 403)
        return "The gateway rejected the API key or this model's access; check the key in Settings.";
    if (status == 429)
        return "The gateway is rate limiting or out of quota; try again shortly.";
    if (status == 404)
        return "The gateway has no such route or model; check the base URL and the model alias in Settings.";
    if (status >= 300 && status <= 399)
        return "The gateway redirected the request; use its final Responses URL in Settings.";
    if (status >= 500 && status <= 599)
        return "The gateway failed on its side; try again, and check the gateway if it keeps failing.";
    return std::nullopt;
}

std::string_view transportSentence(URLError::Code code)
{
    switch (code) {
    case URLError::Code::cannotFindHost:
    case URLError::Code::dnsLookupFailed:
        return "The gateway's host could not be found; check the base URL in Settings.";
    case URLError::Code::cannotConnectToHost:
    case URLError::Code::networkConnectionLost:
    case URLError::Code::notConnectedToInternet:
        return "The gateway could not be reached; check the base URL, that the gateway is running, and your network.";
    case URLError::Code::timedOut:
        return "The gateway did not answer in time.";
    case URLError::Code::secureConnectionFailed:
    case URLError::Code::serverCertificateUntrusted:
    case URLError::Code::serverCertificateHasBadDate:
    case URLError::Code::serverCertificateHasUnknownRoot:
    case URLError::Code::serverCertificateNotYetValid:
        return "The gateway's TLS certificate was not trusted; check the URL and the certificate.";
    default:
        return genericTransportSentence;
    }
}

} // namespace

std::string gatewayStatusExplanation(std::int64_t status, const std::optional<std::string>& providerMessage,
    std::string_view attemptID)
{
    std::string text;
    auto add = [&text](std::string_view piece) {
        if (!text.empty())
            text += ' ';
        text += piece;
    };
    const bool hasProviderMessage = providerMessage && !providerMessage->empty();
    if (hasProviderMessage)
        add(providerMessage->ends_with('.') ? *providerMessage : *providerMessage + ".");
    if (const auto sentence = statusSentence(status))
        add(*sentence);
    // The gateway's own words say more than the captured body would.
    if (!hasProviderMessage)
        add("Inspect request " + std::string(attemptID) + " for the captured body.");
    return text;
}

std::string transportFailureExplanation(const std::exception_ptr& error, std::string_view attemptID)
{
    std::string_view sentence = genericTransportSentence;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const URLError& urlError) {
        sentence = transportSentence(urlError.code());
    } catch (...) {
        // Any other error gets the generic sentence.
    }
    return std::string(sentence) + " Inspect request " + std::string(attemptID) + ".";
}

} // namespace quix
