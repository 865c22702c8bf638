#include "Provider/QuixImage+Decoders.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <memory>

// TIFF is read by libtiff from memory through client callbacks. libtiff
// reports problems through handlers that print by default; each file is
// opened with handlers of its own that stay silent, so nothing reaches the
// host's standard error (which may carry the protocol) and no process-wide
// setting is touched.
//
// The RGBA reader is asked for the rows as they are stored, and the
// orientation is applied afterwards the same way as a JPEG's: libtiff's own
// handling flips but never turns a quarter.

namespace quix::QuixImage::Decoders {

namespace {

struct MemorySource {
    std::string_view data;
    std::uint64_t position { 0 };
};

tmsize_t readSource(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* source = static_cast<MemorySource*>(handle);
    if (count <= 0 || source->position >= source->data.size())
        return 0;
    const std::uint64_t taken = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), source->data.size() - source->position);
    std::memcpy(buffer, source->data.data() + source->position, static_cast<std::size_t>(taken));
    source->position += taken;
    return static_cast<tmsize_t>(taken);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t seekSource(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<MemorySource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->position;
    else if (whence == SEEK_END)
        base = source->data.size();
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    if (offset > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    source->position = base + offset;
    return source->position;
}

int closeSource(thandle_t)
{
    return 0;
}

toff_t sourceSize(thandle_t handle)
{
    return static_cast<MemorySource*>(handle)->data.size();
}

int noMapping(thandle_t, void**, toff_t*)
{
    return 0;
}

void noUnmapping(thandle_t, void*, toff_t)
{
}

int silence(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TIFFCloser {
    void operator()(TIFF* file) const { TIFFClose(file); }
};
using TIFFFile = std::unique_ptr<TIFF, TIFFCloser>;

// The first directory of the data, read; none when it is not a TIFF.
TIFFFile openTIFF(MemorySource& source)
{
    const std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), silence, nullptr);
    // "m": read through the callbacks, never through a mapping.
    return TIFFFile(TIFFClientOpenExt("image", "rm", &source, readSource, refuseWrite, seekSource, closeSource,
        sourceSize, noMapping, noUnmapping, options.get()));
}

std::optional<StoredSize> storedSize(TIFF* file)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(file, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(file, TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    TIFFGetFieldDefaulted(file, TIFFTAG_ORIENTATION, &orientation);
    if (width == 0 || height == 0)
        return std::nullopt;
    return StoredSize { PixelSize { width, height }, orientation >= 1 && orientation <= 8 ? orientation : 1 };
}

// The orientation under which libtiff's RGBA reader leaves the rows as they
// are stored: it treats the four turned orientations like the four plain ones
// that share their first row.
int storedOrderRequest(int orientation)
{
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP: return ORIENTATION_TOPRIGHT;
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT: return ORIENTATION_BOTRIGHT;
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT: return ORIENTATION_BOTLEFT;
    default: return ORIENTATION_TOPLEFT;
    }
}

} // namespace

std::optional<StoredSize> tiffSize(std::string_view data)
{
    MemorySource source { data };
    const TIFFFile file = openTIFF(source);
    if (!file)
        return std::nullopt;
    return storedSize(file.get());
}

std::optional<Bitmap> decodeTIFF(std::string_view data)
{
    MemorySource source { data };
    const TIFFFile file = openTIFF(source);
    if (!file)
        return std::nullopt;
    const std::optional<StoredSize> stored = storedSize(file.get());
    if (!stored || !fitsBudget(stored->size.width, stored->size.height))
        return std::nullopt;
    std::optional<Bitmap> bitmap = blankBitmap(stored->size.width, stored->size.height);
    if (!bitmap)
        return std::nullopt;
    // The raster is one 32-bit word a pixel, red in the low byte: on this
    // little-endian host that is the RGBA byte order of a bitmap.
    static_assert(std::endian::native == std::endian::little);
    if (!TIFFReadRGBAImageOriented(file.get(), static_cast<std::uint32_t>(stored->size.width),
            static_cast<std::uint32_t>(stored->size.height), reinterpret_cast<std::uint32_t*>(bitmap->rgba.data()),
            storedOrderRequest(stored->orientation), 0))
        return std::nullopt;
    // The reader premultiplies colour by alpha, whichever way the file stores it.
    unpremultiply(*bitmap);
    if (!orientInPlace(*bitmap, stored->orientation))
        return std::nullopt;
    return bitmap;
}

} // namespace quix::QuixImage::Decoders
