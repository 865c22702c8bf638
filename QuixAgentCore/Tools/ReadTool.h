#pragma once

// The read tool: a range of lines of a UTF-8 text file, or an image file as
// an inline image for the model.
//
// Text is paged by 1-based line numbers (counted at line feeds only) and one
// answer holds at most 32,768 bytes; a note says when the answer is not the
// whole file. The line numbers reported back count the line breaks an editor
// shows (a lone carriage return and a carriage return with its line feed each
// end one line). The file is scanned in 64 KiB chunks keeping only the
// selected bytes, so a file of any size is paged in constant memory, which is
// how the model pages through retained shell output.

#include "Values/JSON.h"

#include <cstdint>

namespace quix {

class BlockingWorkCancellation;
struct FileToolContext;

namespace ReadTool {

inline constexpr std::int64_t maximumReturnedBytes = 32'768;
inline constexpr std::int64_t maximumImageBytes = 16'777'216;

// Runs one read call on the calling (worker) thread. An arguments value that
// is not an object counts as empty. Throws AgentError: "invalid_params"
// "Invalid path"; "file_unavailable" "Cannot open <path>"; "not_regular_file"
// "Only regular files can be read"; "invalid_range" "Invalid numeric range";
// "tool_arguments" "Line offset and limit must be positive"; "binary_file"
// "read accepts UTF-8 text and images (jpg, png, gif, webp, bmp); other
// binary contents are not decoded"; "file_too_large" "File exceeds the
// supported size limit"; Cancelled at a check of `cancellation`.
[[nodiscard]] JSON run(const BlockingWorkCancellation& cancellation, const FileToolContext& context, const JSON& arguments);

} // namespace ReadTool

} // namespace quix
