#pragma once

// The checks of an MCP configuration document, as the application sends it
// in "workspace.open" and "mcp.configure". Credentials travel only inside
// this document, so every value is checked for shape, size and characters
// before any child process or HTTP request can use it.
//
// The document is {"servers": {name: entry}} with at most 32 servers in at
// most 256 KiB of canonical JSON. An entry names a stdio command (with
// arguments and an explicit environment) or an HTTPS or loopback HTTP URL
// (with extra headers), and optionally an allow list of tool names, a time
// limit and whether it is enabled. The checks run without side effects; the
// manager installs the result only when every entry passed.

#include "Values/JSON.h"

#include <string>
#include <utility>
#include <vector>

namespace quix::MCPConfiguration {

inline constexpr std::size_t serverLimit = 32;
inline constexpr std::int64_t documentByteLimit = 262'144;

// The outer shape: an object whose only member is `servers`, an object of
// at most 32 members, within 262,144 bytes of canonical JSON. Throws
// AgentError "mcp_config" "Expected {servers:{name:configuration}} with at
// most 32 servers within 256 KiB".
void checkShape(const JSON& document);

// Checks every entry of a document that passed checkShape, in the order of
// `servers`, and returns the enabled ones (name and the entry exactly as
// given). Throws the error of the first entry that fails; see the table of
// messages in MCPConfiguration.cpp.
[[nodiscard]] std::vector<std::pair<std::string, JSON>> checkServers(const JSON& document);

// True for the URL of an http server entry: no whitespace, parseable with a
// non-empty host, no user, password, query or fragment, and https, or http
// to localhost, 127.0.0.1 or ::1.
[[nodiscard]] bool isAcceptableURL(const std::string& url);

} // namespace quix::MCPConfiguration
