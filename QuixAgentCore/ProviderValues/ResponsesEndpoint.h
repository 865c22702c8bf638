#pragma once

// The gateway endpoint of a connection profile, normalised to its Responses
// route.
//
// A profile names its gateway by a base URL. The host accepts only HTTPS, or
// plain HTTP to the loopback host, with no credentials, query or fragment in
// the URL, and sends every request to a path that ends with "/responses": a
// base without a path gets "/v1/responses", a base ending in "/v1" gets
// "/responses", and a path that already names the route is kept. Paths that
// name another API's route, repeat a route, or could be read as a different
// path by a proxy (encoded slashes or dots, "." and ".." segments, empty
// segments) are refused rather than guessed at.

#include <string>
#include <string_view>

namespace quix {

// The absolute URL text of the normalised endpoint: scheme, "://", host, the
// port when the text names one, and the path. Throws AgentError
// "invalid_endpoint" with "Endpoint contains whitespace", "Use HTTPS, or
// loopback HTTP, without URL credentials, query or fragment", "Mixed or
// repeated API routes" or "Invalid URL".
[[nodiscard]] std::string normalizedResponsesEndpoint(std::string_view text);

} // namespace quix
