// The formats that are only converted to PNG (BMP, TGA, TIFF, HEIC), the
// pixel budget in their headers, orientation, and JPEG decoding at a scale
// that covers the target. Every image is made here: BMP and TGA byte by byte,
// TIFF with libtiff, HEIC with libheif's encoder when one is installed.

#include "Provider/QuixImage.h"
#include "ImageTestSupport.h"
#include "Provider/QuixImage+Decoders.h"

#include "QuixTestSupport/TempDir.h"
#include "Values/Base64.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quix {
namespace {

using namespace QuixImage;
using test::failure;
using test::pixelAt;
using test::processed;
using test::solid;

constexpr const char* conversionFailure = "[Image omitted: could not be converted to a supported inline image format.]";

// --- Images made for the tests -------------------------------------------

// Each pixel a colour of its own, so that any misplaced pixel shows.
Bitmap numbered(std::int64_t width, std::int64_t height, std::uint8_t alpha = 255)
{
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            bitmap.rgba.push_back(static_cast<std::uint8_t>(10 + x * 20));
            bitmap.rgba.push_back(static_cast<std::uint8_t>(10 + y * 20));
            bitmap.rgba.push_back(static_cast<std::uint8_t>(200 - x * 10 - y * 10));
            bitmap.rgba.push_back(alpha);
        }
    }
    return bitmap;
}

// The upright views of a stored image, written as the turns and mirrors a
// viewer applies for each orientation value.
Bitmap transformed(const Bitmap& image, const std::function<std::pair<std::int64_t, std::int64_t>(std::int64_t, std::int64_t)>& from,
    std::int64_t width, std::int64_t height)
{
    Bitmap result;
    result.width = width;
    result.height = height;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const auto [sx, sy] = from(x, y);
            const std::uint8_t* p = pixelAt(image, sx, sy);
            result.rgba.insert(result.rgba.end(), p, p + 4);
        }
    }
    return result;
}

Bitmap turnedClockwise(const Bitmap& image)
{
    return transformed(image, [&](std::int64_t x, std::int64_t y) { return std::pair { y, image.height - 1 - x }; },
        image.height, image.width);
}

Bitmap mirrored(const Bitmap& image)
{
    return transformed(image, [&](std::int64_t x, std::int64_t y) { return std::pair { image.width - 1 - x, y }; },
        image.width, image.height);
}

Bitmap flipped(const Bitmap& image)
{
    return transformed(image, [&](std::int64_t x, std::int64_t y) { return std::pair { x, image.height - 1 - y }; },
        image.width, image.height);
}

Bitmap upright(const Bitmap& stored, int orientation)
{
    switch (orientation) {
    case 2: return mirrored(stored);
    case 3: return mirrored(flipped(stored));
    case 4: return flipped(stored);
    case 5: return mirrored(turnedClockwise(stored));
    case 6: return turnedClockwise(stored);
    case 7: return flipped(turnedClockwise(stored));
    case 8: return turnedClockwise(turnedClockwise(turnedClockwise(stored)));
    default: return stored;
    }
}

std::string littleEndian(std::uint32_t value, int bytes)
{
    std::string text;
    for (int i = 0; i < bytes; ++i)
        text.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return text;
}

// A 24-bit BMP, bottom row first, rows padded to four bytes.
std::string bmpOf(const Bitmap& image)
{
    const std::int64_t rowBytes = (image.width * 3 + 3) / 4 * 4;
    std::string pixels;
    for (std::int64_t y = image.height - 1; y >= 0; --y) {
        std::string row;
        for (std::int64_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = pixelAt(image, x, y);
            row += { static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]) };
        }
        row.resize(static_cast<std::size_t>(rowBytes), '\0');
        pixels += row;
    }
    return "BM" + littleEndian(static_cast<std::uint32_t>(54 + pixels.size()), 4) + littleEndian(0, 4)
        + littleEndian(54, 4) + littleEndian(40, 4) + littleEndian(static_cast<std::uint32_t>(image.width), 4)
        + littleEndian(static_cast<std::uint32_t>(image.height), 4) + littleEndian(1, 2) + littleEndian(24, 2)
        + littleEndian(0, 4) + littleEndian(static_cast<std::uint32_t>(pixels.size()), 4) + littleEndian(2835, 4)
        + littleEndian(2835, 4) + littleEndian(0, 4) + littleEndian(0, 4) + pixels;
}

std::string tgaHeader(int imageType, std::int64_t width, std::int64_t height)
{
    // Top-left origin (bit 5) and eight alpha bits.
    return std::string { 0, 0, static_cast<char>(imageType) } + std::string(9, '\0')
        + littleEndian(static_cast<std::uint32_t>(width), 2) + littleEndian(static_cast<std::uint32_t>(height), 2)
        + std::string { 32, 0x28 };
}

std::string bgra(const std::uint8_t* p)
{
    return { static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), static_cast<char>(p[3]) };
}

// A 32-bit TGA, uncompressed or with every pixel in a run packet of its own.
std::string tgaOf(const Bitmap& image, bool runLength)
{
    std::string data = tgaHeader(runLength ? 10 : 2, image.width, image.height);
    for (std::int64_t i = 0; i < image.width * image.height; ++i) {
        if (runLength)
            data.push_back(static_cast<char>(0x80));
        data += bgra(&image.rgba[static_cast<std::size_t>(i * 4)]);
    }
    return data;
}

std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An 8-bit RGB or RGBA TIFF written by libtiff, with an orientation tag.
std::string tiffOf(const Bitmap& image, int orientation, bool withAlpha = false)
{
    const test::TempDir folder;
    const std::filesystem::path path = folder.path() / "image.tiff";
    TIFF* file = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (!file)
        return "";
    const std::uint16_t samples = withAlpha ? 4 : 3;
    TIFFSetField(file, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(file, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(file, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(file, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));
    TIFFSetField(file, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (withAlpha) {
        const std::uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        TIFFSetField(file, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width * samples));
    for (std::int64_t y = 0; y < image.height; ++y) {
        for (std::int64_t x = 0; x < image.width; ++x)
            std::copy_n(pixelAt(image, x, y), samples, &row[static_cast<std::size_t>(x * samples)]);
        EXPECT_EQ(TIFFWriteScanline(file, row.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
    TIFFClose(file);
    return fileBytes(path);
}

// A little-endian TIFF of one directory that announces a grey image of the
// given size and holds a single byte of it.
std::string tiffHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    const auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        return littleEndian(tag, 2) + littleEndian(type, 2) + littleEndian(1, 4)
            + (type == 3 ? littleEndian(value, 2) + littleEndian(0, 2) : littleEndian(value, 4));
    };
    const std::string entries = entry(256, 4, width) + entry(257, 4, height) + entry(258, 3, 8) + entry(259, 3, 1)
        + entry(262, 3, 1) + entry(273, 4, 8 + 2 + 8 * 12 + 4) + entry(278, 4, height) + entry(279, 4, 1);
    return std::string("II*\0", 4) + littleEndian(8, 4) + littleEndian(8, 2) + entries + littleEndian(0, 4) + "\x7F";
}

bool canEncode(heif_compression_format format)
{
    return heif_have_encoder_for_format(format) && heif_have_decoder_for_format(format);
}

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
}

// An image encoded by libheif, as HEIC (HEVC) or AVIF (AV1), with the
// rotation and mirroring boxes of an orientation.
std::string heifOf(const Bitmap& image, heif_compression_format format, int orientation = 1)
{
    heif_image* raw = nullptr;
    EXPECT_EQ(heif_image_create(static_cast<int>(image.width), static_cast<int>(image.height), heif_colorspace_RGB,
                  heif_chroma_interleaved_RGB, &raw).code, heif_error_Ok);
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> pixels(raw, &heif_image_release);
    EXPECT_EQ(heif_image_add_plane(pixels.get(), heif_channel_interleaved, static_cast<int>(image.width),
                  static_cast<int>(image.height), 8).code, heif_error_Ok);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(pixels.get(), heif_channel_interleaved, &stride);
    for (std::int64_t y = 0; y < image.height; ++y) {
        for (std::int64_t x = 0; x < image.width; ++x)
            std::copy_n(pixelAt(image, x, y), 3, plane + y * stride + x * 3);
    }
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context.get(), format, &rawEncoder).code, heif_error_Ok);
    const std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, &heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 95);
    const std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(
        heif_encoding_options_alloc(), &heif_encoding_options_free);
    options->image_orientation = static_cast<heif_orientation>(orientation);
    EXPECT_EQ(heif_context_encode_image(context.get(), pixels.get(), encoder.get(), options.get(), nullptr).code, heif_error_Ok);
    std::string bytes;
    heif_writer writer { 1, appendTo };
    EXPECT_EQ(heif_context_write(context.get(), &writer, &bytes).code, heif_error_Ok);
    return bytes;
}

// The image spatial extent boxes ("ispe": a version, flags and the two
// sides) rewritten with other sides, the way a hostile file would announce
// a canvas its coded image does not have.
std::string withImageSpatialExtent(std::string heif, std::uint32_t width, std::uint32_t height)
{
    const auto bigEndian = [](std::uint32_t value) {
        return std::string { static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF),
            static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF) };
    };
    std::size_t rewritten = 0;
    for (std::size_t at = heif.find("ispe"); at != std::string::npos; at = heif.find("ispe", at + 4), ++rewritten)
        heif.replace(at + 8, 8, bigEndian(width) + bigEndian(height));
    EXPECT_GT(rewritten, 0u);
    return heif;
}

void expectSamePixels(const Bitmap& actual, const Bitmap& expected, int tolerance)
{
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.rgba.size(), expected.rgba.size());
    for (std::size_t i = 0; i < actual.rgba.size(); ++i)
        ASSERT_NEAR(actual.rgba[i], expected.rgba[i], tolerance) << "byte " << i;
}

// --- Orientation -------------------------------------------------------------

TEST(QuixImageOrientation, TurnsEveryOrientationWithinTheBitmap)
{
    for (const auto& [width, height] : { std::pair { 5, 3 }, std::pair { 3, 5 }, std::pair { 4, 4 }, std::pair { 1, 6 } }) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " orientation " << orientation);
            Bitmap bitmap = numbered(width, height);
            const std::uint8_t* before = bitmap.rgba.data();
            ASSERT_TRUE(Decoders::orientInPlace(bitmap, orientation));
            EXPECT_EQ(bitmap.rgba.data(), before);
            expectSamePixels(bitmap, upright(numbered(width, height), orientation), 0);
        }
    }
}

TEST(QuixImageOrientation, TIFFOrientationsAreAppliedLikeAPhoto)
{
    const Bitmap stored = numbered(5, 3);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation);
        const std::string tiff = tiffOf(stored, orientation);
        const Bitmap expected = upright(stored, orientation);
        EXPECT_EQ(pixelSize(tiff), (PixelSize { expected.width, expected.height }));
        const std::optional<Bitmap> decoded = decodeFirstFrame(tiff);
        ASSERT_TRUE(decoded.has_value());
        expectSamePixels(*decoded, expected, 0);
    }
}

// --- Decoding the converted formats --------------------------------------------

TEST(QuixImageFormats, DecodesBMPTGAAndTIFFExactly)
{
    const Bitmap image = numbered(7, 5);
    Bitmap translucent = numbered(7, 5, 255);
    for (std::size_t i = 3; i < translucent.rgba.size(); i += 8)
        translucent.rgba[i] = 128;
    struct Case { const char* name; std::string data; Bitmap expected; int tolerance; };
    const Case cases[] = {
        {"bmp, rows padded, bottom up", bmpOf(image), image, 0},
        {"tga", tgaOf(translucent, false), translucent, 0},
        {"tga with runs", tgaOf(translucent, true), translucent, 0},
        {"tiff", tiffOf(image, 1), image, 0},
        // Premultiplied by libtiff's reader and divided again.
        {"tiff with alpha", tiffOf(translucent, 1, true), translucent, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pixelSize(c.data), (PixelSize { 7, 5 }));
        EXPECT_EQ(frameCount(c.data), 1);
        const std::optional<Bitmap> decoded = decodeFirstFrame(c.data);
        ASSERT_TRUE(decoded.has_value());
        expectSamePixels(*decoded, c.expected, c.tolerance);
    }
}

TEST(QuixImageFormats, DecodesHEICAndAVIFWhenAnEncoderCanMakeThem)
{
    struct Case { const char* name; heif_compression_format format; };
    const Case cases[] = { { "heic", heif_compression_HEVC }, { "avif", heif_compression_AV1 } };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!canEncode(c.format))
            continue;
        ++made;
        const std::string data = heifOf(solid(64, 48, 200, 40, 30), c.format);
        EXPECT_EQ(pixelSize(data), (PixelSize { 64, 48 }));
        const std::optional<Bitmap> decoded = decodeFirstFrame(data);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, 64);
        EXPECT_EQ(decoded->height, 48);
        const std::uint8_t* middle = pixelAt(*decoded, 32, 24);
        EXPECT_NEAR(middle[0], 200, 12);
        EXPECT_NEAR(middle[1], 40, 12);
        EXPECT_NEAR(middle[2], 30, 12);
        EXPECT_EQ(middle[3], 255);
    }
    if (made == 0)
        GTEST_SKIP() << "libheif has no HEVC or AV1 encoder here";
}

TEST(QuixImageFormats, ATurnedHEICIsMeasuredAndDecodedUpright)
{
    if (!canEncode(heif_compression_HEVC))
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    // Left half red, right half blue; turned a quarter clockwise the red half
    // is on top.
    Bitmap stored = solid(64, 48, 255, 0, 0);
    for (std::int64_t y = 0; y < 48; ++y) {
        for (std::int64_t x = 32; x < 64; ++x) {
            std::uint8_t* p = &stored.rgba[static_cast<std::size_t>((y * 64 + x) * 4)];
            p[0] = 0;
            p[2] = 255;
        }
    }
    const std::string heic = heifOf(stored, heif_compression_HEVC, 6);
    EXPECT_EQ(pixelSize(heic), (PixelSize { 48, 64 }));
    const std::optional<Bitmap> decoded = decodeFirstFrame(heic);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 48);
    EXPECT_EQ(decoded->height, 64);
    EXPECT_GT(pixelAt(*decoded, 24, 8)[0], 200);
    EXPECT_GT(pixelAt(*decoded, 24, 56)[2], 200);
}

TEST(QuixImageFormats, ConvertedFormatsAreSentAsPNGWithTheirHint)
{
    struct Case { const char* name; std::string data; const char* type; };
    std::vector<Case> cases = {
        {"bmp", bmpOf(numbered(7, 5)), "image/bmp"},
        {"tga", tgaOf(numbered(7, 5), true), "image/x-tga"},
        {"tiff", tiffOf(numbered(7, 5), 1), "image/tiff"},
    };
    if (canEncode(heif_compression_HEVC))
        cases.push_back({ "heic", heifOf(solid(64, 48, 200, 40, 30), heif_compression_HEVC), "image/heic" });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Processed result = processed(process(c.data, c.type));
        EXPECT_EQ(result.mimeType, "image/png");
        EXPECT_EQ(result.hints, (std::vector<std::string> { std::string("[Image converted from ") + c.type + " to image/png.]" }));
        const std::optional<std::string> png = base64Decoded(result.data);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(sniffMimeType(*png), "image/png");
        EXPECT_EQ(pixelSize(*png), pixelSize(c.data));
    }
}

TEST(QuixImageFormats, ALargeTIFFIsConvertedAndDrawnWithinTheSideLimit)
{
    const Processed result = processed(process(tiffOf(solid(2400, 1200, 10, 200, 30), 6), "image/tiff"));
    EXPECT_EQ(result.mimeType, "image/png");
    EXPECT_EQ(result.hints, (std::vector<std::string> {
        "[Image converted from image/tiff to image/png.]",
        "[Image: original 1200x2400, displayed at 1000x2000. Multiply coordinates by 1.20 to map to original image.]",
    }));
}

// A converted image is resized from its decoded bitmap instead of from its
// full-size PNG, which must make no difference to what is sent.
TEST(QuixImageFormats, AConversionSendsWhatItsPNGWouldHaveGiven)
{
    Bitmap noise = solid(1200, 1100, 0, 0, 0);
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < noise.rgba.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            seed = seed * 1'103'515'245u + 12'345u;
            noise.rgba[i + c] = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    struct Case { const char* name; std::string data; bool resized; };
    const Case cases[] = {
        {"small: its PNG is sent", bmpOf(numbered(7, 5)), false},
        {"wide: drawn within the side limit", bmpOf(solid(2400, 1200, 10, 200, 30)), true},
        {"within the sides, its PNG over the byte limit", bmpOf(noise), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> png = convertToPNG(c.data);
        ASSERT_TRUE(png.has_value());
        const std::optional<Resized> expected = resize(*png, "image/png");
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(expected->resized, c.resized);
        const Processed result = processed(process(c.data, "image/bmp"));
        EXPECT_EQ(result.mimeType, expected->mimeType);
        EXPECT_TRUE(result.data == expected->data);
        EXPECT_EQ(result.hints.size(), expected->resized ? 2u : 1u);
    }
}

TEST(QuixImageFormats, OnlyFormatsWithoutADecoderKeepTheConversionFailure)
{
    // A QuickDraw picture: a 512-byte preamble, its size and frame, then the
    // version 2 opcode.
    const std::string pict = std::string(512, '\0') + std::string("\0\x0A\0\0\0\0\0\x10\0\x10\0\x11\x02\xFF", 14);
    struct Case { const char* name; std::string data; const char* type; };
    const Case cases[] = {
        {"pict", pict, "image/x-pict"},
        {"a damaged tiff", tiffOf(numbered(7, 5), 1).substr(0, 40), "image/tiff"},
        {"a bmp cut short", bmpOf(numbered(7, 5)).substr(0, 54 + 24 * 4), "image/bmp"},
        {"a heic header without an image", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "image/heic"},
        {"a tga header that announces more pixels than it holds", tgaHeader(2, 100, 100) + "abcd", "image/x-tga"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeFirstFrame(c.data).has_value());
        EXPECT_EQ(failure(process(c.data, c.type)), conversionFailure);
    }
}

// --- The pixel budget ---------------------------------------------------------

TEST(QuixImageFormats, HeadersOverThePixelBudgetAreRefusedBeforeDecoding)
{
    // Files of a few bytes to a few hundred that announce 100 to 400 megapixels.
    std::string bmp = bmpOf(numbered(2, 2));
    bmp.replace(18, 8, littleEndian(10'000, 4) + littleEndian(10'000, 4));
    std::string tga = tgaHeader(10, 20'000, 20'000) + std::string(40, '\x80');
    struct Case { const char* name; std::string data; const char* type; PixelSize announced; };
    std::vector<Case> cases = {
        {"bmp", bmp, "image/bmp", { 10'000, 10'000 }},
        {"tga with runs", tga, "image/x-tga", { 20'000, 20'000 }},
        {"tiff", tiffHeaderOnly(20'000, 20'000), "image/tiff", { 20'000, 20'000 }},
    };
    if (canEncode(heif_compression_HEVC)) {
        cases.push_back({ "heic", withImageSpatialExtent(heifOf(solid(64, 48, 1, 2, 3), heif_compression_HEVC), 20'000, 20'000),
            "image/heic", { 20'000, 20'000 } });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.data.size(), 2'000u);
        EXPECT_EQ(pixelSize(c.data), c.announced);
        EXPECT_FALSE(decodeFirstFrame(c.data).has_value());
        EXPECT_FALSE(convertToPNG(c.data).has_value());
        EXPECT_EQ(failure(process(c.data, c.type)), conversionFailure);
    }
}

// --- JPEG at a scale that covers the target -------------------------------------

TEST(QuixImageJPEG, DecodesAtTheSmallestScaleThatCoversTheTarget)
{
    const std::optional<std::string> jpeg = encode(solid(2000, 1500, 30, 90, 200), EncodedType::jpeg, 90);
    ASSERT_TRUE(jpeg.has_value());
    std::string turned = *jpeg;
    {
        // The same photo with an Exif orientation of 6 (a quarter turn).
        const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2)
            + std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + std::string("\0\0\0\0", 4);
        const std::string payload = std::string("Exif\0\0", 6) + tiff;
        const std::size_t length = payload.size() + 2;
        turned = jpeg->substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + payload
            + jpeg->substr(2);
    }
    struct Case { const char* name; const std::string* data; PixelSize cover; PixelSize decoded; };
    const Case cases[] = {
        {"full size needed", &*jpeg, { 2000, 1500 }, { 2000, 1500 }},
        {"half", &*jpeg, { 1000, 750 }, { 1000, 750 }},
        {"just over a half", &*jpeg, { 1001, 750 }, { 1250, 938 }},
        {"an eighth", &*jpeg, { 10, 10 }, { 250, 188 }},
        {"turned: the cover is upright", &turned, { 750, 1000 }, { 750, 1000 }},
        {"turned, wide cover", &turned, { 1000, 5 }, { 1125, 1500 }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bitmap> decoded = Decoders::decodeCovering(*c.data, c.cover);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, c.decoded.width);
        EXPECT_EQ(decoded->height, c.decoded.height);
        EXPECT_NEAR(pixelAt(*decoded, decoded->width / 2, decoded->height / 2)[2], 200, 4);
    }

    // Other formats decode at full size whatever the cover.
    const std::string bmp = bmpOf(numbered(7, 5));
    const std::optional<Bitmap> full = Decoders::decodeCovering(bmp, { 1, 1 });
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->width, 7);
}

TEST(QuixImageJPEG, AResizedPhotoKeepsItsContentWhenDecodedSmaller)
{
    // Left half red, right half blue, turned: the red half is on top.
    Bitmap stored = solid(4000, 2400, 255, 0, 0);
    for (std::int64_t y = 0; y < stored.height; ++y) {
        for (std::int64_t x = stored.width / 2; x < stored.width; ++x) {
            std::uint8_t* p = &stored.rgba[static_cast<std::size_t>((y * stored.width + x) * 4)];
            p[0] = 0;
            p[2] = 255;
        }
    }
    const std::optional<std::string> jpeg = encode(stored, EncodedType::jpeg, 90);
    ASSERT_TRUE(jpeg.has_value());
    const std::optional<Resized> resized = resize(*jpeg, "image/jpeg");
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->width, 2000);
    EXPECT_EQ(resized->height, 1200);
    EXPECT_EQ(resized->originalWidth, 4000);
    const std::optional<Bitmap> sent = decodeFirstFrame(*base64Decoded(resized->data));
    ASSERT_TRUE(sent.has_value());
    EXPECT_GT(pixelAt(*sent, 500, 600)[0], 200);
    EXPECT_GT(pixelAt(*sent, 1500, 600)[2], 200);
}

} // namespace
} // namespace quix
