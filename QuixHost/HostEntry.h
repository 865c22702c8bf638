#pragma once

// The host program's entry: the version query, the signal sources, the loop
// that reads standard input and hands each frame to the protocol service, and
// the ways the process ends.

#include <string_view>

namespace quix {

// Runs the host with the program's arguments. Returns 0 after answering
// "--version"; otherwise serves the protocol and ends the process itself:
// with status 0 once the service has shut down and the output is drained
// (after a shutdown frame, SIGTERM, SIGINT or the end of input, also a broken
// one), or with status 70 through failFatally.
[[nodiscard]] int runHost(int argc, char** argv);

// Writes the message and one newline to standard error and ends the process
// with status 70 at once, without shutting the sessions down. The only way the
// host ends with a status other than 0.
[[noreturn]] void failFatally(std::string_view message);

} // namespace quix
