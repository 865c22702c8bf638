#pragma once

// The readers every command handler uses for its parameters, so that codes and
// messages are the same for all commands: a handler states only the field label
// and the limit. Values arrive as read from the command's params object, where
// an absent member reads as null.
//
// Two path operations sit beside them: resolvedFileURL turns a user-given path
// into the absolute, resolved path the host works with, and isPathInside decides
// whether such a path lies inside a root folder.

#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quix {

// A JSON string of 1 to `limit` UTF-8 bytes, returned unchanged (no trimming,
// no normalization). Throws AgentError "invalid_params" "Invalid <label>" for
// any other value, null and the empty string included.
[[nodiscard]] std::string boundedStringParameter(const JSON& value, std::string_view label, std::int64_t limit);

// Null gives `defaultValue` unchanged (even above `maximum`); a finite integral
// number n in the 64-bit range with 0 <= n <= maximum gives n. Throws AgentError
// "invalid_range" "Invalid numeric range" for anything else.
[[nodiscard]] std::int64_t boundedIntegerParameter(const JSON& value, std::int64_t defaultValue, std::int64_t maximum);

// An identity (session, message, client turn or command id): 1 to 128 bytes of
// A-Z, a-z, 0-9, "-", ".", ":" and "_", never "." or "..". Throws AgentError
// "invalid_params" "Invalid identity" when the value is not a string of 1 to 128
// bytes, and "invalid_identity" "Invalid identity" for a refused byte or a dot
// name.
[[nodiscard]] std::string validateIdentity(const JSON& value);

// A tool call id: a string of 1 to 1,048,576 bytes without control bytes
// (below 0x20, or 0x7F); bytes from 0x80 on are allowed. Throws AgentError
// "invalid_params" with "Invalid tool call id: <n> bytes, over the
// 1048576-byte limit" for a longer string, and "Invalid tool call id" for every
// other refusal.
[[nodiscard]] std::string validateToolCallID(const JSON& value);

// The absolute path a user-given path names, as the kernel would reach it: a
// leading "~" or "~user" expanded to the home folder, a relative path taken
// against the working folder, then walked component by component, each
// symbolic link replaced by its target before the next component is read (so
// "link/.." is the parent of the link's target, and a final link is followed
// even when its target does not exist yet). From the first component that
// does not exist on, the rest is kept as written with "." and ".." tidied.
// Never fails. A path that will be opened must be refused first when it holds
// a NUL byte (refuseNULBytes): such a component is never looked up here.
[[nodiscard]] std::filesystem::path resolvedFileURL(std::string_view path);

// Text that a C interface (open, exec, fnmatch) would cut at its first NUL
// byte, doing something with a shorter text than the one asked for. Throws
// AgentError "invalid_params" "Invalid <label>: contains a NUL byte" when
// `text` holds one.
void refuseNULBytes(std::string_view text, std::string_view label);

// True when `url` is `root` or lies below it. Works on the two paths as given:
// it resolves neither symbolic links nor ".." (use resolvedFileURL first).
[[nodiscard]] bool isPathInside(const std::filesystem::path& url, const std::filesystem::path& root);

} // namespace quix
