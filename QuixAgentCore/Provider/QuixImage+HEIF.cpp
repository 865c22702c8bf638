#include "Provider/QuixImage+Decoders.h"

#include <libheif/heif.h>

#include <climits>
#include <cstring>
#include <memory>

// HEIC (and AVIF, which shares the container) is read by libheif, which
// applies the container's rotation, mirroring and cropping itself while it
// decodes. The primary image is the one shown.

namespace quix::QuixImage::Decoders {

namespace {

struct HEIFDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(const heif_image* image) const { heif_image_release(image); }
};

using HEIFContext = std::unique_ptr<heif_context, HEIFDeleter>;
using HEIFHandle = std::unique_ptr<const heif_image_handle, HEIFDeleter>;
using HEIFImage = std::unique_ptr<const heif_image, HEIFDeleter>;

struct PrimaryImage {
    // The handle refers into the context and the context into the data.
    HEIFContext context;
    HEIFHandle handle;
};

std::optional<PrimaryImage> primaryImage(std::string_view data)
{
    HEIFContext context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    if (heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok || !handle)
        return std::nullopt;
    return PrimaryImage { std::move(context), HEIFHandle(handle) };
}

} // namespace

std::optional<PixelSize> heifSize(std::string_view data)
{
    const std::optional<PrimaryImage> primary = primaryImage(data);
    if (!primary)
        return std::nullopt;
    const int width = heif_image_handle_get_width(primary->handle.get());
    const int height = heif_image_handle_get_height(primary->handle.get());
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return PixelSize { width, height };
}

std::optional<Bitmap> decodeHEIF(std::string_view data)
{
    const std::optional<PrimaryImage> primary = primaryImage(data);
    if (!primary)
        return std::nullopt;
    if (!fitsBudget(heif_image_handle_get_width(primary->handle.get()), heif_image_handle_get_height(primary->handle.get())))
        return std::nullopt;
    heif_image* decoded = nullptr;
    if (heif_decode_image(primary->handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
            != heif_error_Ok
        || !decoded)
        return std::nullopt;
    const HEIFImage image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0 || stride < width * 4)
        return std::nullopt;
    std::optional<Bitmap> bitmap = blankBitmap(width, height);
    if (!bitmap)
        return std::nullopt;
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    for (int row = 0; row < height; ++row)
        std::memcpy(bitmap->rgba.data() + static_cast<std::size_t>(row) * rowBytes,
            plane + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride), rowBytes);
    if (heif_image_handle_is_premultiplied_alpha(primary->handle.get()))
        unpremultiply(*bitmap);
    return bitmap;
}

} // namespace quix::QuixImage::Decoders
