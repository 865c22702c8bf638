#include "Provider/QuixImage.h"
#include "ImageTestSupport.h"

#include "Values/Base64.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace quix {
namespace {

using namespace QuixImage;
using test::failure;
using test::pixelAt;
using test::processed;
using test::solid;

// --- Images made for the tests -------------------------------------------

enum class Fill { gradient, noise, halfNoise };

Bitmap makeBitmap(std::int64_t width, std::int64_t height, Fill fill, std::uint8_t alpha = 255)
{
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.resize(static_cast<std::size_t>(width * height * 4));
    std::uint32_t seed = 12345;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bitmap.rgba[static_cast<std::size_t>((y * width + x) * 4)];
            const bool noisy = fill == Fill::noise || (fill == Fill::halfNoise && y < height / 2);
            for (int c = 0; c < 3; ++c) {
                if (noisy) {
                    seed = seed * 1'103'515'245u + 12'345u;
                    p[c] = static_cast<std::uint8_t>(seed >> 24);
                } else {
                    p[c] = static_cast<std::uint8_t>(c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : 128);
                }
            }
            p[3] = alpha;
        }
    }
    return bitmap;
}

std::string pngOf(const Bitmap& bitmap)
{
    std::optional<std::string> bytes = encode(bitmap, EncodedType::png, std::nullopt);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

std::string jpegOf(const Bitmap& bitmap, int quality = 90)
{
    std::optional<std::string> bytes = encode(bitmap, EncodedType::jpeg, quality);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

// A JPEG with an Exif segment whose orientation tag (big-endian TIFF) holds
// the given value, placed right after the start-of-image marker.
std::string withOrientation(const std::string& jpeg, int orientation)
{
    const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2)
        + std::string("\x01\x12\0\x03\0\0\0\x01\0", 9) + static_cast<char>(orientation) + std::string("\0\0", 2)
        + std::string("\0\0\0\0", 4);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = payload.size() + 2;
    const std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::uint32_t crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value)
{
    return { static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 8 & 0xFF),
        static_cast<char>(value & 0xFF) };
}

std::string pngChunk(std::string_view type, std::string_view data)
{
    const std::string body = std::string(type) + std::string(data);
    return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc32(body));
}

int appendGIF(GifFileType* file, const GifByteType* bytes, int count)
{
    static_cast<std::string*>(file->UserData)->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    return count;
}

// An animated GIF: `frames` frames of width x height, each a solid palette
// colour (frame i uses colour i + 1), on a logical screen of the given size.
std::string gifOf(int width, int height, int frames, int screenWidth, int screenHeight)
{
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendGIF, &error);
    EXPECT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    ColorMapObject* colors = GifMakeMapObject(4, nullptr);
    const GifColorType palette[4] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 } };
    std::memcpy(colors->Colors, palette, sizeof palette);
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 2, 0, colors);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int frame = 0; frame < frames; ++frame) {
        GraphicsControlBlock control { DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR };
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        std::fill(line.begin(), line.end(), static_cast<GifPixelType>(frame % 3 + 1));
        for (int row = 0; row < height; ++row)
            EGifPutLine(gif, line.data(), width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(colors);
    return out;
}

std::string webpStill(const Bitmap& bitmap)
{
    std::uint8_t* output = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(bitmap.rgba.data(), static_cast<int>(bitmap.width),
        static_cast<int>(bitmap.height), static_cast<int>(bitmap.width * 4), &output);
    std::string bytes(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return bytes;
}

std::string webpAnimated(const std::vector<Bitmap>& frames)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    const int width = static_cast<int>(frames.front().width);
    const int height = static_cast<int>(frames.front().height);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (const Bitmap& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        WebPPictureImportRGBA(&picture, frame.rgba.data(), width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

constexpr const char* conversionFailure = "[Image omitted: could not be converted to a supported inline image format.]";
constexpr const char* resizeFailure = "[Image omitted: could not be resized below the inline image size limit.]";

// --- Recognition ---------------------------------------------------------

TEST(QuixImage, SniffsTheFormatsFromTheirFirstBytes)
{
    const std::string png = pngOf(makeBitmap(4, 3, Fill::gradient));
    const std::string apng = png.substr(0, 33) + pngChunk("acTL", bigEndian(3) + bigEndian(0)) + png.substr(33);
    struct Case { const char* name; std::string data; std::optional<std::string> type; };
    const Case cases[] = {
        {"png", png, "image/png"},
        {"animated png", apng, std::nullopt},
        {"jpeg", jpegOf(makeBitmap(4, 3, Fill::gradient)), "image/jpeg"},
        {"jpeg-ls", std::string("\xFF\xD8\xFF\xF7", 4) + std::string(20, '\0'), std::nullopt},
        {"gif", gifOf(2, 2, 1, 2, 2), "image/gif"},
        {"webp", webpStill(makeBitmap(4, 3, Fill::gradient)), "image/webp"},
        {"text", "hello, world", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniffMimeType(c.data), c.type);
    }
    EXPECT_EQ(frameCount(apng), 3);
    EXPECT_EQ(frameCount(png), 1);
}

TEST(QuixImage, NamesTypesItCannotSend)
{
    struct Case { const char* name; std::string data; std::optional<std::string> type; };
    const Case cases[] = {
        {"heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "image/heic"},
        {"avif", std::string("\0\0\0\x1C" "ftypavif\0\0\0\0", 16), "image/avif"},
        {"tiff", std::string("II*\0\x08\0\0\0", 8), "image/tiff"},
        {"photoshop", "8BPS\0\x01", "image/vnd.adobe.photoshop"},
        {"png is handled", pngOf(makeBitmap(2, 2, Fill::gradient)), std::nullopt},
        {"jpeg is handled", jpegOf(makeBitmap(2, 2, Fill::gradient)), std::nullopt},
        {"not an image", "plain text", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unsupportedTypeName(c.data), c.type);
    }
}

TEST(QuixImage, ReadsPixelSizesFromHeaders)
{
    struct Case { const char* name; std::string data; std::optional<PixelSize> size; std::int64_t frames; };
    const Case cases[] = {
        {"png", pngOf(makeBitmap(7, 5, Fill::gradient)), PixelSize { 7, 5 }, 1},
        {"jpeg", jpegOf(makeBitmap(7, 5, Fill::gradient)), PixelSize { 7, 5 }, 1},
        {"jpeg turned by exif", withOrientation(jpegOf(makeBitmap(7, 5, Fill::gradient)), 6), PixelSize { 5, 7 }, 1},
        {"jpeg mirrored by exif", withOrientation(jpegOf(makeBitmap(7, 5, Fill::gradient)), 2), PixelSize { 7, 5 }, 1},
        {"gif screen", gifOf(3, 2, 2, 9, 8), PixelSize { 9, 8 }, 2},
        {"webp", webpStill(makeBitmap(7, 5, Fill::gradient)), PixelSize { 7, 5 }, 1},
        {"animated webp", webpAnimated({ solid(6, 4, 255, 0, 0), solid(6, 4, 0, 0, 255) }), PixelSize { 6, 4 }, 2},
        {"truncated png", pngOf(makeBitmap(7, 5, Fill::gradient)).substr(0, 12), std::nullopt, 0},
        {"not an image", "hello", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pixelSize(c.data), c.size);
        EXPECT_EQ(frameCount(c.data), c.frames);
    }
}

// --- Decoding --------------------------------------------------------------

TEST(QuixImage, DecodesTheFirstFrameOfEachFormat)
{
    struct Case { const char* name; std::string data; std::int64_t width; std::int64_t height; std::uint8_t red; std::uint8_t blue; };
    const Case cases[] = {
        {"png", pngOf(solid(8, 6, 200, 10, 30)), 8, 6, 200, 30},
        {"jpeg", jpegOf(solid(16, 16, 200, 10, 30), 100), 16, 16, 200, 30},
        {"gif first frame", gifOf(5, 4, 3, 5, 4), 5, 4, 255, 0},
        {"webp", webpStill(solid(8, 6, 200, 10, 30)), 8, 6, 200, 30},
        {"animated webp first frame", webpAnimated({ solid(6, 4, 255, 0, 0), solid(6, 4, 0, 0, 255) }), 6, 4, 255, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bitmap> image = decodeFirstFrame(c.data);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        const std::uint8_t* pixel = pixelAt(*image, c.width / 2, c.height / 2);
        EXPECT_NEAR(pixel[0], c.red, 3);
        EXPECT_NEAR(pixel[2], c.blue, 3);
        EXPECT_EQ(pixel[3], 255);
    }
}

TEST(QuixImage, AppliesTheJPEGOrientation)
{
    // Left half red, right half blue; turned a quarter clockwise the red half
    // is on top.
    Bitmap stored = solid(32, 16, 255, 0, 0);
    for (std::int64_t y = 0; y < 16; ++y) {
        for (std::int64_t x = 16; x < 32; ++x) {
            std::uint8_t* p = &stored.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
            p[0] = 0;
            p[2] = 255;
        }
    }
    const std::optional<Bitmap> upright = decodeFirstFrame(withOrientation(jpegOf(stored, 100), 6));
    ASSERT_TRUE(upright.has_value());
    EXPECT_EQ(upright->width, 16);
    EXPECT_EQ(upright->height, 32);
    EXPECT_GT(pixelAt(*upright, 8, 4)[0], 200);
    EXPECT_GT(pixelAt(*upright, 8, 28)[2], 200);
}

TEST(QuixImage, RefusesHugeHeadersWithoutDecoding)
{
    // A GIF of a few bytes whose screen is 65535 x 65535: a decoder that
    // trusted the header would allocate 17 GB for the canvas.
    const std::string hugeGIF = gifOf(1, 1, 1, 65'535, 65'535);
    EXPECT_LT(hugeGIF.size(), 100u);
    EXPECT_EQ(pixelSize(hugeGIF), (PixelSize { 65'535, 65'535 }));
    EXPECT_FALSE(decodeFirstFrame(hugeGIF).has_value());
    EXPECT_EQ(failure(process(hugeGIF, "image/gif")), resizeFailure);

    // A PNG header announcing 20000 x 20000 (400 megapixels).
    const std::string header = bigEndian(20'000) + bigEndian(20'000) + std::string("\x08\x06\0\0\0", 5);
    const std::string hugePNG = std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IEND", "");
    EXPECT_EQ(pixelSize(hugePNG), (PixelSize { 20'000, 20'000 }));
    EXPECT_FALSE(decodeFirstFrame(hugePNG).has_value());
    EXPECT_FALSE(convertToPNG(hugePNG).has_value());
}

TEST(QuixImage, DrawingAveragesInPremultipliedColour)
{
    // Half opaque white, half fully transparent black: the average is white
    // at half alpha, not grey.
    Bitmap image = solid(2, 1, 255, 255, 255);
    image.rgba[4] = image.rgba[5] = image.rgba[6] = 0;
    image.rgba[7] = 0;
    const Bitmap half = drawn(image, 1, 1);
    EXPECT_EQ(half.rgba, (std::vector<std::uint8_t> { 255, 255, 255, 128 }));

    const Bitmap gradient = drawn(makeBitmap(300, 200, Fill::gradient), 150, 100);
    EXPECT_EQ(gradient.width, 150);
    EXPECT_EQ(gradient.height, 100);
    EXPECT_NEAR(pixelAt(gradient, 75, 50)[0], 127, 2);
}

// --- Resizing and processing ------------------------------------------------

TEST(QuixImage, ASmallImagePassesThroughUnchanged)
{
    const std::string png = pngOf(makeBitmap(1000, 800, Fill::noise, 255));
    ASSERT_GT(png.size(), 1'048'576u);
    const Processed result = processed(process(png, "image/png"));
    EXPECT_EQ(result.data, base64Encoded(png));
    EXPECT_EQ(result.mimeType, "image/png");
    EXPECT_TRUE(result.hints.empty());
}

TEST(QuixImage, AWideJPEGIsDrawnAtTwoThousandAndSentAsPNG)
{
    const std::string jpeg = jpegOf(makeBitmap(3000, 1500, Fill::gradient));
    const std::optional<Resized> resized = resize(jpeg, "image/jpeg");
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->width, 2000);
    EXPECT_EQ(resized->height, 1000);
    EXPECT_EQ(resized->originalWidth, 3000);
    EXPECT_EQ(resized->mimeType, "image/png");
    EXPECT_TRUE(resized->resized);

    const Processed result = processed(process(jpeg, "image/jpeg"));
    EXPECT_EQ(result.mimeType, "image/png");
    EXPECT_EQ(result.hints, (std::vector<std::string> {
        "[Image: original 3000x1500, displayed at 2000x1000. Multiply coordinates by 1.50 to map to original image.]" }));
}

TEST(QuixImage, ATallImageIsDrawnWithinTheSideLimit)
{
    const std::optional<Resized> resized = resize(pngOf(makeBitmap(1500, 6000, Fill::gradient)), "image/png");
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->width, 500);
    EXPECT_EQ(resized->height, 2000);
}

TEST(QuixImage, AnImageOverTheByteLimitIsReencodedAtItsOwnSize)
{
    const std::string png = pngOf(makeBitmap(2000, 2000, Fill::halfNoise));
    ASSERT_GT(png.size(), 3'538'942u);
    const Processed result = processed(process(png, "image/png"));
    EXPECT_EQ(result.mimeType, "image/jpeg");
    EXPECT_LT(result.data.size(), static_cast<std::size_t>(maxBase64Length));
    EXPECT_EQ(result.hints, (std::vector<std::string> {
        "[Image: original 2000x2000, displayed at 2000x2000. Multiply coordinates by 1.00 to map to original image.]" }));
}

TEST(QuixImage, AnAnimatedGIFBecomesAPNGOfItsFirstFrame)
{
    const Processed result = processed(process(gifOf(40, 30, 3, 40, 30), "image/gif"));
    EXPECT_EQ(result.mimeType, "image/png");
    EXPECT_EQ(result.hints, (std::vector<std::string> {
        "[Image converted from animated image/gif to image/png; only its first frame is shown.]" }));
}

TEST(QuixImage, WebPImagesAreConvertedWhenAnimatedAndDrawnSmallerWhenLarge)
{
    const Processed animated = processed(process(webpAnimated({ solid(30, 20, 255, 0, 0), solid(30, 20, 0, 0, 255) }), "image/webp"));
    EXPECT_EQ(animated.mimeType, "image/png");
    EXPECT_EQ(animated.hints, (std::vector<std::string> {
        "[Image converted from animated image/webp to image/png; only its first frame is shown.]" }));

    const Processed wide = processed(process(webpStill(makeBitmap(2500, 1000, Fill::gradient)), "image/webp"));
    EXPECT_EQ(wide.hints, (std::vector<std::string> {
        "[Image: original 2500x1000, displayed at 2000x800. Multiply coordinates by 1.25 to map to original image.]" }));
}

TEST(QuixImage, ATurnedPhotoIsMeasuredUpright)
{
    const std::string photo = withOrientation(jpegOf(makeBitmap(4000, 3000, Fill::gradient), 80), 6);
    EXPECT_EQ(pixelSize(photo), (PixelSize { 3000, 4000 }));
    const Processed result = processed(process(photo, "image/jpeg"));
    EXPECT_EQ(result.hints, (std::vector<std::string> {
        "[Image: original 3000x4000, displayed at 1500x2000. Multiply coordinates by 2.00 to map to original image.]" }));
}

TEST(QuixImage, TypesAreNormalisedOrConverted)
{
    const std::string jpeg = jpegOf(makeBitmap(20, 10, Fill::gradient));
    const std::string still = webpStill(makeBitmap(20, 10, Fill::gradient));
    struct Case { const char* name; std::string data; const char* type; const char* sentType; bool sameBytes; std::vector<std::string> hints; };
    const std::vector<Case> cases = {
        {"parameters and capitals", jpeg, "Image/JPEG; charset=binary", "image/jpeg", true, {}},
        {"jpg", jpeg, "image/jpg", "image/jpeg", true, {}},
        {"empty leading part", jpeg, ";image/jpeg", "image/jpeg", true, {}},
        {"still webp sent as it is", still, "image/webp", "image/webp", true, {}},
        {"other declared type converted", still, "image/x-custom", "image/png", false,
            { "[Image converted from image/x-custom to image/png.]" }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Processed result = processed(process(c.data, c.type));
        EXPECT_EQ(result.mimeType, c.sentType);
        EXPECT_EQ(result.data == base64Encoded(c.data), c.sameBytes);
        EXPECT_EQ(result.hints, c.hints);
    }
}

TEST(QuixImage, FailuresNameTheStepThatFailed)
{
    const std::string heic("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    struct Case { const char* name; std::string data; const char* type; const char* message; };
    const Case cases[] = {
        {"not an image declared bmp", "definitely not pixels", "image/bmp", conversionFailure},
        {"not an image declared png", "definitely not pixels", "image/png", resizeFailure},
        {"a heic header without an image", heic, "image/heic", conversionFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(process(c.data, c.type)), c.message);
    }
}

TEST(QuixImage, PrepareImagePartsReplacesOnlyWhatChanged)
{
    const std::string small = pngOf(makeBitmap(10, 10, Fill::gradient));
    const std::string wide = jpegOf(makeBitmap(3000, 1500, Fill::gradient));
    const JSON text = JSON::makeObject({ { "type", "text" }, { "text", "look" } });
    const JSON unchanged = JSON::makeObject({ { "type", "image" }, { "data", base64Encoded(small) }, { "mimeType", "image/png" } });
    const JSON renamed = JSON::makeObject({ { "type", "image" }, { "data", base64Encoded(small) }, { "mimeType", "IMAGE/PNG" } });
    const JSON broken = JSON::makeObject({ { "type", "image" }, { "data", base64Encoded("nope") }, { "mimeType", "image/png" } });
    const JSON notBase64 = JSON::makeObject({ { "type", "image" }, { "data", "a b=" }, { "mimeType", "image/png" } });
    const JSON large = JSON::makeObject({ { "type", "image" }, { "data", base64Encoded(wide) }, { "mimeType", "image/jpeg" } });

    const std::vector<JSON> prepared = prepareImageParts({ text, unchanged, renamed, broken, notBase64, large });
    ASSERT_EQ(prepared.size(), 7u);
    EXPECT_TRUE(JSON::equals(prepared[0], text));
    EXPECT_TRUE(JSON::equals(prepared[1], unchanged));
    EXPECT_EQ(JSON::stringValue(JSON::member(prepared[2], "mimeType")), "image/png");
    EXPECT_EQ(JSON::stringValue(JSON::member(prepared[2], "data")), base64Encoded(small));
    EXPECT_TRUE(JSON::equals(prepared[3], broken));
    EXPECT_TRUE(JSON::equals(prepared[4], notBase64));
    EXPECT_EQ(JSON::stringValue(JSON::member(prepared[5], "mimeType")), "image/png");
    EXPECT_EQ(JSON::encodedText(prepared[6]),
        R"({"text":"[Image: original 3000x1500, displayed at 2000x1000. Multiply coordinates by 1.50 to map to original image.]","type":"text"})");
}

} // namespace
} // namespace quix
