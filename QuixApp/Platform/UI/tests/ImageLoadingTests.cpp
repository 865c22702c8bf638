#include "Platform/UI/Image.h"

#include "Platform/UI/tests/PrintValues.h"
#include "QuixTestSupport/TempDir.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quix::app {
namespace {

// A 4 × 2 picture: the top row red, green, blue, half-transparent white;
// the bottom row black.
QImage samplePicture()
{
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(Qt::black);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 255, 0, 255));
    image.setPixel(2, 0, qRgba(0, 0, 255, 255));
    image.setPixel(3, 0, qRgba(255, 255, 255, 128));
    return image;
}

std::vector<std::byte> encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    std::vector<std::byte> data(static_cast<std::size_t>(bytes.size()));
    std::memcpy(data.data(), bytes.constData(), data.size());
    return data;
}

TEST(ImageLoading, DecodesLosslessFormatsFromDataExactly)
{
    struct Case {
        const char* format;
        bool alpha;
        int quality;
    };
    // WebP at quality 100 is its lossless mode.
    const Case cases[] = { { "png", true, -1 }, { "webp", true, 100 }, { "tiff", true, -1 }, { "bmp", false, -1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::optional<Image> image = Image::fromData(encoded(samplePicture(), c.format, c.quality), 2);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelsWide(), 4);
        EXPECT_EQ(image->pixelsHigh(), 2);
        EXPECT_EQ(image->size(), Size(2, 1));
        EXPECT_EQ(image->pixelAt(0, 0), (Pixel { 255, 0, 0, 255 }));
        EXPECT_EQ(image->pixelAt(1, 0), (Pixel { 0, 255, 0, 255 }));
        EXPECT_EQ(image->pixelAt(2, 0), (Pixel { 0, 0, 255, 255 }));
        EXPECT_EQ(image->pixelAt(0, 1), (Pixel { 0, 0, 0, 255 }));
        if (c.alpha) {
            EXPECT_EQ(image->pixelAt(3, 0).alpha, 128);
        }
    }
}

TEST(ImageLoading, DecodesJpegFromDataClosely)
{
    QImage flat(8, 8, QImage::Format_RGB32);
    flat.fill(qRgb(200, 40, 20));
    const std::optional<Image> image = Image::fromData(encoded(flat, "jpeg", 95));
    ASSERT_TRUE(image);
    const Pixel p = image->pixelAt(4, 4);
    EXPECT_NEAR(p.red, 200, 3);
    EXPECT_NEAR(p.green, 40, 3);
    EXPECT_NEAR(p.blue, 20, 3);
    EXPECT_EQ(p.alpha, 255);
}

TEST(ImageLoading, RefusesDataThatIsNoWholeImage)
{
    std::vector<std::byte> png = encoded(samplePicture(), "png");
    const std::string text = "not an image at all";
    struct Case {
        const char* name;
        std::vector<std::byte> data;
    };
    const Case cases[] = {
        { "empty", {} },
        { "text", { reinterpret_cast<const std::byte*>(text.data()), reinterpret_cast<const std::byte*>(text.data()) + text.size() } },
        { "a PNG cut after its header", { png.begin(), png.begin() + 40 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Image::fromData(c.data));
    }
}

TEST(ImageLoading, ReadsFilesAndRefusesMissingOnes)
{
    const test::TempDir dir;
    const std::vector<std::byte> png = encoded(samplePicture(), "png");
    const auto path = dir.write("picture.png", std::string(reinterpret_cast<const char*>(png.data()), png.size()));
    const std::optional<Image> image = Image::fromFile(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), Size(4, 2));
    EXPECT_EQ(image->pixelAt(2, 0), (Pixel { 0, 0, 255, 255 }));

    // The content decides, not the name.
    const auto misnamed = dir.write("picture.jpg", std::string(reinterpret_cast<const char*>(png.data()), png.size()));
    EXPECT_TRUE(Image::fromFile(misnamed));

    EXPECT_FALSE(Image::fromFile(dir.path() / "missing.png"));
    EXPECT_FALSE(Image::fromFile(dir.path()));
    EXPECT_FALSE(Image::fromFile(std::string("picture.png\0.txt", 16)));
}

} // namespace
} // namespace quix::app
