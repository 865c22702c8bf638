#include "HostLink/WireValue.h"

#include "Values/AgentError.h"

#include <cmath>

namespace quix::app {

namespace {

// Finite numbers only; the caller has checked.
void writePretty(const WireValue& value, int depth, std::string& out)
{
    const auto indent = [&out](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
    if (const auto* object = value.objectIfAny()) {
        if (object->empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        // Members are kept in byte order of their keys already.
        for (const auto& member : *object) {
            if (!first)
                out += ",\n";
            first = false;
            indent(depth + 1);
            JSON::encodeInto(JSON(member.key), out);
            out += " : ";
            writePretty(member.value, depth + 1, out);
        }
        out += "\n";
        indent(depth);
        out += "}";
        return;
    }
    if (const auto* array = value.arrayIfAny()) {
        if (array->empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : *array) {
            if (!first)
                out += ",\n";
            first = false;
            indent(depth + 1);
            writePretty(element, depth + 1, out);
        }
        out += "\n";
        indent(depth);
        out += "]";
        return;
    }
    // The canonical form writes slashes raw and integral numbers without a
    // fraction, which is what the display form asks for.
    JSON::encodeInto(value, out);
}

bool isFinite(const WireValue& value)
{
    if (const auto* number = value.numberIfAny())
        return std::isfinite(*number);
    if (const auto* object = value.objectIfAny()) {
        for (const auto& member : *object) {
            if (!isFinite(member.value))
                return false;
        }
        return true;
    }
    if (const auto* array = value.arrayIfAny()) {
        for (const auto& element : *array) {
            if (!isFinite(element))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::int64_t> nonNegativeIntValue(const WireValue& value)
{
    return JSON::nonNegativeInteger(value);
}

std::string prettyJSONText(const WireValue& value)
{
    if (!isFinite(value))
        return "Unavailable";
    std::string out;
    writePretty(value, 0, out);
    return out;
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
