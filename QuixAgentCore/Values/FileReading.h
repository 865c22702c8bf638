#pragma once

// Bounded reading of a whole regular file, for files the host reads on behalf
// of the user (instruction and skill files, the file tools).

#include <cstdint>
#include <filesystem>
#include <string>

namespace quix {

// The bytes of the regular file at `path`, at most `limit` bytes (0 <= limit <
// INT64_MAX). The file kind is checked on the opened descriptor, so a named pipe
// or a device is refused without waiting for data. Throws AgentError:
// "file_unavailable" "Cannot open <path>" when the file cannot be opened;
// "not_regular_file" "Only regular files can be read" for anything but a
// regular file; "file_too_large" "File exceeds the supported size limit" when
// the file is, or grows while being read to, more than `limit` bytes;
// "file_unavailable" "Cannot read <path>" when reading fails.
[[nodiscard]] std::string readRegularFile(const std::filesystem::path& path, std::int64_t limit);

} // namespace quix
