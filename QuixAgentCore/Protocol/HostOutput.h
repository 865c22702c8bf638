#pragma once

#include "Values/JSON.h"

#include <string>
#include <variant>

namespace quix {

// One output of the host: a frame for the writer to encode, or the canonical
// bytes of a frame already encoded (replies are encoded early so that their
// size can be checked before they are queued).
struct HostOutput {
    struct Encoded {
        std::string bytes;
    };

    std::variant<JSON, Encoded> value;

    [[nodiscard]] static HostOutput frame(JSON frame) { return HostOutput { std::move(frame) }; }
    [[nodiscard]] static HostOutput encoded(std::string bytes) { return HostOutput { Encoded { std::move(bytes) } }; }
    [[nodiscard]] const JSON* frameIfAny() const noexcept { return std::get_if<JSON>(&value); }
    [[nodiscard]] const Encoded* encodedIfAny() const noexcept { return std::get_if<Encoded>(&value); }
};

} // namespace quix
