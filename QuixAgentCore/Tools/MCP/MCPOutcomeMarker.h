#pragma once

// The file that carries an unknown MCP outcome over a crash or a restart of
// the host: it exists from the moment a tool call is about to be sent until
// every result has been stored (or the user acknowledged the unknown
// outcome). Only its existence is ever read back; its content says which
// call it was for whoever looks at the folder.
//
// Writing and removing are blocking file operations, each followed by a
// synchronization of the folder so that the name itself is durable.

#include <filesystem>
#include <string>

namespace quix::MCPOutcomeMarker {

// The marker's name inside the workspace's session folder.
inline constexpr const char* fileName = ".mcp-outcome-unknown.json";

// Writes {server, startedAt, state, tool} atomically (a temporary file
// renamed over the target), with permissions 0600, synchronized to stable
// storage. Replaces an earlier marker. Throws AgentError "mcp_marker" "Could
// not record the pending MCP invocation: <reason>" on any failure; a
// temporary file is removed again.
void write(const std::filesystem::path& marker, const std::string& server, const std::string& tool);

// Whether a marker file exists. Never throws.
[[nodiscard]] bool exists(const std::filesystem::path& marker);

// Removes the marker when it exists. Throws AgentError "mcp_marker" "Could
// not remove the MCP outcome marker: <reason>" when it cannot be removed.
void remove(const std::filesystem::path& marker);

} // namespace quix::MCPOutcomeMarker
