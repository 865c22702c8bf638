#pragma once

// Images sent to a model inline, as base64 text inside a content part.
//
// The gateway and the models accept only a few formats and a bounded size, so
// every image the user attaches, a tool reads from a file or a tool returns
// goes through process() first: its type is normalised, animated and
// unsupported formats are converted to a still PNG, and an image that is too
// large (a side over 2000 pixels, or base64 text of 4.5 MiB or more) is drawn
// smaller and re-encoded, PNG first and then JPEG at falling qualities, until
// its base64 text fits. The model also receives short bracketed hints that
// say what happened and how to map coordinates back to the original.
//
// Decoding reads PNG (libpng), JPEG (TurboJPEG), GIF (giflib) and WebP
// (libwebp), the formats sent as they are, and converts BMP and TGA
// (stb_image), TIFF (libtiff) and HEIC and AVIF (libheif) to PNG. Images
// arrive from users, files and tools, so the size in the header is checked
// against a pixel budget before any pixel is decoded: a header announcing
// more than maxDecodedPixels pixels is refused like data that is not an
// image. Formats without a maintained decoder (PICT, …) are answered by
// process() with its conversion failure.
//
// A JPEG that is resized decodes at the smallest scale that still covers its
// target, and orientation is applied within the decoded bitmap, so the
// memory an image takes stays near the size it is drawn at.
//
// Everything here is a pure function of its input and may run on any thread.
// Decoding and encoding take real time on large images: callers on an actor
// run them on the worker pool.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quix::QuixImage {

inline constexpr std::int64_t maxSide = 2000;
// Base64 text must be shorter than this (4.5 MiB).
inline constexpr std::int64_t maxBase64Length = 4'718'592;
inline constexpr int jpegQualities[] = { 80, 85, 70, 55, 40 };
inline constexpr std::int64_t maxDecodedPixels = 50'000'000;

struct Resized {
    // Base64 of the image bytes.
    std::string data;
    std::string mimeType;
    std::int64_t originalWidth { 0 };
    std::int64_t originalHeight { 0 };
    std::int64_t width { 0 };
    std::int64_t height { 0 };
    // True when the bytes were re-encoded.
    bool resized { false };

    friend bool operator==(const Resized&, const Resized&) = default;
};

struct Processed {
    std::string data;
    std::string mimeType;
    std::vector<std::string> hints;

    friend bool operator==(const Processed&, const Processed&) = default;
};

struct Failure {
    std::string message;

    friend bool operator==(const Failure&, const Failure&) = default;
};

struct PixelSize {
    std::int64_t width { 0 };
    std::int64_t height { 0 };

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A decoded image: 8-bit RGBA rows, top to bottom, alpha not premultiplied.
struct Bitmap {
    std::int64_t width { 0 };
    std::int64_t height { 0 };
    std::vector<std::uint8_t> rgba;
};

enum class EncodedType { png, jpeg };

// The MIME type from the first bytes: "image/jpeg", "image/png", "image/gif",
// "image/webp" or "image/bmp"; none for anything else, an animated PNG and a
// JPEG-LS stream included. Reads at most 4100 bytes.
[[nodiscard]] std::optional<std::string> sniffMimeType(std::string_view data);

// For image data of a type the host cannot send as it is (TIFF, HEIC, HEIF,
// AVIF, JPEG 2000, Photoshop, icons), recognised by its first bytes: that
// type's MIME type. None for the seven formats the host handles by name
// (JPEG, PNG, GIF, WebP, BMP, TGA, PICT) and for data it does not recognise.
[[nodiscard]] std::optional<std::string> unsupportedTypeName(std::string_view data);

// The width and height of the first image, upright: swapped when a JPEG's
// or TIFF's orientation turns it by a quarter. None when the header cannot
// be read or a side is not positive.
[[nodiscard]] std::optional<PixelSize> pixelSize(std::string_view data);

// The number of frames: above 1 for an animated GIF, PNG or WebP; 1 for a
// still image and for the formats only converted (their first image is the
// one shown); 0 for data that is not an image the host decodes.
[[nodiscard]] std::int64_t frameCount(std::string_view data);

// The first frame at full size, orientation applied. None when the data is
// not a decodable image, lacks its pixel size, or announces more than
// maxDecodedPixels pixels.
[[nodiscard]] std::optional<Bitmap> decodeFirstFrame(std::string_view data);

// The bitmap encoded as PNG (no quality) or JPEG at the given quality
// percent. None when encoding fails.
[[nodiscard]] std::optional<std::string> encode(const Bitmap& image, EncodedType type, std::optional<int> quality);

// The bitmap drawn at another size with area averaging over premultiplied
// colour, so transparent pixels do not darken their neighbours.
[[nodiscard]] Bitmap drawn(const Bitmap& image, std::int64_t width, std::int64_t height);

// decodeFirstFrame, then encode as PNG.
[[nodiscard]] std::optional<std::string> convertToPNG(std::string_view data);

// The data unchanged when both sides are at most maxSide and its base64 text
// fits; otherwise the first frame drawn within maxSide and re-encoded (PNG,
// then JPEG at each of jpegQualities) until its base64 text fits, shrinking by
// a quarter each round. None when the data cannot be decoded or nothing fits
// even at one pixel.
[[nodiscard]] std::optional<Resized> resize(std::string_view data, std::string_view mimeType);

// The image ready to send, with its hints, or the Failure "[Image omitted:
// could not be converted to a supported inline image format.]" or "[Image
// omitted: could not be resized below the inline image size limit.]".
[[nodiscard]] std::variant<Processed, Failure> process(std::string_view data, std::string_view mimeType);

// Content parts with every image part ({"type": "image", "data": base64,
// "mimeType"}) prepared by process(): replaced by the processed image and a
// text part holding its hints, or kept when processing fails or changes
// nothing. Other parts are kept as they are.
[[nodiscard]] std::vector<JSON> prepareImageParts(const std::vector<JSON>& parts);

} // namespace quix::QuixImage
