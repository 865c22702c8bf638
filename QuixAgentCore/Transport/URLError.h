#pragma once

// The transport's failure: how an exchange ended when it did not end with a
// whole response. The codes are those the failure texts shown to the user
// distinguish; the libcurl code behind a failure is kept for diagnostics.

#include <stdexcept>
#include <string>

namespace quix {

class URLError : public std::runtime_error {
public:
    enum class Code {
        cancelled,
        badURL,
        unsupportedURL,
        cannotFindHost,
        dnsLookupFailed,
        cannotConnectToHost,
        networkConnectionLost,
        notConnectedToInternet,
        timedOut,
        badServerResponse,
        secureConnectionFailed,
        serverCertificateUntrusted,
        serverCertificateHasBadDate,
        serverCertificateHasUnknownRoot,
        serverCertificateNotYetValid,
        unknown,
    };

    URLError(Code code, std::string description, int curlCode = 0);

    [[nodiscard]] Code code() const noexcept { return code_; }
    [[nodiscard]] bool isCancellation() const noexcept { return code_ == Code::cancelled; }
    // The libcurl result code behind the failure; 0 for a cancellation.
    [[nodiscard]] int curlCode() const noexcept { return curlCode_; }

private:
    Code code_;
    int curlCode_;
};

} // namespace quix
