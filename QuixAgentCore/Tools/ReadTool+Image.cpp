#include "Tools/ReadTool+Image.h"

#include "Provider/QuixImage.h"
#include "Tools/BlockingWorkExecutor.h"
#include "Tools/ReadTool.h"
#include "Tools/ToolTextResult.h"
#include "Values/AgentError.h"

#include <cerrno>
#include <unistd.h>
#include <variant>

namespace quix {

std::string ReadTool::readAt(int fd, std::int64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

std::optional<std::string> ReadTool::platformImageType(const std::string& firstBytes)
{
    if (auto type = QuixImage::unsupportedTypeName(firstBytes))
        return type;
    // The signature check leaves out variants of the accepted formats (an
    // animated PNG, a JPEG-LS stream); the decoders still know their kind.
    if (firstBytes.starts_with("\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (firstBytes.starts_with("\xFF\xD8\xFF"))
        return "image/jpeg";
    return std::nullopt;
}

JSON ReadTool::readImage(const BlockingWorkCancellation& cancellation, int fd, std::int64_t size,
    const std::string& path, const std::string& mimeType, ImageSignature signature)
{
    const AgentError tooLarge("file_too_large", "File exceeds the supported size limit");
    if (size > maximumImageBytes)
        throw tooLarge;
    const std::string bytes = readAt(fd, 0, static_cast<std::size_t>(maximumImageBytes + 1));
    if (static_cast<std::int64_t>(bytes.size()) > maximumImageBytes)
        throw tooLarge;
    cancellation.check();
    if (signature == ImageSignature::Unknown && !QuixImage::pixelSize(bytes))
        throw AgentError("binary_file", "read accepts UTF-8 text and images (jpg, png, gif, webp, bmp); other binary contents are not decoded");

    const JSON stats = JSON::makeObject({ { "path", JSON(path) } });
    auto outcome = QuixImage::process(bytes, mimeType);
    if (const auto* failure = std::get_if<QuixImage::Failure>(&outcome)) {
        JSON result = toolTextResult("Read image file [" + mimeType + "]\n" + failure->message, false);
        JSON::setMember(result, "stats", stats);
        return result;
    }
    auto& processed = std::get<QuixImage::Processed>(outcome);
    std::string text = "Read image file [" + processed.mimeType + "]";
    for (const auto& hint : processed.hints)
        text += "\n" + hint;
    JSON::Array content;
    content.push_back(JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(std::move(text)) } }));
    content.push_back(JSON::makeObject({ { "type", JSON("image") }, { "data", JSON(std::move(processed.data)) }, { "mimeType", JSON(processed.mimeType) } }));
    return JSON::makeObject({ { "content", JSON(std::move(content)) }, { "isError", JSON(false) }, { "stats", stats } });
}

} // namespace quix
