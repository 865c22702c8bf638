#pragma once

// Recognises the five image formats the host accepts from the first bytes of a
// file, without decoding pixels. Variants the host does not accept (JPEG-LS,
// animated PNG, a BMP whose header fields do not fit together) are answered
// like unknown data, so a caller never hands them to a decoder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quix {

// One of "image/jpeg", "image/png", "image/gif", "image/webp" and "image/bmp",
// or none. Only the first 4,100 bytes are examined. Never fails.
[[nodiscard]] std::optional<std::string_view> imageMediaType(std::string_view data) noexcept;

// Fixed-width readers over untrusted bytes: each answers 0 (or false) when the
// requested bytes do not all lie inside the data.
namespace ImageBytes {

[[nodiscard]] std::uint16_t littleEndian16(std::string_view data, std::size_t offset) noexcept;
[[nodiscard]] std::uint32_t littleEndian32(std::string_view data, std::size_t offset) noexcept;
[[nodiscard]] std::uint32_t bigEndian32(std::string_view data, std::size_t offset) noexcept;
[[nodiscard]] bool hasASCII(std::string_view data, std::size_t offset, std::string_view ascii) noexcept;

} // namespace ImageBytes

} // namespace quix
