#pragma once

// Small helpers the image tests share: plain bitmaps, a pixel's bytes, and the
// two sides of a processing outcome.

#include "Provider/QuixImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

namespace quix::test {

// A bitmap of one opaque colour.
inline QuixImage::Bitmap solid(std::int64_t width, std::int64_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    QuixImage::Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    for (std::int64_t i = 0; i < width * height; ++i)
        bitmap.rgba.insert(bitmap.rgba.end(), { r, g, b, 255 });
    return bitmap;
}

// The four bytes (RGBA) of the pixel at x, y.
inline const std::uint8_t* pixelAt(const QuixImage::Bitmap& bitmap, std::int64_t x, std::int64_t y)
{
    return &bitmap.rgba[static_cast<std::size_t>((y * bitmap.width + x) * 4)];
}

// The processed image; a failure fails the test (with its message) and gives
// an empty one.
inline QuixImage::Processed processed(const std::variant<QuixImage::Processed, QuixImage::Failure>& outcome)
{
    const auto* value = std::get_if<QuixImage::Processed>(&outcome);
    EXPECT_NE(value, nullptr) << (value ? "" : std::get<QuixImage::Failure>(outcome).message);
    return value ? *value : QuixImage::Processed {};
}

// The failure's message, or "(processed)".
inline std::string failure(const std::variant<QuixImage::Processed, QuixImage::Failure>& outcome)
{
    const auto* value = std::get_if<QuixImage::Failure>(&outcome);
    return value ? value->message : "(processed)";
}

} // namespace quix::test
