#include "Values/ImageFormat.h"

namespace quix {

namespace ImageBytes {

namespace {

bool fits(std::string_view data, std::size_t offset, std::size_t count) noexcept
{
    return offset <= data.size() && count <= data.size() - offset;
}

std::uint32_t byteAt(std::string_view data, std::size_t index) noexcept
{
    return static_cast<unsigned char>(data[index]);
}

} // namespace

std::uint16_t littleEndian16(std::string_view data, std::size_t offset) noexcept
{
    if (!fits(data, offset, 2))
        return 0;
    return static_cast<std::uint16_t>(byteAt(data, offset) | byteAt(data, offset + 1) << 8);
}

std::uint32_t littleEndian32(std::string_view data, std::size_t offset) noexcept
{
    if (!fits(data, offset, 4))
        return 0;
    return byteAt(data, offset) | byteAt(data, offset + 1) << 8 | byteAt(data, offset + 2) << 16
        | byteAt(data, offset + 3) << 24;
}

std::uint32_t bigEndian32(std::string_view data, std::size_t offset) noexcept
{
    if (!fits(data, offset, 4))
        return 0;
    return byteAt(data, offset) << 24 | byteAt(data, offset + 1) << 16 | byteAt(data, offset + 2) << 8
        | byteAt(data, offset + 3);
}

bool hasASCII(std::string_view data, std::size_t offset, std::string_view ascii) noexcept
{
    return fits(data, offset, ascii.size()) && data.substr(offset, ascii.size()) == ascii;
}

} // namespace ImageBytes

namespace {

using namespace ImageBytes;

constexpr std::size_t examinedBytes = 4'100;

std::optional<std::string_view> jpeg(std::string_view p) noexcept
{
    // FF D8 FF F7 opens a JPEG-LS stream, which ordinary decoders refuse.
    if (p.size() >= 4 && static_cast<unsigned char>(p[3]) == 0xF7)
        return std::nullopt;
    return "image/jpeg";
}

std::optional<std::string_view> png(std::string_view p) noexcept
{
    // The first chunk must be a 13-byte IHDR; an APNG announces itself with an
    // acTL chunk somewhere before the first image data.
    if (p.size() <= 15 || bigEndian32(p, 8) != 13 || !hasASCII(p, 12, "IHDR"))
        return std::nullopt;
    std::uint64_t position = 8;
    while (position + 8 <= p.size()) {
        if (hasASCII(p, position + 4, "acTL"))
            return std::nullopt;
        if (hasASCII(p, position + 4, "IDAT"))
            break;
        std::uint64_t next = position + bigEndian32(p, position) + 12;
        if (next <= position || next > p.size())
            break;
        position = next;
    }
    return "image/png";
}

std::optional<std::string_view> bmp(std::string_view p) noexcept
{
    if (p.size() <= 25)
        return std::nullopt;
    std::uint64_t fileSize = littleEndian32(p, 2);
    std::uint64_t pixelOffset = littleEndian32(p, 10);
    std::uint64_t infoSize = littleEndian32(p, 14);
    if (fileSize != 0 && fileSize < 26)
        return std::nullopt;
    if (pixelOffset < infoSize + 14)
        return std::nullopt;
    if (fileSize != 0 && pixelOffset >= fileSize)
        return std::nullopt;
    bool core = infoSize == 12;
    if (!core && !(infoSize >= 40 && infoSize <= 124 && p.size() >= 30))
        return std::nullopt;
    std::size_t planesAt = core ? 22 : 26;
    if (littleEndian16(p, planesAt) != 1)
        return std::nullopt;
    switch (littleEndian16(p, planesAt + 2)) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return "image/bmp";
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string_view> imageMediaType(std::string_view data) noexcept
{
    std::string_view p = data.substr(0, examinedBytes);
    if (hasASCII(p, 0, "\xFF\xD8\xFF"))
        return jpeg(p);
    if (hasASCII(p, 0, "\x89PNG\r\n\x1A\n"))
        return png(p);
    if (hasASCII(p, 0, "GIF"))
        return "image/gif";
    if (hasASCII(p, 0, "RIFF") && hasASCII(p, 8, "WEBP"))
        return "image/webp";
    if (hasASCII(p, 0, "BM"))
        return bmp(p);
    return std::nullopt;
}

} // namespace quix
