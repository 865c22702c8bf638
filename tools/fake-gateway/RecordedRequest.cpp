#include "fake-gateway/RecordedRequest.h"

#include "Values/AgentError.h"

namespace quix::fakegateway {

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    return findHeader(headers, name);
}

JSON RecordedRequest::json() const
{
    return JSON::parse(body);
}

std::optional<std::string> RecordedRequest::model() const
{
    try {
        return JSON::stringValue(JSON::member(json(), "model"));
    } catch (const AgentError&) {
        return std::nullopt; // a body that is not JSON names no model
    }
}

} // namespace quix::fakegateway
