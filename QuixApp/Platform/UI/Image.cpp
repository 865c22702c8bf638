#include "Platform/UI/Image.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace quix::app {

Image::Image(const QImage& image, double scale)
    : image_(image.isNull() ? nullptr : std::make_shared<const QImage>(image))
    , scale_(scale > 0 ? scale : 1)
{
}

Size Image::size() const
{
    if (!image_)
        return {};
    return { image_->width() / scale_, image_->height() / scale_ };
}

int Image::pixelsWide() const
{
    return image_ ? image_->width() : 0;
}

int Image::pixelsHigh() const
{
    return image_ ? image_->height() : 0;
}

Pixel Image::pixelAt(int x, int y) const
{
    if (!image_ || x < 0 || y < 0 || x >= image_->width() || y >= image_->height())
        return {};
    const QRgb premultiplied = image_->pixel(x, y);
    const QRgb straight = qUnpremultiply(premultiplied);
    return { static_cast<std::uint8_t>(qRed(straight)), static_cast<std::uint8_t>(qGreen(straight)),
        static_cast<std::uint8_t>(qBlue(straight)), static_cast<std::uint8_t>(qAlpha(straight)) };
}

Pixel Image::pixelAtPoint(Point point, Orientation orientation) const
{
    const double y = orientation == Orientation::Flipped ? point.y : size().height - point.y;
    return pixelAt(static_cast<int>(std::floor(point.x * scale_)), static_cast<int>(std::floor(y * scale_)));
}

const QImage& Image::qImage() const
{
    static const QImage none;
    return image_ ? *image_ : none;
}

Pixel pixelFromComponents(const ColorComponents& components)
{
    auto byte = [](double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    return { byte(components.red), byte(components.green), byte(components.blue), byte(components.alpha) };
}

} // namespace quix::app
