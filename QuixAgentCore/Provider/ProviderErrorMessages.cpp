#include "Provider/ProviderErrorMessages.h"

#include "Text/Text.h"
#include "Values/AgentError.h"

#include <cmath>

namespace quix::QuixProviderRules {

namespace {

constexpr std::size_t detailLimitUnits = 4000;

// The canonical JSON text; "null" for a value that has none.
std::string jsonText(const JSON& value)
{
    std::string text = JSON::encodedText(value);
    return text.empty() ? std::string("null") : text;
}

// A string as it is, any other value as its JSON text.
std::string stringOrJSONText(const JSON& value)
{
    if (const std::string* text = value.stringIfAny())
        return *text;
    return jsonText(value);
}

// The text cut to its first detailLimitUnits UTF-16 units, with the count of
// units cut off; a surrogate pair the cut splits becomes U+FFFD.
std::string cutDetail(std::string_view detail)
{
    const std::size_t units = Text::utf16Length(detail);
    if (units <= detailLimitUnits)
        return std::string(detail);
    std::string cut;
    if (const std::optional<std::size_t> end = Text::utf8Offset(detail, detailLimitUnits)) {
        cut = std::string(detail.substr(0, *end));
    } else {
        // The cut falls between the two units of a pair: keep the units before
        // it and stand the lone high surrogate in with a replacement character.
        cut = std::string(detail.substr(0, Text::utf8Offset(detail, detailLimitUnits - 1).value_or(0)));
        cut += "\xEF\xBF\xBD";
    }
    return cut + "... [truncated " + std::to_string(units - detailLimitUnits) + " chars]";
}

const JSON* presentMember(const JSON& object, std::string_view key)
{
    const JSON::Object* members = object.objectIfAny();
    return members ? members->find(key) : nullptr;
}

} // namespace

bool isTruthy(const JSON& value)
{
    switch (value.kind()) {
    case JSON::Kind::Null:
        return false;
    case JSON::Kind::Bool:
        return *value.boolIfAny();
    case JSON::Kind::Number: {
        const double number = *value.numberIfAny();
        return number != 0 && !std::isnan(number);
    }
    case JSON::Kind::String:
        return !value.stringIfAny()->empty();
    case JSON::Kind::Array:
    case JSON::Kind::Object:
        return true;
    }
    return false;
}

std::optional<std::string> valueText(const JSON& value)
{
    if (!isTruthy(value))
        return std::nullopt;
    return stringOrJSONText(value);
}

std::string statusLine(std::string_view message, std::int64_t status)
{
    if (message.empty())
        return std::to_string(status) + " status code (no body)";
    return std::to_string(status) + " " + std::string(message);
}

std::string httpErrorMessage(std::int64_t status, std::string_view body)
{
    const std::string bodyText = Text::repairedUTF8(body);
    std::optional<JSON> parsed;
    try {
        parsed = JSON::parse(body);
    } catch (const AgentError&) {
        // Not JSON: the body is reported as text.
    }
    const JSON errorValue = parsed ? JSON::member(*parsed, "error") : JSON();
    const JSON& messageValue = JSON::member(errorValue, "message");

    std::string shortMessage;
    if (isTruthy(messageValue))
        shortMessage = statusLine(stringOrJSONText(messageValue), status);
    else if (isTruthy(errorValue))
        shortMessage = statusLine(jsonText(errorValue), status);
    else if (parsed && isTruthy(*parsed))
        shortMessage = std::to_string(status) + " status code (no body)";
    else
        shortMessage = statusLine(bodyText, status);

    const std::string prefix = "OpenAI API error (" + std::to_string(status) + "): ";
    const JSON::Object* errorObject = errorValue.objectIfAny();
    if (!errorObject || errorObject->empty())
        return prefix + shortMessage;
    const std::string detail = cutDetail(Text::trimmedWhitespace(jsonText(errorValue)));
    if (shortMessage.find(detail) != std::string::npos)
        return prefix + shortMessage;
    return prefix + detail;
}

std::string streamErrorMessage(const JSON& event)
{
    const JSON& error = JSON::member(event, "error");
    if (isTruthy(error)) {
        const JSON& message = JSON::member(error, "message");
        if (error.objectIfAny() && isTruthy(message))
            return stringOrJSONText(message);
        return jsonText(error);
    }

    const std::string* type = JSON::member(event, "type").stringIfAny();
    if (type && *type == "error") {
        auto field = [&event](std::string_view key) {
            const JSON* value = presentMember(event, key);
            return value ? stringOrJSONText(*value) : std::string("undefined");
        };
        return "Error Code " + field("code") + ": " + field("message");
    }

    const JSON& response = JSON::member(event, "response");
    const JSON& responseError = JSON::member(response, "error");
    if (isTruthy(responseError)) {
        return valueText(JSON::member(responseError, "code")).value_or("unknown") + ": "
            + valueText(JSON::member(responseError, "message")).value_or("no message");
    }
    if (std::optional<std::string> reason = valueText(JSON::member(JSON::member(response, "incomplete_details"), "reason")))
        return "incomplete: " + *reason;
    return "Unknown error (no error details in response)";
}

std::string transportErrorMessage(bool timedOut, bool terminated)
{
    if (timedOut)
        return "Request timed out.";
    return terminated ? "terminated" : "Connection error.";
}

} // namespace quix::QuixProviderRules
