#include "Provider/QuixImage.h"

#include "Provider/QuixImage+Decoders.h"
#include "Values/ImageFormat.h"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// The formats sent as they are (PNG, JPEG, GIF, WebP) are decoded here; the
// ones only converted live in their own files (see QuixImage+Decoders.h).
// The libraries report damaged data through return codes (TurboJPEG and
// libpng's simplified API catch their own long jumps), so no C long jump
// crosses a C++ frame here.
//
// Peak memory stays near the size of the bitmap that is finally needed: a
// JPEG being resized decodes at the smallest TurboJPEG scale that still
// covers the target, and orientation turns the pixels within their own
// bitmap instead of copying them into a second one.

namespace quix::QuixImage {

namespace Decoders {

bool fitsBudget(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= maxDecodedPixels && height <= maxDecodedPixels
        && width * height <= maxDecodedPixels;
}

std::optional<Bitmap> blankBitmap(std::int64_t width, std::int64_t height)
{
    if (!fitsBudget(width, height))
        return std::nullopt;
    try {
        Bitmap bitmap;
        bitmap.width = width;
        bitmap.height = height;
        bitmap.rgba.assign(static_cast<std::size_t>(width * height * 4), 0);
        return bitmap;
    } catch (const std::bad_alloc&) {
        // The budget allows a large bitmap; memory may still run short.
        return std::nullopt;
    }
}

void unpremultiply(Bitmap& bitmap)
{
    for (std::size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        const unsigned alpha = bitmap.rgba[i + 3];
        if (alpha == 255 || alpha == 0)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            bitmap.rgba[i + c] = static_cast<std::uint8_t>(std::min(255u, (bitmap.rgba[i + c] * 255u + alpha / 2) / alpha));
    }
}

} // namespace Decoders

namespace {

using namespace ImageBytes;
using namespace Decoders;

enum class Format { png, jpeg, gif, webp, bmp, tiff, heif, tga };

bool isHEIFBrand(std::string_view brand)
{
    constexpr std::string_view brands[] = { "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis" };
    return std::find(std::begin(brands), std::end(brands), brand) != std::end(brands);
}

std::optional<Format> decodableFormat(std::string_view data)
{
    if (hasASCII(data, 0, "\x89PNG\r\n\x1A\n"))
        return Format::png;
    if (hasASCII(data, 0, "\xFF\xD8\xFF"))
        return Format::jpeg;
    if (hasASCII(data, 0, "GIF87a") || hasASCII(data, 0, "GIF89a"))
        return Format::gif;
    if (hasASCII(data, 0, "RIFF") && hasASCII(data, 8, "WEBP"))
        return Format::webp;
    if (imageMediaType(data) == "image/bmp")
        return Format::bmp;
    if (hasASCII(data, 0, std::string_view("II*\0", 4)) || hasASCII(data, 0, std::string_view("MM\0*", 4)))
        return Format::tiff;
    if (hasASCII(data, 4, "ftyp") && data.size() >= 12 && isHEIFBrand(data.substr(8, 4)))
        return Format::heif;
    // Without a signature of its own, TGA comes last.
    if (tgaSize(data))
        return Format::tga;
    return std::nullopt;
}

std::uint16_t bigEndian16(std::string_view data, std::size_t offset)
{
    return static_cast<std::uint16_t>(littleEndian16(data, offset) >> 8 | (littleEndian16(data, offset) & 0xFF) << 8);
}

// --- PNG -----------------------------------------------------------------

std::optional<PixelSize> pngSize(std::string_view data)
{
    if (data.size() < 24 || bigEndian32(data, 8) != 13 || !hasASCII(data, 12, "IHDR"))
        return std::nullopt;
    return PixelSize { bigEndian32(data, 16), bigEndian32(data, 20) };
}

// Frames of an animated PNG as its "acTL" chunk announces them, 1 otherwise.
std::int64_t pngFrames(std::string_view data)
{
    std::uint64_t position = 8;
    while (position + 12 <= data.size()) {
        const std::uint64_t length = bigEndian32(data, position);
        if (hasASCII(data, position + 4, "acTL"))
            return std::max<std::int64_t>(1, bigEndian32(data, position + 8));
        if (hasASCII(data, position + 4, "IDAT"))
            break;
        position += length + 12;
    }
    return 1;
}

std::optional<Bitmap> decodePNG(std::string_view data)
{
    const std::optional<PixelSize> size = pngSize(data);
    if (!size || !fitsBudget(size->width, size->height))
        return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    std::optional<Bitmap> bitmap = blankBitmap(image.width, image.height);
    if (!bitmap) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (!png_image_finish_read(&image, nullptr, bitmap->rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return bitmap;
}

// --- JPEG ----------------------------------------------------------------

struct JPEGHeader {
    PixelSize size;
    int orientation { 1 };
};

// The orientation tag of a TIFF structure inside an "Exif" segment; 1 when
// absent or unreadable.
int exifOrientation(std::string_view tiff)
{
    const bool little = hasASCII(tiff, 0, "II");
    if (!little && !hasASCII(tiff, 0, "MM"))
        return 1;
    auto read16 = [&](std::size_t at) { return little ? littleEndian16(tiff, at) : bigEndian16(tiff, at); };
    auto read32 = [&](std::size_t at) { return little ? littleEndian32(tiff, at) : bigEndian32(tiff, at); };
    if (tiff.size() < 8 || read16(2) != 42)
        return 1;
    const std::uint64_t directory = read32(4);
    const std::uint64_t entries = read16(static_cast<std::size_t>(std::min<std::uint64_t>(directory, tiff.size())));
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = directory + 2 + i * 12;
        if (entry + 12 > tiff.size())
            break;
        if (read16(static_cast<std::size_t>(entry)) == 0x0112 && read16(static_cast<std::size_t>(entry + 2)) == 3) {
            const int orientation = read16(static_cast<std::size_t>(entry + 8));
            return orientation >= 1 && orientation <= 8 ? orientation : 1;
        }
    }
    return 1;
}

// The frame size of the first SOF segment and the orientation of the first
// Exif segment before the image data.
std::optional<JPEGHeader> jpegHeader(std::string_view data)
{
    JPEGHeader header;
    bool sawExif = false;
    std::size_t position = 2;
    while (position + 4 <= data.size()) {
        if (static_cast<unsigned char>(data[position]) != 0xFF)
            return std::nullopt;
        const auto marker = static_cast<unsigned char>(data[position + 1]);
        if (marker == 0xFF) {
            ++position;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            position += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        const std::size_t length = bigEndian16(data, position + 2);
        if (length < 2)
            return std::nullopt;
        const std::string_view segment = data.substr(position + 4, length - 2);
        if (marker == 0xE1 && !sawExif && hasASCII(segment, 0, std::string_view("Exif\0\0", 6))) {
            sawExif = true;
            header.orientation = exifOrientation(segment.substr(6));
        }
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (segment.size() < 5)
                return std::nullopt;
            header.size.height = bigEndian16(segment, 1);
            header.size.width = bigEndian16(segment, 3);
            return header;
        }
        position += 2 + length;
    }
    return std::nullopt;
}

struct TurboJPEGHandle {
    tjhandle handle { nullptr };
    explicit TurboJPEGHandle(tjhandle h) : handle(h) { }
    ~TurboJPEGHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TurboJPEGHandle(const TurboJPEGHandle&) = delete;
    TurboJPEGHandle& operator=(const TurboJPEGHandle&) = delete;
};

// The pixel that an upright image shows at (x, y), taken from the stored
// image of size width x height under an Exif orientation.
std::pair<std::int64_t, std::int64_t> storedPixel(int orientation, std::int64_t x, std::int64_t y, std::int64_t width,
    std::int64_t height)
{
    switch (orientation) {
    case 2: return { width - 1 - x, y };
    case 3: return { width - 1 - x, height - 1 - y };
    case 4: return { x, height - 1 - y };
    case 5: return { y, x };
    case 6: return { y, height - 1 - x };
    case 7: return { width - 1 - y, height - 1 - x };
    case 8: return { width - 1 - y, x };
    default: return { x, y };
    }
}

std::int64_t storedIndex(int orientation, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
{
    const auto [sx, sy] = storedPixel(orientation, x, y, width, height);
    return sy * width + sx;
}

// The stored sides of the smallest TurboJPEG scale (at most 1) whose sides
// are at least those of `cover`, given in stored orientation.
PixelSize coveringScale(int width, int height, PixelSize cover)
{
    PixelSize chosen { width, height };
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor factor = factors[i];
        if (factor.num > factor.denom)
            continue;
        const PixelSize scaled { TJSCALED(width, factor), TJSCALED(height, factor) };
        if (scaled.width >= cover.width && scaled.height >= cover.height
            && scaled.width * scaled.height < chosen.width * chosen.height)
            chosen = scaled;
    }
    return chosen;
}

// At full size, or at the smallest scale that covers `cover` (upright).
std::optional<Bitmap> decodeJPEG(std::string_view data, std::optional<PixelSize> cover)
{
    const std::optional<JPEGHeader> header = jpegHeader(data);
    if (!header || !fitsBudget(header->size.width, header->size.height))
        return std::nullopt;
    TurboJPEGHandle decoder(tjInitDecompress());
    if (!decoder.handle)
        return std::nullopt;
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()));
    const auto size = static_cast<unsigned long>(data.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decoder.handle, bytes, size, &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (!fitsBudget(width, height))
        return std::nullopt;
    PixelSize decoded { width, height };
    if (cover) {
        const bool turned = header->orientation >= 5;
        decoded = coveringScale(width, height,
            turned ? PixelSize { cover->height, cover->width } : PixelSize { cover->width, cover->height });
    }
    std::optional<Bitmap> bitmap = blankBitmap(decoded.width, decoded.height);
    if (!bitmap)
        return std::nullopt;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // TurboJPEG gives CMYK only as CMYK; it is converted below. Both layouts
    // take four bytes a pixel. Given the sides of a scale, TurboJPEG decodes
    // at that scale.
    if (tjDecompress2(decoder.handle, bytes, size, bitmap->rgba.data(), static_cast<int>(decoded.width), 0,
            static_cast<int>(decoded.height), cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS) != 0)
        return std::nullopt;
    if (cmyk) {
        // Stored inverted, as Adobe writes CMYK JPEGs: a byte is the share of
        // light left, so each colour is that share times the black share.
        for (std::size_t i = 0; i < bitmap->rgba.size(); i += 4) {
            const unsigned k = bitmap->rgba[i + 3];
            for (std::size_t c = 0; c < 3; ++c)
                bitmap->rgba[i + c] = static_cast<std::uint8_t>((bitmap->rgba[i + c] * k + 127) / 255);
            bitmap->rgba[i + 3] = 255;
        }
    }
    if (!orientInPlace(*bitmap, header->orientation))
        return std::nullopt;
    return bitmap;
}

// --- GIF -----------------------------------------------------------------

std::optional<PixelSize> gifSize(std::string_view data)
{
    if (data.size() < 10)
        return std::nullopt;
    return PixelSize { littleEndian16(data, 6), littleEndian16(data, 8) };
}

std::size_t skipSubBlocks(std::string_view data, std::size_t position)
{
    while (position < data.size()) {
        const std::size_t length = static_cast<unsigned char>(data[position]);
        position += 1;
        if (length == 0)
            return position;
        position += length;
    }
    return data.size() + 1;
}

// Image descriptors counted by walking the blocks, stopping at two.
std::int64_t gifFrames(std::string_view data)
{
    if (data.size() < 13)
        return 0;
    std::size_t position = 13;
    const auto screenFlags = static_cast<unsigned char>(data[10]);
    if (screenFlags & 0x80)
        position += 3u * (1u << ((screenFlags & 0x07) + 1));
    std::int64_t frames = 0;
    while (position < data.size() && frames < 2) {
        const auto introducer = static_cast<unsigned char>(data[position]);
        if (introducer == 0x2C) {
            if (position + 10 > data.size())
                break;
            const auto flags = static_cast<unsigned char>(data[position + 9]);
            position += 10;
            if (flags & 0x80)
                position += 3u * (1u << ((flags & 0x07) + 1));
            position = skipSubBlocks(data, position + 1);
            ++frames;
        } else if (introducer == 0x21) {
            position = skipSubBlocks(data, position + 2);
        } else {
            break;
        }
    }
    return frames;
}

struct GIFSource {
    std::string_view data;
    std::size_t position { 0 };
};

int readGIF(GifFileType* file, GifByteType* buffer, int count)
{
    auto* source = static_cast<GIFSource*>(file->UserData);
    const std::size_t available = source->data.size() - source->position;
    const std::size_t taken = std::min(available, static_cast<std::size_t>(std::max(count, 0)));
    std::memcpy(buffer, source->data.data() + source->position, taken);
    source->position += taken;
    return static_cast<int>(taken);
}

struct GIFFile {
    GifFileType* file { nullptr };
    ~GIFFile()
    {
        int error = 0;
        if (file)
            DGifCloseFile(file, &error);
    }
};

// The first frame drawn on its canvas (the logical screen), transparent where
// the frame does not reach.
std::optional<Bitmap> decodeGIF(std::string_view data)
{
    const std::optional<PixelSize> screen = gifSize(data);
    if (!screen || !fitsBudget(screen->width, screen->height))
        return std::nullopt;
    GIFSource source { data };
    int error = 0;
    GIFFile gif { DGifOpen(&source, readGIF, &error) };
    if (!gif.file)
        return std::nullopt;
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.file, &record) == GIF_ERROR || record == TERMINATE_RECORD_TYPE)
            return std::nullopt;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.file, &code, &block) == GIF_ERROR)
                return std::nullopt;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.file, &block) == GIF_ERROR)
                    return std::nullopt;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif.file) == GIF_ERROR)
            return std::nullopt;
        const GifImageDesc& frame = gif.file->Image;
        if (!fitsBudget(frame.Width, frame.Height))
            return std::nullopt;
        std::optional<Bitmap> canvas = blankBitmap(screen->width, screen->height);
        if (!canvas)
            return std::nullopt;
        const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif.file->SColorMap;
        if (!colors)
            return std::nullopt;
        const std::int64_t left = frame.Left;
        const std::int64_t top = frame.Top;
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
        auto drawRow = [&](std::int64_t row) {
            const std::int64_t y = top + row;
            if (y < 0 || y >= canvas->height)
                return;
            for (std::int64_t column = 0; column < frame.Width; ++column) {
                const std::int64_t x = left + column;
                const int index = line[static_cast<std::size_t>(column)];
                if (x < 0 || x >= canvas->width || index == transparent || index >= colors->ColorCount)
                    continue;
                std::uint8_t* pixel = &canvas->rgba[static_cast<std::size_t>((y * canvas->width + x) * 4)];
                pixel[0] = colors->Colors[index].Red;
                pixel[1] = colors->Colors[index].Green;
                pixel[2] = colors->Colors[index].Blue;
                pixel[3] = 255;
            }
        };
        if (frame.Interlace) {
            constexpr int starts[] = { 0, 4, 2, 1 };
            constexpr int steps[] = { 8, 8, 4, 2 };
            for (int pass = 0; pass < 4; ++pass) {
                for (std::int64_t row = starts[pass]; row < frame.Height; row += steps[pass]) {
                    if (DGifGetLine(gif.file, line.data(), frame.Width) == GIF_ERROR)
                        return std::nullopt;
                    drawRow(row);
                }
            }
        } else {
            for (std::int64_t row = 0; row < frame.Height; ++row) {
                if (DGifGetLine(gif.file, line.data(), frame.Width) == GIF_ERROR)
                    return std::nullopt;
                drawRow(row);
            }
        }
        return canvas;
    }
}

// --- WebP ----------------------------------------------------------------

std::optional<WebPBitstreamFeatures> webpFeatures(std::string_view data)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &features) != VP8_STATUS_OK)
        return std::nullopt;
    return features;
}

std::int64_t webpFrames(std::string_view data)
{
    const WebPData bytes { reinterpret_cast<const std::uint8_t*>(data.data()), data.size() };
    WebPDemuxer* demuxer = WebPDemux(&bytes);
    if (!demuxer)
        return 0;
    const std::int64_t frames = WebPDemuxGetI(demuxer, WEBP_FF_FRAME_COUNT);
    WebPDemuxDelete(demuxer);
    return frames;
}

std::optional<Bitmap> decodeWebP(std::string_view data)
{
    const std::optional<WebPBitstreamFeatures> features = webpFeatures(data);
    if (!features || !fitsBudget(features->width, features->height))
        return std::nullopt;
    std::optional<Bitmap> bitmap = blankBitmap(features->width, features->height);
    if (!bitmap)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    if (!features->has_animation) {
        const int stride = static_cast<int>(bitmap->width * 4);
        if (!WebPDecodeRGBAInto(bytes, data.size(), bitmap->rgba.data(), bitmap->rgba.size(), stride))
            return std::nullopt;
        return bitmap;
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData webpData { bytes, data.size() };
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(
        WebPAnimDecoderNew(&webpData, &options), &WebPAnimDecoderDelete);
    if (!decoder)
        return std::nullopt;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != static_cast<std::uint32_t>(bitmap->width)
        || info.canvas_height != static_cast<std::uint32_t>(bitmap->height))
        return std::nullopt;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp))
        return std::nullopt;
    std::memcpy(bitmap->rgba.data(), frame, bitmap->rgba.size());
    return bitmap;
}

std::optional<Bitmap> decodeAnyFormat(std::string_view data, std::optional<PixelSize> cover)
{
    const std::optional<Format> format = decodableFormat(data);
    if (!format)
        return std::nullopt;
    const std::optional<PixelSize> size = pixelSize(data);
    if (!size)
        return std::nullopt;
    switch (*format) {
    case Format::png: return decodePNG(data);
    case Format::jpeg: return decodeJPEG(data, cover);
    case Format::gif: return decodeGIF(data);
    case Format::webp: return decodeWebP(data);
    case Format::bmp:
    case Format::tga:
        if (!fitsBudget(size->width, size->height))
            return std::nullopt;
        return decodeBMPOrTGA(data, *size);
    case Format::tiff: return decodeTIFF(data);
    case Format::heif: return decodeHEIF(data);
    }
    return std::nullopt;
}

} // namespace

namespace Decoders {

bool orientInPlace(Bitmap& bitmap, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return true;
    const std::int64_t width = bitmap.width;
    const std::int64_t height = bitmap.height;
    const std::int64_t count = width * height;
    std::uint8_t* pixels = bitmap.rgba.data();
    const auto swapPixels = [pixels](std::int64_t a, std::int64_t b) {
        std::swap_ranges(pixels + a * 4, pixels + a * 4 + 4, pixels + b * 4);
    };
    switch (orientation) {
    case 2:
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width / 2; ++x)
                swapPixels(y * width + x, y * width + width - 1 - x);
        }
        return true;
    case 3:
        for (std::int64_t i = 0; i < count / 2; ++i)
            swapPixels(i, count - 1 - i);
        return true;
    case 4:
        for (std::int64_t y = 0; y < height / 2; ++y)
            std::swap_ranges(pixels + y * width * 4, pixels + (y + 1) * width * 4, pixels + (height - 1 - y) * width * 4);
        return true;
    default:
        break;
    }

    // A quarter turn: each upright pixel takes the stored pixel it shows, one
    // cycle of the permutation at a time, so only the first pixel of a cycle
    // waits outside the bitmap. The bit set marks the pixels already placed.
    std::vector<bool> placed;
    try {
        placed.assign(static_cast<std::size_t>(count), false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The pixel budget keeps every index within 32 bits, whose division is
    // several times cheaper than a 64-bit one; the walk divides once a pixel.
    if (count > std::int64_t { UINT32_MAX })
        return false;
    const auto uprightWidth = static_cast<std::uint32_t>(height);
    for (std::uint32_t start = 0; start < static_cast<std::uint32_t>(count); ++start) {
        if (placed[start])
            continue;
        std::uint8_t first[4];
        std::memcpy(first, pixels + std::size_t { start } * 4, 4);
        std::uint32_t position = start;
        for (;;) {
            placed[position] = true;
            const auto source = static_cast<std::uint32_t>(
                storedIndex(orientation, position % uprightWidth, position / uprightWidth, width, height));
            if (source == start) {
                std::memcpy(pixels + std::size_t { position } * 4, first, 4);
                break;
            }
            std::memcpy(pixels + std::size_t { position } * 4, pixels + std::size_t { source } * 4, 4);
            position = source;
        }
    }
    bitmap.width = height;
    bitmap.height = width;
    return true;
}

std::optional<Bitmap> decodeCovering(std::string_view data, PixelSize cover)
{
    return decodeAnyFormat(data, cover);
}

} // namespace Decoders

std::optional<PixelSize> pixelSize(std::string_view data)
{
    const std::optional<Format> format = decodableFormat(data);
    if (!format)
        return std::nullopt;
    std::optional<PixelSize> size;
    switch (*format) {
    case Format::png:
        size = pngSize(data);
        break;
    case Format::jpeg:
        if (const std::optional<JPEGHeader> header = jpegHeader(data)) {
            size = header->size;
            if (header->orientation >= 5)
                std::swap(size->width, size->height);
        }
        break;
    case Format::gif:
        size = gifSize(data);
        break;
    case Format::webp:
        if (const std::optional<WebPBitstreamFeatures> features = webpFeatures(data))
            size = PixelSize { features->width, features->height };
        break;
    case Format::bmp:
        size = bmpSize(data);
        break;
    case Format::tga:
        size = tgaSize(data);
        break;
    case Format::tiff:
        if (const std::optional<StoredSize> stored = tiffSize(data)) {
            size = stored->size;
            if (stored->orientation >= 5)
                std::swap(size->width, size->height);
        }
        break;
    case Format::heif:
        size = heifSize(data);
        break;
    }
    if (!size || size->width <= 0 || size->height <= 0)
        return std::nullopt;
    return size;
}

std::int64_t frameCount(std::string_view data)
{
    const std::optional<Format> format = decodableFormat(data);
    if (!format)
        return 0;
    switch (*format) {
    case Format::png: return pngSize(data) ? pngFrames(data) : 0;
    case Format::jpeg: return jpegHeader(data) ? 1 : 0;
    case Format::gif: return gifFrames(data);
    case Format::webp: return webpFrames(data);
    // Only the first image of the formats that are converted is ever read.
    case Format::bmp:
    case Format::tga:
    case Format::tiff:
    case Format::heif:
        return pixelSize(data) ? 1 : 0;
    }
    return 0;
}

std::optional<Bitmap> decodeFirstFrame(std::string_view data)
{
    return decodeAnyFormat(data, std::nullopt);
}

} // namespace quix::QuixImage
