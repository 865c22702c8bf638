#include "Values/ImageFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix {
namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string be32(std::uint32_t v)
{
    return bytes({ int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF) });
}

std::string le16(std::uint16_t v) { return bytes({ v & 0xFF, v >> 8 & 0xFF }); }

std::string le32(std::uint32_t v)
{
    return bytes({ int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24 & 0xFF) });
}

const std::string pngSignature = bytes({ 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A });

std::string chunk(std::string_view type, std::size_t dataLength)
{
    return be32(static_cast<std::uint32_t>(dataLength)) + std::string(type) + std::string(dataLength, '\0')
        + std::string(4, '\0');
}

// A BMP header: file size, pixel offset, info header size, then planes and bit
// count at the place the info header size decides.
std::string bmpHeader(std::uint32_t fileSize, std::uint32_t pixelOffset, std::uint32_t infoSize,
    std::uint16_t planes, std::uint16_t bitCount, std::size_t length)
{
    std::string out = "BM" + le32(fileSize) + std::string(4, '\0') + le32(pixelOffset) + le32(infoSize);
    out.resize(std::max<std::size_t>(length, 30), '\0');
    std::size_t planesAt = infoSize == 12 ? 22 : 26;
    out.replace(planesAt, 2, le16(planes));
    out.replace(planesAt + 2, 2, le16(bitCount));
    out.resize(length);
    return out;
}

TEST(ImageMediaType, RecognisesAndRefuses)
{
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::string_view> type;
    };
    const std::string ihdr = chunk("IHDR", 13);
    const Case cases[] = {
        { "empty", "", std::nullopt },
        { "JPEG/JFIF", bytes({ 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10 }), "image/jpeg" },
        { "JPEG signature alone", bytes({ 0xFF, 0xD8, 0xFF }), "image/jpeg" },
        { "JPEG-LS", bytes({ 0xFF, 0xD8, 0xFF, 0xF7, 0x00 }), std::nullopt },
        { "two JPEG bytes", bytes({ 0xFF, 0xD8 }), std::nullopt },
        { "PNG with IDAT", pngSignature + ihdr + chunk("IDAT", 10) + chunk("IEND", 0), "image/png" },
        { "animated PNG", pngSignature + ihdr + chunk("acTL", 8) + chunk("IDAT", 10), std::nullopt },
        { "acTL after IDAT", pngSignature + ihdr + chunk("IDAT", 10) + chunk("acTL", 8), "image/png" },
        { "first chunk not 13 bytes", pngSignature + chunk("IHDR", 14) + chunk("IDAT", 1), std::nullopt },
        { "first chunk acTL", pngSignature + chunk("acTL", 13) + chunk("IDAT", 1), std::nullopt },
        { "PNG of 16 bytes", pngSignature + be32(13) + "IHDR", "image/png" },
        { "PNG of 15 bytes", pngSignature + be32(13) + "IHD", std::nullopt },
        { "chunks past the prefix without IDAT", pngSignature + ihdr + chunk("tEXt", 5000) + chunk("acTL", 8),
            "image/png" },
        { "acTL inside the prefix after text", pngSignature + ihdr + chunk("tEXt", 100) + chunk("acTL", 8),
            std::nullopt },
        { "GIF89a", "GIF89a" + std::string(10, '\0'), "image/gif" },
        { "GIF alone", "GIF", "image/gif" },
        { "WebP", "RIFF" + le32(100) + "WEBPVP8 ", "image/webp" },
        { "RIFF without WEBP", "RIFF" + le32(100) + "WAVEfmt ", std::nullopt },
        { "BMP core header", bmpHeader(0, 26, 12, 1, 24, 26), "image/bmp" },
        { "BMP info header", bmpHeader(1000, 54, 40, 1, 32, 54), "image/bmp" },
        { "BMP V5 header", bmpHeader(0, 138, 124, 1, 8, 138), "image/bmp" },
        { "BMP bit count 2", bmpHeader(0, 54, 40, 1, 2, 54), std::nullopt },
        { "BMP two planes", bmpHeader(0, 54, 40, 2, 24, 54), std::nullopt },
        { "BMP of 20 bytes", bmpHeader(0, 26, 12, 1, 24, 20), std::nullopt },
        { "BMP of 26 bytes with 40-byte header", bmpHeader(0, 54, 40, 1, 24, 26), std::nullopt },
        { "BMP file size 25", bmpHeader(25, 26, 12, 1, 24, 26), std::nullopt },
        { "BMP pixel offset inside header", bmpHeader(0, 53, 40, 1, 24, 54), std::nullopt },
        { "BMP pixel offset at file size", bmpHeader(54, 54, 40, 1, 24, 54), std::nullopt },
        { "BMP info header 41..124 accepted", bmpHeader(0, 122, 108, 1, 16, 122), "image/bmp" },
        { "BMP info header 125", bmpHeader(0, 139, 125, 1, 16, 139), std::nullopt },
        { "BMP info header 13", bmpHeader(0, 54, 13, 1, 16, 54), std::nullopt },
        { "plain text", "hello, world", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imageMediaType(c.data), c.type);
    }
}

TEST(ImageMediaType, LooksOnlyAtTheFirst4100Bytes)
{
    // An acTL chunk that starts inside the prefix but whose type lies beyond it
    // is never seen.
    std::string head = pngSignature + chunk("IHDR", 13) + chunk("tEXt", 4100 - 33 - 12 - 6);
    ASSERT_EQ(head.size(), 4100u - 6);
    std::string data = head + chunk("acTL", 8);
    EXPECT_EQ(imageMediaType(data), "image/png");
    EXPECT_EQ(imageMediaType(head + chunk("acTL", 8).substr(0, 6)), "image/png");
    std::string earlier = pngSignature + chunk("IHDR", 13) + chunk("tEXt", 4100 - 33 - 12 - 8) + chunk("acTL", 8);
    EXPECT_EQ(imageMediaType(earlier), std::nullopt);
}

TEST(ImageBytes, ReadsInsideTheDataAndZeroBeyond)
{
    const std::string data = bytes({ 0x01, 0x02, 0x03, 0x04, 0x05 });
    EXPECT_EQ(ImageBytes::littleEndian16(data, 0), 0x0201);
    EXPECT_EQ(ImageBytes::littleEndian16(data, 3), 0x0504);
    EXPECT_EQ(ImageBytes::littleEndian16(data, 4), 0);
    EXPECT_EQ(ImageBytes::littleEndian32(data, 1), 0x05040302u);
    EXPECT_EQ(ImageBytes::littleEndian32(data, 2), 0u);
    EXPECT_EQ(ImageBytes::bigEndian32(data, 0), 0x01020304u);
    EXPECT_EQ(ImageBytes::bigEndian32(data, static_cast<std::size_t>(-1)), 0u);
    EXPECT_TRUE(ImageBytes::hasASCII("xxWEBP", 2, "WEBP"));
    EXPECT_FALSE(ImageBytes::hasASCII("xxWEB", 2, "WEBP"));
    EXPECT_FALSE(ImageBytes::hasASCII("xx", 9, "W"));
}

} // namespace
} // namespace quix
