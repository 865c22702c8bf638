#include "Transport/HTTPRequest.h"

#include <algorithm>
#include <strings.h>

namespace quix {

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

void HTTPRequest::setHeader(std::string name, std::string value)
{
    for (auto& field : headers) {
        if (sameName(field.first, name)) {
            field.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

void HTTPRequest::removeHeader(std::string_view name)
{
    std::erase_if(headers, [&](const auto& field) { return sameName(field.first, name); });
}

std::optional<std::string> HTTPRequest::header(std::string_view name) const
{
    for (const auto& field : headers) {
        if (sameName(field.first, name))
            return field.second;
    }
    return std::nullopt;
}

} // namespace quix
