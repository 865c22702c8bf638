#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), used where
// raw bytes travel inside JSON texts: display transfer chunks, capture
// slices and image content parts.

#include <optional>
#include <string>
#include <string_view>

namespace quix {

[[nodiscard]] std::string base64Encoded(std::string_view bytes);

// Strict decoding: the RFC 4648 alphabet, a length that is a multiple of
// four, "=" padding only at the end, nothing else (no white space). None for
// any other text.
[[nodiscard]] std::optional<std::string> base64Decoded(std::string_view text);

} // namespace quix
