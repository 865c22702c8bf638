#pragma once

// How a record names a saved tool output, so that the clean-up of tool
// outputs keeps the files something still refers to.

namespace quix::app {

// A PCRE2 pattern, matched against every string of a parsed record value;
// its first group is the tool output's name.
inline constexpr const char* toolOutputReferencePattern
    = "tool-output/([A-Za-z0-9_.:-]{1,128}/[A-Za-z0-9_.-]+\\.(?:log|txt))";

} // namespace quix::app
