#include "Session/ImageAttachments.h"

#include "Values/AgentError.h"
#include "Values/Base64.h"
#include "Values/Digest.h"
#include "Values/FileReading.h"
#include "Values/ParameterChecks.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix {

namespace {

// Only the four formats every model accepts; the file tools know more.
std::optional<std::string_view> signatureType(std::string_view bytes)
{
    if (bytes.starts_with("\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))
        return "image/gif";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

} // namespace

std::vector<JSON> validateImageAttachments(const JSON::Array& attachments)
{
    if (attachments.size() > ImageAttachments::maximumCount)
        throw AgentError("attachment_limit", "At most four images");
    std::vector<JSON> parts;
    std::int64_t total = 0;
    for (const JSON& attachment : attachments) {
        const std::int64_t bytes = boundedIntegerParameter(JSON::member(attachment, "bytes"), 0, ImageAttachments::maximumBytes);
        total += bytes;
        if (bytes < 1 || total > ImageAttachments::maximumTotalBytes)
            throw AgentError("attachment_limit", "Images exceed the submission limit");
        const std::string path = boundedStringParameter(JSON::member(attachment, "path"), "image path", 4'096);
        refuseNULBytes(path, "image path");
        const std::string data = readRegularFile(resolvedFileURL(path), ImageAttachments::maximumBytes);
        const std::string* digest = JSON::member(attachment, "sha256").stringIfAny();
        if (static_cast<std::int64_t>(data.size()) != bytes || !digest || *digest != sha256Hex(data))
            throw AgentError("attachment_changed", "Selected image changed; select it again");
        const std::optional<std::string_view> type = signatureType(data);
        if (!type)
            throw AgentError("invalid_attachment", "Unsupported image signature");
        const std::string* mimeType = JSON::member(attachment, "mimeType").stringIfAny();
        if (!mimeType || *mimeType != *type)
            throw AgentError("invalid_attachment", "MIME type and image signature differ");
        // FIXME: scale oversized images and keep only the first frame of an
        // animation once the image converter exists; until then the checked
        // file is sent as it is.
        parts.push_back(JSON::makeObject({
            { "type", JSON("image") },
            { "mimeType", JSON(*mimeType) },
            { "data", JSON(base64Encoded(data)) },
        }));
    }
    return parts;
}

} // namespace quix
