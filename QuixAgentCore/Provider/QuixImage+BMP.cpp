#include "Provider/QuixImage+Decoders.h"

#include "Values/ImageFormat.h"

#include <stb_image.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

// BMP and TGA are read by stb_image (Debian's libstb). Both formats are only
// converted to PNG, never sent as they are. stb_image allocates its own
// bitmap, which is copied once and freed: these formats are rare and mostly
// small, and the header has been checked against the budget first.

namespace quix::QuixImage::Decoders {

namespace {

using namespace ImageBytes;

constexpr std::size_t tgaHeaderSize = 18;

bool isOneOf(unsigned value, std::initializer_list<unsigned> allowed)
{
    for (unsigned candidate : allowed) {
        if (value == candidate)
            return true;
    }
    return false;
}

} // namespace

std::optional<PixelSize> bmpSize(std::string_view data)
{
    if (imageMediaType(data) != "image/bmp")
        return std::nullopt;
    // The sniffing checked the header size: 12 for the old core header with
    // 16-bit sides, 40 or more with signed 32-bit sides.
    if (littleEndian32(data, 14) == 12)
        return PixelSize { littleEndian16(data, 18), littleEndian16(data, 20) };
    const auto width = static_cast<std::int32_t>(littleEndian32(data, 18));
    const auto height = static_cast<std::int32_t>(littleEndian32(data, 22));
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return std::nullopt;
    return PixelSize { width, height < 0 ? -static_cast<std::int64_t>(height) : height };
}

std::optional<PixelSize> tgaSize(std::string_view data)
{
    if (data.size() < tgaHeaderSize)
        return std::nullopt;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(data[at])); };
    const unsigned idLength = byte(0);
    const unsigned colorMapType = byte(1);
    const unsigned imageType = byte(2);
    const unsigned colorMapLength = littleEndian16(data, 5);
    const unsigned colorMapEntryBits = byte(7);
    const std::int64_t width = littleEndian16(data, 12);
    const std::int64_t height = littleEndian16(data, 14);
    const unsigned depth = byte(16);
    const unsigned descriptor = byte(17);

    const bool mapped = imageType == 1 || imageType == 9;
    const bool trueColor = imageType == 2 || imageType == 10;
    const bool gray = imageType == 3 || imageType == 11;
    if (!mapped && !trueColor && !gray)
        return std::nullopt;
    if (mapped) {
        if (colorMapType != 1 || colorMapLength == 0 || !isOneOf(colorMapEntryBits, { 15, 16, 24, 32 })
            || !isOneOf(depth, { 8, 16 }))
            return std::nullopt;
    } else {
        if (colorMapType != 0 || colorMapLength != 0)
            return std::nullopt;
        if (trueColor && !isOneOf(depth, { 15, 16, 24, 32 }))
            return std::nullopt;
        if (gray && !isOneOf(depth, { 8, 16 }))
            return std::nullopt;
    }
    // The two top bits (interleaving) were never given a use.
    if ((descriptor & 0xC0) != 0 || width <= 0 || height <= 0)
        return std::nullopt;

    const std::uint64_t colorMapBytes = mapped ? std::uint64_t { colorMapLength } * ((colorMapEntryBits + 7) / 8) : 0;
    const std::uint64_t pixelStart = tgaHeaderSize + idLength + colorMapBytes;
    const bool compressed = imageType >= 9;
    const std::uint64_t pixelBytes
        = compressed ? 1 : static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * ((depth + 7) / 8);
    if (data.size() < pixelStart + pixelBytes)
        return std::nullopt;
    return PixelSize { width, height };
}

namespace {

// stb_image reads past the end of the data as zeros, so a BMP cut short
// would come out black instead of failing: its rows must all be there.
bool holdsItsRows(std::string_view data, PixelSize size)
{
    const bool core = littleEndian32(data, 14) == 12;
    // Run-length coded rows have no fixed size; stb_image refuses them.
    const std::uint32_t compression = core ? 0 : littleEndian32(data, 30);
    if (compression != 0 && compression != 3)
        return true;
    const std::uint64_t bits = littleEndian16(data, core ? 24 : 28);
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(size.width) * bits + 31) / 32 * 4;
    return data.size() >= littleEndian32(data, 10) + rowBytes * static_cast<std::uint64_t>(size.height);
}

} // namespace

std::optional<Bitmap> decodeBMPOrTGA(std::string_view data, PixelSize size)
{
    if (data.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    if (hasASCII(data, 0, "BM") && !holdsItsRows(data, size))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
    const int length = static_cast<int>(data.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // stb_image reads the header again; it must agree before it decodes.
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels) || width != size.width
        || height != size.height)
        return std::nullopt;
    std::optional<Bitmap> bitmap = blankBitmap(width, height);
    if (!bitmap)
        return std::nullopt;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(bytes, length, &width, &height, &channels, 4), &stbi_image_free);
    if (!pixels || width != size.width || height != size.height)
        return std::nullopt;
    std::memcpy(bitmap->rgba.data(), pixels.get(), bitmap->rgba.size());
    return bitmap;
}

} // namespace quix::QuixImage::Decoders
