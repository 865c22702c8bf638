#pragma once

// The application's JSON value for everything that crosses the host
// protocol, and the error of malformed or oversized traffic.
//
// A wire value is the host's own JSON value: six cases, numbers held as
// doubles, structural equality with texts compared by canonical equivalence,
// a NaN equal to nothing. Objects keep their members sorted, which no reader
// relies on; frames go to the host compact, and only the display form below
// promises an order. Types whose JSON form belongs to another part of the
// application travel through here as opaque values.

#include "Values/JSON.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

using WireValue = JSON;
using WireObject = JSON::Object;

// Malformed or oversized host traffic. Carries no message: whoever catches it
// decides what the user reads.
enum class WireError { Oversized, Invalid, Truncated };

class WireFailure : public std::exception {
public:
    explicit WireFailure(WireError error)
        : error(error)
    {
    }
    [[nodiscard]] const char* what() const noexcept override { return "Invalid host traffic"; }

    WireError error;
};

// The integer of a number that is integral, at least 0 and below 2^63; none
// for anything else (a numeric text included).
[[nodiscard]] std::optional<std::int64_t> nonNegativeIntValue(const WireValue& value);

// The value as indented JSON with keys in byte order and slashes unescaped,
// for views that show host payloads; "Unavailable" when a number in it is
// not finite.
[[nodiscard]] std::string prettyJSONText(const WireValue& value);

// Reads one JSON document whose top level is an object. Throws AgentError
// "invalid_json" for malformed JSON and for any other top level.
[[nodiscard]] WireObject readWireObject(std::string_view bytes);

// The compact bytes of a frame. Throws JSON::EncodingError for a number that
// is not finite.
[[nodiscard]] std::string encodeFrame(const WireValue& frame);

// A member of a frame, or null when it is missing.
[[nodiscard]] const WireValue* member(const WireObject& frame, std::string_view key);
// A text member, or null when it is missing or not a text.
[[nodiscard]] const std::string* textMember(const WireObject& frame, std::string_view key);

} // namespace quix::app
