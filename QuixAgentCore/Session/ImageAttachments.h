#pragma once

// The check of the images a user attached to a message.
//
// The application copies each chosen image into its attachment store and
// sends the file's path with the size, digest and type it saw. Before the
// images become content of the user's message the host reads each file again
// and holds it to those facts, so an image that changed after it was chosen is
// never sent in its stead.

#include "Values/JSON.h"

#include <cstdint>
#include <vector>

namespace quix {

namespace ImageAttachments {

inline constexpr std::size_t maximumCount = 4;
inline constexpr std::int64_t maximumBytes = 8'388'608;
inline constexpr std::int64_t maximumTotalBytes = 33'554'432;

} // namespace ImageAttachments

// The content parts of the attachments, in order: one {"type": "image",
// "mimeType", "data"} part per image. Reads each file (blocking, at most
// 8 MiB each). Throws AgentError "attachment_limit" "At most four images" or
// "Images exceed the submission limit", "invalid_params" "Invalid image path",
// the file reader's errors, "attachment_changed" "Selected image changed;
// select it again", "invalid_attachment" "Unsupported image signature" or
// "MIME type and image signature differ".
[[nodiscard]] std::vector<JSON> validateImageAttachments(const JSON::Array& attachments);

} // namespace quix
