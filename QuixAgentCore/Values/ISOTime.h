#pragma once

// The text form of a moment used in the host's records: internet date-time in
// UTC with whole seconds and the suffix "Z", such as 2026-03-01T09:30:05Z.

#include <chrono>
#include <string>

namespace quix {

class ISOTime {
public:
    // The current wall-clock time. Safe to call from any thread; never fails.
    [[nodiscard]] static std::string now();

    // The text of a given moment; fractions of a second are dropped (the time
    // is rounded down, also before 1970).
    [[nodiscard]] static std::string format(std::chrono::system_clock::time_point time);
};

} // namespace quix
