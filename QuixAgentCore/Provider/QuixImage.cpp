#include "Provider/QuixImage.h"

#include "Provider/QuixImage+Decoders.h"
#include "Values/Base64.h"
#include "Values/ImageFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quix::QuixImage {

namespace {

using namespace ImageBytes;

const char* const conversionFailure = "[Image omitted: could not be converted to a supported inline image format.]";
const char* const resizeFailure = "[Image omitted: could not be resized below the inline image size limit.]";

std::int64_t base64Length(std::size_t bytes)
{
    return static_cast<std::int64_t>((bytes + 2) / 3 * 4);
}

bool base64Fits(std::size_t bytes)
{
    return base64Length(bytes) < maxBase64Length;
}

// The first non-empty part between semicolons (the whole text when there is
// none), without surrounding spaces and tabs, in lower case.
std::string normalizedType(std::string_view mimeType)
{
    std::string_view chosen = mimeType;
    std::size_t start = 0;
    while (start <= mimeType.size()) {
        const std::size_t end = std::min(mimeType.find(';', start), mimeType.size());
        const std::string_view part = mimeType.substr(start, end - start);
        if (!part.empty()) {
            chosen = part;
            break;
        }
        start = end + 1;
    }
    const std::size_t first = chosen.find_first_not_of(" \t");
    const std::size_t last = chosen.find_last_not_of(" \t");
    chosen = first == std::string_view::npos ? std::string_view() : chosen.substr(first, last - first + 1);
    std::string lowered(chosen);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

std::int64_t roundedHalfAway(double value)
{
    return std::max<std::int64_t>(1, std::llround(value));
}

PixelSize firstTarget(PixelSize original)
{
    const auto [w0, h0] = original;
    if (w0 > maxSide) {
        std::int64_t height = roundedHalfAway(static_cast<double>(h0) * maxSide / static_cast<double>(w0));
        std::int64_t width = maxSide;
        if (height > maxSide) {
            width = roundedHalfAway(static_cast<double>(maxSide) * maxSide / static_cast<double>(height));
            height = maxSide;
        }
        return { width, height };
    }
    if (h0 > maxSide)
        return { roundedHalfAway(static_cast<double>(w0) * maxSide / static_cast<double>(h0)), maxSide };
    return { std::max<std::int64_t>(w0, 1), std::max<std::int64_t>(h0, 1) };
}

std::string formattedFactor(double factor)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", factor);
    return text;
}

} // namespace

std::optional<std::string> sniffMimeType(std::string_view data)
{
    const std::optional<std::string_view> type = imageMediaType(data);
    if (!type)
        return std::nullopt;
    return std::string(*type);
}

std::optional<std::string> unsupportedTypeName(std::string_view data)
{
    if (hasASCII(data, 0, std::string_view("II*\0", 4)) || hasASCII(data, 0, std::string_view("MM\0*", 4)))
        return "image/tiff";
    if (hasASCII(data, 4, "ftyp")) {
        const std::string_view brand = data.substr(8, 4);
        if (brand == "avif" || brand == "avis")
            return "image/avif";
        if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis")
            return "image/heic";
        if (brand == "mif1" || brand == "msf1" || brand == "hevc" || brand == "hevx")
            return "image/heif";
    }
    if (hasASCII(data, 0, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)))
        return "image/jp2";
    if (hasASCII(data, 0, "8BPS"))
        return "image/vnd.adobe.photoshop";
    if (hasASCII(data, 0, "icns"))
        return "image/icns";
    if (hasASCII(data, 0, std::string_view("\0\0\1\0", 4)) && littleEndian16(data, 4) > 0)
        return "image/vnd.microsoft.icon";
    return std::nullopt;
}

std::optional<std::string> convertToPNG(std::string_view data)
{
    const std::optional<Bitmap> image = decodeFirstFrame(data);
    if (!image)
        return std::nullopt;
    return encode(*image, EncodedType::png, std::nullopt);
}

namespace {

// The image drawn at the first target within the side limit and encoded,
// PNG first and then JPEG at falling qualities, until a candidate's base64
// text fits; each round shrinks the target by a quarter. The decoded image
// covers the first target, so it serves every later (smaller) one.
std::optional<Resized> fittedCandidate(const Bitmap& decoded, PixelSize originalSize)
{
    PixelSize target = firstTarget(originalSize);
    for (;;) {
        std::optional<Bitmap> redrawn;
        if (target.width != decoded.width || target.height != decoded.height)
            redrawn = drawn(decoded, target.width, target.height);
        const Bitmap& image = redrawn ? *redrawn : decoded;

        auto fitting = [&](EncodedType type, std::optional<int> quality) -> std::optional<Resized> {
            const std::optional<std::string> bytes = encode(image, type, quality);
            if (!bytes || !base64Fits(bytes->size()))
                return std::nullopt;
            return Resized { base64Encoded(*bytes), type == EncodedType::png ? "image/png" : "image/jpeg",
                originalSize.width, originalSize.height, target.width, target.height, true };
        };
        if (std::optional<Resized> result = fitting(EncodedType::png, std::nullopt))
            return result;
        for (int quality : jpegQualities) {
            if (std::optional<Resized> result = fitting(EncodedType::jpeg, quality))
                return result;
        }

        const PixelSize smaller { std::max<std::int64_t>(1, target.width * 3 / 4),
            std::max<std::int64_t>(1, target.height * 3 / 4) };
        if (smaller == target)
            return std::nullopt;
        target = smaller;
    }
}

// What resize makes of the PNG of a converted image, from the bitmap that
// PNG would hold: a PNG decodes to exactly the pixels it was encoded from, so
// the full-size PNG is only made when it may be sent as it is (both sides
// within the limit), and a large picture is never encoded at full size only
// to be decoded again. The Failure when the PNG cannot be made.
std::variant<std::optional<Resized>, Failure> resizedConversion(const Bitmap& image)
{
    const PixelSize size { image.width, image.height };
    if (size.width <= maxSide && size.height <= maxSide) {
        const std::optional<std::string> png = encode(image, EncodedType::png, std::nullopt);
        if (!png)
            return Failure { conversionFailure };
        if (base64Fits(png->size()))
            return Resized { base64Encoded(*png), "image/png", size.width, size.height, size.width, size.height, false };
    }
    return fittedCandidate(image, size);
}

} // namespace

std::optional<Resized> resize(std::string_view data, std::string_view mimeType)
{
    const std::optional<PixelSize> original = pixelSize(data);
    if (original && original->width <= maxSide && original->height <= maxSide && base64Fits(data.size()))
        return Resized { base64Encoded(data), std::string(mimeType), original->width, original->height, original->width,
            original->height, false };

    // Decoding needs the size from the header, so data without one has no
    // image to draw.
    if (!original)
        return std::nullopt;
    const std::optional<Bitmap> decoded = Decoders::decodeCovering(data, firstTarget(*original));
    if (!decoded)
        return std::nullopt;
    return fittedCandidate(*decoded, *original);
}

std::variant<Processed, Failure> process(std::string_view data, std::string_view mimeType)
{
    const std::string sourceType = normalizedType(mimeType);
    std::string type = sourceType;
    bool converted = false;
    bool animated = false;

    if (sourceType == "image/png" || sourceType == "image/gif" || sourceType == "image/webp") {
        converted = animated = frameCount(data) >= 2;
    } else if (sourceType == "image/jpeg" || sourceType == "image/jpg") {
        type = "image/jpeg";
    } else {
        converted = true;
    }

    // A converted image continues as the PNG of its first frame.
    std::optional<Resized> resized;
    if (converted) {
        const std::optional<Bitmap> image = decodeFirstFrame(data);
        if (!image)
            return Failure { conversionFailure };
        std::variant<std::optional<Resized>, Failure> outcome = resizedConversion(*image);
        if (Failure* failure = std::get_if<Failure>(&outcome))
            return std::move(*failure);
        resized = std::move(std::get<std::optional<Resized>>(outcome));
    } else {
        resized = resize(data, type);
    }
    if (!resized)
        return Failure { resizeFailure };

    std::vector<std::string> hints;
    if (converted && animated) {
        hints.push_back("[Image converted from animated " + sourceType + " to " + resized->mimeType
            + "; only its first frame is shown.]");
    } else if (converted && sourceType != resized->mimeType) {
        hints.push_back("[Image converted from " + sourceType + " to " + resized->mimeType + ".]");
    }
    if (resized->resized) {
        const double factor = static_cast<double>(resized->originalWidth) / static_cast<double>(resized->width);
        hints.push_back("[Image: original " + std::to_string(resized->originalWidth) + "x"
            + std::to_string(resized->originalHeight) + ", displayed at " + std::to_string(resized->width) + "x"
            + std::to_string(resized->height) + ". Multiply coordinates by " + formattedFactor(factor)
            + " to map to original image.]");
    }
    return Processed { resized->data, resized->mimeType, std::move(hints) };
}

std::vector<JSON> prepareImageParts(const std::vector<JSON>& parts)
{
    std::vector<JSON> prepared;
    prepared.reserve(parts.size());
    for (const JSON& part : parts) {
        const std::string* kind = JSON::member(part, "type").stringIfAny();
        const std::string* data = JSON::member(part, "data").stringIfAny();
        const std::string* mimeType = JSON::member(part, "mimeType").stringIfAny();
        const std::optional<std::string> bytes = kind && *kind == "image" && data && mimeType
            ? base64Decoded(*data)
            : std::nullopt;
        if (!bytes) {
            prepared.push_back(part);
            continue;
        }
        const std::variant<Processed, Failure> outcome = process(*bytes, *mimeType);
        const Processed* processed = std::get_if<Processed>(&outcome);
        if (!processed || (processed->data == *data && processed->mimeType == *mimeType && processed->hints.empty())) {
            prepared.push_back(part);
            continue;
        }
        prepared.push_back(JSON::makeObject({
            { "type", JSON("image") },
            { "data", JSON(processed->data) },
            { "mimeType", JSON(processed->mimeType) },
        }));
        if (!processed->hints.empty()) {
            std::string text;
            for (const std::string& hint : processed->hints) {
                if (!text.empty())
                    text.push_back('\n');
                text += hint;
            }
            prepared.push_back(JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(std::move(text)) } }));
        }
    }
    return prepared;
}

} // namespace quix::QuixImage
