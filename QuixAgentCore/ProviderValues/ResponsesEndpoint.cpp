#include "ProviderValues/ResponsesEndpoint.h"

#include "Text/Text.h"
#include "Values/AgentError.h"

#include <algorithm>
#include <array>
#include <optional>

// The URL is read by the generic syntax of RFC 3986 (scheme ":" "//"
// authority path ["?" query] ["#" fragment]); every character outside that
// grammar, non-ASCII ones included, makes the text unreadable. The path is
// judged in its decoded form, and encoded again from it when the URL is
// rebuilt, so "%41" comes back as "A" and a decoded "%" as "%25".

namespace quix {

namespace {

AgentError refusal(const char* message)
{
    return AgentError("invalid_endpoint", message);
}

const char* const httpsMessage = "Use HTTPS, or loopback HTTP, without URL credentials, query or fragment";

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c)
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c)
{
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of
// a "%" followed by two hexadecimal digits.
bool isWellFormed(std::string_view text, std::string_view extra)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// The percent-decoded text, or none when the bytes it names are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
            continue;
        }
        decoded.push_back(text[i]);
    }
    if (!Text::isValidUTF8(decoded))
        return std::nullopt;
    return decoded;
}

std::string percentEncodedPath(std::string_view path)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (char c : path) {
        if (isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/') {
            encoded.push_back(c);
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        encoded.push_back('%');
        encoded.push_back(hexDigits[byte >> 4]);
        encoded.push_back(hexDigits[byte & 0xF]);
    }
    return encoded;
}

// True when some character of the text is white space or a line break.
bool containsWhitespace(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view character = text.substr(i, length);
        if (Text::trimmedWhitespace(character).empty())
            return true;
        i += length;
    }
    return false;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lowercasedASCII(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lowered;
}

struct Components {
    std::string scheme;
    std::string host;
    std::string port;
    std::string encodedPath;
    std::string path;
};

// The components of an absolute URL with an authority, refusing with the
// HTTPS message everything the endpoint may not have.
Components readComponents(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
        throw refusal(httpsMessage);
    Components components;
    components.scheme = std::string(text.substr(0, colon));
    const bool schemeIsWellFormed = std::all_of(components.scheme.begin(), components.scheme.end(),
        [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
    if (!schemeIsWellFormed)
        throw refusal(httpsMessage);

    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        throw refusal(httpsMessage);
    rest.remove_prefix(2);
    // A query or a fragment, even an empty one, is refused whatever it holds.
    if (rest.find_first_of("?#") != std::string_view::npos)
        throw refusal(httpsMessage);
    const std::size_t pathStart = std::min(rest.find('/'), rest.size());
    const std::string_view authority = rest.substr(0, pathStart);
    components.encodedPath = std::string(rest.substr(pathStart));

    // No "@" may appear in a host or port, so any "@" opens user information.
    if (authority.find('@') != std::string_view::npos)
        throw refusal(httpsMessage);
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            throw refusal(httpsMessage);
        const std::string_view literal = authority.substr(1, close - 1);
        const bool literalIsWellFormed = !literal.empty() && std::all_of(literal.begin(), literal.end(),
            [](char c) { return isHexDigit(c) || c == ':' || c == '.'; });
        if (!literalIsWellFormed)
            throw refusal(httpsMessage);
        components.host = std::string(authority.substr(0, close + 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            throw refusal(httpsMessage);
        portText = after.empty() ? after : after.substr(1);
    } else {
        const std::size_t portColon = authority.find(':');
        components.host = std::string(authority.substr(0, portColon));
        portText = portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon + 1);
        if (!isWellFormed(components.host, ""))
            throw refusal(httpsMessage);
    }
    if (components.host.empty() || !std::all_of(portText.begin(), portText.end(), isDigit))
        throw refusal(httpsMessage);
    components.port = std::string(portText);

    if (!isWellFormed(components.encodedPath, ":@/"))
        throw refusal(httpsMessage);
    std::optional<std::string> decoded = percentDecoded(components.encodedPath);
    if (!decoded)
        throw refusal(httpsMessage);
    components.path = std::move(*decoded);
    return components;
}

bool isLoopbackHost(std::string_view host)
{
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

bool hasDotSegment(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string normalizedResponsesEndpoint(std::string_view text)
{
    if (containsWhitespace(text))
        throw refusal("Endpoint contains whitespace");

    Components components = readComponents(text);
    if (components.scheme != "http" && components.scheme != "https")
        throw refusal(httpsMessage);
    if (components.scheme == "http" && !isLoopbackHost(components.host))
        throw refusal(httpsMessage);
    const std::string loweredPath = lowercasedASCII(components.encodedPath);
    if (loweredPath.find("%2f") != std::string::npos || loweredPath.find("%2e") != std::string::npos)
        throw refusal(httpsMessage);

    std::string path = components.path;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    constexpr std::string_view responsesRoute = "/responses";
    const bool namesResponses = endsWith(path, responsesRoute);
    if (namesResponses)
        path.resize(path.size() - responsesRoute.size());

    if (endsWith(path, responsesRoute) || endsWith(path, "/messages") || endsWith(path, "/completions")
        || path.find("/v1/v1") != std::string::npos || path.find("//") != std::string::npos || hasDotSegment(path))
        throw refusal("Mixed or repeated API routes");

    if (!namesResponses && !endsWith(path, "/v1"))
        path += "/v1";
    path += responsesRoute;

    // A URL with a host needs a path that starts at the root.
    if (path.front() != '/')
        throw refusal("Invalid URL");
    std::string url = components.scheme + "://" + components.host;
    if (!components.port.empty())
        url += ":" + components.port;
    return url + percentEncodedPath(path);
}

} // namespace quix
