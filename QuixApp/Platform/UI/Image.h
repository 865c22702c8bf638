#pragma once

// A bitmap image at a backing scale: its size in points, and pixels (size ×
// scale) stored top row first as 8-bit premultiplied ARGB. Images are values
// that share their pixels: copies are cheap and an image never changes once
// made.

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

class QImage;

namespace quix::app {

// One pixel's straight (not premultiplied) 8-bit components.
struct Pixel {
    std::uint8_t red { 0 };
    std::uint8_t green { 0 };
    std::uint8_t blue { 0 };
    std::uint8_t alpha { 0 };

    friend bool operator==(const Pixel&, const Pixel&) = default;
};

class Image {
public:
    // The empty image: no pixels, size zero.
    Image() = default;

    // Takes a Qt image whose pixels stand for points at `scale`. For the
    // platform layer's renderers and loaders.
    Image(const QImage& image, double scale);

    // Decodes an image file or image data in any format the image readers
    // know (PNG, JPEG, GIF, WebP, TIFF, BMP, TGA, ICO…), turned upright as
    // its orientation tag says; an animation gives its first frame. Its
    // pixels stand for points at `scale`. Nothing when the file cannot be
    // read or the data is not a whole image of a known format, or when the
    // image would take more than the readers' allocation limit (256 MiB).
    [[nodiscard]] static std::optional<Image> fromFile(const std::filesystem::path& path, double scale = 1);
    [[nodiscard]] static std::optional<Image> fromData(std::span<const std::byte> data, double scale = 1);

    [[nodiscard]] bool isEmpty() const { return !image_; }
    // In points: pixels ÷ scale.
    [[nodiscard]] Size size() const;
    [[nodiscard]] double scale() const { return scale_; }
    [[nodiscard]] int pixelsWide() const;
    [[nodiscard]] int pixelsHigh() const;

    // The pixel in column x, row y from the top; transparent black outside
    // the image.
    [[nodiscard]] Pixel pixelAt(int x, int y) const;
    // The pixel under a point given in points in a y-up (Unflipped) or
    // y-down (Flipped) space over the image.
    enum class Orientation { Unflipped, Flipped };
    [[nodiscard]] Pixel pixelAtPoint(Point point, Orientation orientation) const;

    // The Qt image, for the platform layer; the empty image's is null.
    [[nodiscard]] const QImage& qImage() const;

private:
    std::shared_ptr<const QImage> image_;
    double scale_ { 1 };
};

// A pixel from colour components, rounded as a bitmap stores them.
[[nodiscard]] Pixel pixelFromComponents(const ColorComponents& components);

} // namespace quix::app
