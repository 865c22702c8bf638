#pragma once

// The image half of the read tool (ReadTool.h): an image file becomes an
// inline image part, converted and scaled the way every image for the model
// is.

#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quix {

class BlockingWorkCancellation;

namespace ReadTool {

// Whether the image type came from the file's signature, or only from the
// image decoder recognising the data.
enum class ImageSignature { Known, Unknown };

// Up to `count` bytes of the file at `offset`; fewer only at its end.
[[nodiscard]] std::string readAt(int fd, std::int64_t offset, std::size_t count);

// The MIME type the image decoder gives the first bytes of a file that the
// signature check did not recognise, or none.
[[nodiscard]] std::optional<std::string> platformImageType(const std::string& firstBytes);

// The read tool's answer for an image file of `size` bytes open as `fd`.
// Throws AgentError "file_too_large" "File exceeds the supported size limit"
// over 16 MiB, "binary_file" (the read tool's message) when an image known
// only to the decoder has no readable pixel size, Cancelled at the check.
[[nodiscard]] JSON readImage(const BlockingWorkCancellation& cancellation, int fd, std::int64_t size,
    const std::string& path, const std::string& mimeType, ImageSignature signature);

} // namespace ReadTool

} // namespace quix
