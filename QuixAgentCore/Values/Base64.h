#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), used where
// raw bytes travel inside JSON texts: display transfer chunks and capture
// slices.

#include <string>
#include <string_view>

namespace quix {

[[nodiscard]] std::string base64Encoded(std::string_view bytes);

} // namespace quix
