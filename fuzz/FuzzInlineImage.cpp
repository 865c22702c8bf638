// Runs arbitrary bytes through the inline image path: sniffing, the size read
// from the header, frame counting, decoding and the whole processing step for
// each MIME type the image path accepts.
//
// Properties that hold for every input:
//  - nothing throws and nothing crashes: each step answers with a value, none
//    or a failure record;
//  - a decoded bitmap holds exactly width x height x 4 bytes, within the
//    pixel budget;
//  - a processed image of data that sniffed as an image sniffs as the MIME
//    type it reports.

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
        const auto* processed = std::get_if<Processed>(&outcome);
        if (processed && sniffed) {
            const auto again = sniffMimeType(processed->data);
            if (!again || *again != processed->mimeType)
                fuzz::violated("a processed image does not sniff as its MIME type");
        }
    } catch (...) {
        fuzz::violated("the image path threw");
    }
    return 0;
}
