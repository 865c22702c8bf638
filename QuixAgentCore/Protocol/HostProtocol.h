#pragma once

// Constants of the protocol between the application and the host.

#include <cstddef>
#include <string_view>

namespace quix::HostProtocol {

// Largest frame the host writes, newline not counted.
inline constexpr std::size_t outputFrameLimit = 1'048'576;
// Largest line the host reads, newline not counted.
inline constexpr std::size_t commandFrameLimit = 4'194'304;
// The engine's fixed name; the application's bundle manifest names the same.
inline constexpr std::string_view engineName = "quix-native";
inline constexpr std::string_view engineVersion = "1.0.0";
inline constexpr std::string_view behaviorReference = "0.85.1";
inline constexpr int protocolVersion = 1;
inline constexpr int protocolMinorVersion = 1;

} // namespace quix::HostProtocol
