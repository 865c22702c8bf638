#include "HostLink/WireValue.h"

#include "Shared/PrettyJSON.h"
#include "Values/AgentError.h"


namespace quix::app {

std::optional<std::int64_t> nonNegativeIntValue(const WireValue& value)
{
    return JSON::nonNegativeInteger(value);
}

std::string prettyJSONText(const WireValue& value)
{
    try {
        return prettyPrintedJSON(value);
    } catch (const JSON::EncodingError&) {
        return "Unavailable";
    }
}

WireObject readWireObject(std::string_view bytes)
{
    JSON value = JSON::parse(bytes);
    auto* object = value.objectIfAny();
    if (!object)
        throw AgentError("invalid_json", "Invalid JSON: the frame is not an object");
    return std::move(*object);
}

std::string encodeFrame(const WireValue& frame)
{
    std::string out;
    JSON::encodeInto(frame, out);
    return out;
}

const WireValue* member(const WireObject& frame, std::string_view key)
{
    return frame.find(key);
}

const std::string* textMember(const WireObject& frame, std::string_view key)
{
    const auto* value = frame.find(key);
    return value ? value->stringIfAny() : nullptr;
}

} // namespace quix::app
