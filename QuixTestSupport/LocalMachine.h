#pragma once

// What tests ask of the machine they run on: a loopback port nobody listens
// on, whether a process is running, whether the MCP servers from npm that
// scripts/setup installs can run here, and the system's own digest of a
// file (an independent recomputation of the digests the system makes).

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace quix::test {

// A loopback TCP port that was free a moment ago: a connection to it is
// refused.
[[nodiscard]] int unusedLoopbackPort();

// Whether a process of this machine has `argument` among its arguments.
[[nodiscard]] bool processWithArgument(const std::string& argument);

// Why the npm programs cannot run here ("node is not installed", or
// "<program> is not installed in <prefix> (run scripts/setup)"), or none
// when they can. `path` is the search path node is looked for in.
[[nodiscard]] std::optional<std::string> missingNpmPrograms(const std::filesystem::path& prefix,
    std::initializer_list<const char*> programs, const std::string& path);

// The SHA-256 of the file's bytes as the system's sha256sum tool prints it:
// 64 lower-case hexadecimal digits; empty when the tool cannot run.
[[nodiscard]] std::string sha256sum(const std::filesystem::path& path);

} // namespace quix::test
