#pragma once

// An HTTP request as the transport sends it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quix {

struct HTTPRequest {
    std::string method { "GET" };
    // Absolute http or https URL; empty counts as a request without a URL.
    std::string url;
    // Header fields in the order they were set, names as given. Names compare
    // without regard to case, as HTTP wants; setHeader keeps one field per name.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The idle limit in seconds: the exchange fails when no byte moves for
    // this long. Never a limit on the whole exchange, so a long stream that
    // keeps sending is not cut.
    double timeout { 60 };

    // Sets a header field, replacing one whose name differs only in case.
    void setHeader(std::string name, std::string value);
    // Removes the field of that name, in any case.
    void removeHeader(std::string_view name);
    // The value of the field of that name, in any case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

} // namespace quix
