#pragma once

// What the decoders of QuixImage share, and the decoders of the formats that
// are only ever converted to PNG (BMP, TGA, TIFF, HEIF). Internal to
// QuixImage: nothing outside Provider/QuixImage* includes it.
//
// Every decoder reads the image's size from its header first and stops
// before allocating pixels when the size is beyond the pixel budget, so a
// small file that announces a huge canvas costs nothing.

#include "Provider/QuixImage.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quix::QuixImage::Decoders {

// Both sides positive and the pixel count within maxDecodedPixels.
[[nodiscard]] bool fitsBudget(std::int64_t width, std::int64_t height);

// A transparent black bitmap; none beyond the budget or when memory runs out.
[[nodiscard]] std::optional<Bitmap> blankBitmap(std::int64_t width, std::int64_t height);

// Colour divided by alpha again, for decoders that hand out premultiplied
// pixels; opaque pixels stay as they are.
void unpremultiply(Bitmap& bitmap);

// Turns a bitmap stored under an orientation (the Exif and TIFF values 1 to
// 8) upright within its own pixels: a quarter turn swaps its sides. Needs a
// bit per pixel on the side, never a second bitmap. False when that bit set
// cannot be allocated; the bitmap is then unchanged.
[[nodiscard]] bool orientInPlace(Bitmap& bitmap, int orientation);

// The first frame, upright, at a size that covers `cover` (an upright size)
// where the format can decode smaller at no cost: a JPEG decodes at the
// smallest scale whose sides are at least those of `cover`. Other formats
// decode at full size. None as for decodeFirstFrame.
[[nodiscard]] std::optional<Bitmap> decodeCovering(std::string_view data, PixelSize cover);

// --- BMP and TGA -------------------------------------------------------------

// The sides of a BMP whose header the sniffing accepts (a bottom-up BMP
// stores a negative height).
[[nodiscard]] std::optional<PixelSize> bmpSize(std::string_view data);

// TGA has no signature: data counts as TGA only when every field of its
// 18-byte header holds a value the format defines and the data is long
// enough for the pixels an uncompressed image announces.
[[nodiscard]] std::optional<PixelSize> tgaSize(std::string_view data);

// A BMP or TGA whose size has been checked against the budget.
[[nodiscard]] std::optional<Bitmap> decodeBMPOrTGA(std::string_view data, PixelSize size);

// --- TIFF --------------------------------------------------------------------

struct StoredSize {
    PixelSize size;
    int orientation { 1 };
};

// The stored sides and orientation of the first directory.
[[nodiscard]] std::optional<StoredSize> tiffSize(std::string_view data);
[[nodiscard]] std::optional<Bitmap> decodeTIFF(std::string_view data);

// --- HEIF (HEIC, AVIF) -------------------------------------------------------

// The sides of the primary image with its rotation applied.
[[nodiscard]] std::optional<PixelSize> heifSize(std::string_view data);
[[nodiscard]] std::optional<Bitmap> decodeHEIF(std::string_view data);

} // namespace quix::QuixImage::Decoders
