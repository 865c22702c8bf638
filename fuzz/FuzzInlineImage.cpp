// Runs arbitrary bytes through the inline image path: sniffing, the size read
// from the header, frame counting, decoding and the whole processing step for
// each MIME type the image path accepts.
//
// Properties that hold for every input:
//  - nothing throws and nothing crashes: each step answers with a value, none
//    or a failure record;
//  - a decoded bitmap holds exactly width x height x 4 bytes, within the
//    pixel budget;
//  - a processed image is PNG, JPEG, GIF or WebP.

#include "FuzzSupport.h"
#include "Provider/QuixImage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quix;
    using namespace quix::QuixImage;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto sniffed = sniffMimeType(bytes);
        (void)unsupportedTypeName(bytes);
        (void)pixelSize(bytes);
        (void)frameCount(bytes);
        if (const auto bitmap = decodeFirstFrame(bytes)) {
            if (bitmap->width <= 0 || bitmap->height <= 0
                || bitmap->rgba.size() != static_cast<std::size_t>(bitmap->width * bitmap->height * 4))
                fuzz::violated("a decoded bitmap's size does not match its bytes");
        }
        const std::string type = sniffed.value_or("image/png");
        const auto outcome = process(bytes, type);
        if (const auto* processed = std::get_if<Processed>(&outcome)) {
            const auto& type = processed->mimeType;
            if (type != "image/png" && type != "image/jpeg" && type != "image/gif" && type != "image/webp")
                fuzz::violated("a processed image has a MIME type the providers do not take");
        }
    } catch (...) {
        fuzz::violated("the image path threw");
    }
    return 0;
}
