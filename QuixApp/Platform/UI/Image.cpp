#include "Platform/UI/Image.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace quix::app {

Image::Image(const QImage& image, double scale)
    : image_(image.isNull() ? nullptr : std::make_shared<const QImage>(image))
    , scale_(scale > 0 ? scale : 1)
{
}

namespace {

std::optional<Image> decode(QImageReader& reader, double scale)
{
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return Image(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), scale);
}

} // namespace

std::optional<Image> Image::fromFile(const std::filesystem::path& path, double scale)
{
    // Qt would read a name cut at a NUL as another file.
    const std::string name = path.string();
    if (name.find('\0') != std::string::npos)
        return std::nullopt;
    QImageReader reader(QString::fromStdString(name));
    return decode(reader, scale);
}

std::optional<Image> Image::fromData(std::span<const std::byte> data, double scale)
{
    if (data.empty())
        return std::nullopt;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
        static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decode(reader, scale);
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
