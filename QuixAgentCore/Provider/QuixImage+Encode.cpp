#include "Provider/QuixImage.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace quix::QuixImage {

namespace {

bool isOpaque(const Bitmap& image)
{
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
        if (image.rgba[i] != 255)
            return false;
    }
    return true;
}

std::optional<std::string> encodePNG(const Bitmap& image)
{
    png_image description;
    std::memset(&description, 0, sizeof description);
    description.version = PNG_IMAGE_VERSION;
    description.width = static_cast<png_uint_32>(image.width);
    description.height = static_cast<png_uint_32>(image.height);
    // An opaque image loses nothing without its alpha channel and comes out
    // a quarter smaller.
    const bool opaque = isOpaque(image);
    std::vector<std::uint8_t> rgb;
    const void* pixels = image.rgba.data();
    if (opaque) {
        description.format = PNG_FORMAT_RGB;
        rgb.resize(static_cast<std::size_t>(image.width * image.height * 3));
        for (std::size_t source = 0, target = 0; source < image.rgba.size(); source += 4, target += 3)
            std::memcpy(&rgb[target], &image.rgba[source], 3);
        pixels = rgb.data();
    } else {
        description.format = PNG_FORMAT_RGBA;
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&description, nullptr, &size, 0, pixels, 0, nullptr))
        return std::nullopt;
    std::string encoded(size, '\0');
    if (!png_image_write_to_memory(&description, encoded.data(), &size, 0, pixels, 0, nullptr))
        return std::nullopt;
    encoded.resize(size);
    return encoded;
}

struct Compressor {
    tjhandle handle { tjInitCompress() };
    unsigned char* buffer { nullptr };
    ~Compressor()
    {
        tjFree(buffer);
        if (handle)
            tjDestroy(handle);
    }
};

// JPEG has no alpha: colours are written premultiplied, which is the image
// laid over black.
std::optional<std::string> encodeJPEG(const Bitmap& image, int quality)
{
    Compressor compressor;
    if (!compressor.handle)
        return std::nullopt;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width * image.height * 3));
    for (std::size_t source = 0, target = 0; source < image.rgba.size(); source += 4, target += 3) {
        const unsigned alpha = image.rgba[source + 3];
        for (std::size_t c = 0; c < 3; ++c)
            rgb[target + c] = static_cast<std::uint8_t>((image.rgba[source + c] * alpha + 127) / 255);
    }
    unsigned long size = 0;
    if (tjCompress2(compressor.handle, rgb.data(), static_cast<int>(image.width), 0, static_cast<int>(image.height),
            TJPF_RGB, &compressor.buffer, &size, TJSAMP_420, std::clamp(quality, 1, 100), 0) != 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(compressor.buffer), size);
}

// For each target position, the source positions it covers and their shares
// (summing to 1): the target cell spans source positions [i·scale,
// (i+1)·scale).
struct Span {
    std::int64_t first { 0 };
    std::vector<float> weights;
};

std::vector<Span> spans(std::int64_t source, std::int64_t target)
{
    std::vector<Span> result(static_cast<std::size_t>(target));
    const double scale = static_cast<double>(source) / static_cast<double>(target);
    for (std::int64_t i = 0; i < target; ++i) {
        const double begin = static_cast<double>(i) * scale;
        const double end = std::min(static_cast<double>(i + 1) * scale, static_cast<double>(source));
        const auto first = static_cast<std::int64_t>(std::floor(begin));
        const auto last = std::min(source - 1, static_cast<std::int64_t>(std::ceil(end)) - 1);
        Span& span = result[static_cast<std::size_t>(i)];
        span.first = first;
        for (std::int64_t s = first; s <= std::max(first, last); ++s) {
            const double covered = std::min(end, static_cast<double>(s + 1)) - std::max(begin, static_cast<double>(s));
            span.weights.push_back(static_cast<float>(std::max(covered, 0.0) / (end - begin)));
        }
    }
    return result;
}

} // namespace

std::optional<std::string> encode(const Bitmap& image, EncodedType type, std::optional<int> quality)
{
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() != static_cast<std::size_t>(image.width * image.height * 4))
        return std::nullopt;
    try {
        if (type == EncodedType::png)
            return encodePNG(image);
        return encodeJPEG(image, quality.value_or(75));
    } catch (const std::bad_alloc&) {
        // A candidate that cannot be encoded is skipped by the caller.
        return std::nullopt;
    }
}

Bitmap drawn(const Bitmap& image, std::int64_t width, std::int64_t height)
{
    const std::vector<Span> columns = spans(image.width, width);
    const std::vector<Span> rows = spans(image.height, height);

    // One source row at a time is reduced to the target width (in
    // premultiplied colour), and each reduced row is added into the target
    // rows it covers, so memory stays at a few rows of the target.
    auto reducedRow = [&](std::int64_t y) {
        std::vector<float> reduced(static_cast<std::size_t>(width * 4), 0.0f);
        const std::uint8_t* row = &image.rgba[static_cast<std::size_t>(y * image.width * 4)];
        for (std::int64_t x = 0; x < width; ++x) {
            const Span& span = columns[static_cast<std::size_t>(x)];
            float* out = &reduced[static_cast<std::size_t>(x * 4)];
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const std::uint8_t* pixel = &row[static_cast<std::size_t>((span.first + static_cast<std::int64_t>(k)) * 4)];
                const float weight = span.weights[k];
                const float alpha = pixel[3] / 255.0f;
                out[0] += weight * pixel[0] * alpha;
                out[1] += weight * pixel[1] * alpha;
                out[2] += weight * pixel[2] * alpha;
                out[3] += weight * pixel[3];
            }
        }
        return reduced;
    };

    Bitmap result;
    result.width = width;
    result.height = height;
    result.rgba.resize(static_cast<std::size_t>(width * height * 4));
    std::int64_t cachedRow = -1;
    std::vector<float> cached;
    std::vector<float> sum(static_cast<std::size_t>(width * 4));
    for (std::int64_t y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const Span& span = rows[static_cast<std::size_t>(y)];
        for (std::size_t k = 0; k < span.weights.size(); ++k) {
            const std::int64_t sourceRow = span.first + static_cast<std::int64_t>(k);
            if (sourceRow != cachedRow) {
                cached = reducedRow(sourceRow);
                cachedRow = sourceRow;
            }
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += span.weights[k] * cached[i];
        }
        std::uint8_t* out = &result.rgba[static_cast<std::size_t>(y * width * 4)];
        for (std::int64_t x = 0; x < width; ++x) {
            const float* pixel = &sum[static_cast<std::size_t>(x * 4)];
            const float alpha = pixel[3];
            out[x * 4 + 3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
            for (int c = 0; c < 3; ++c) {
                const float straight = alpha > 0 ? pixel[c] * 255.0f / alpha : 0.0f;
                out[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(straight), 0L, 255L));
            }
        }
    }
    return result;
}

} // namespace quix::QuixImage
