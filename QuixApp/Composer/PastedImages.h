#pragma once

// The file names of images pasted into the composer. Whatever text holds a
// match names that image file, so the clean-up of pasted images looks for
// this pattern in every record.

namespace quix::app {

// A PCRE2 pattern, matched against the whole text of a record's value.
inline constexpr const char* pastedImageNamePattern = "pasted-[A-Fa-f0-9-]{36}-[A-Fa-f0-9-]{36}\\.png";

} // namespace quix::app
