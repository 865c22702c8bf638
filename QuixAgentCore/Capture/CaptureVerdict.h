#pragma once

// What became of one capture packet offered to the application.

#include <cstdint>

namespace quix {

enum class CaptureVerdict : std::uint8_t {
    // The application took it: it is in the application's request log.
    accepted,
    // It was not delivered: the application refused it, or delivery is over.
    refused,
    // Nothing was sent because the application does not take capture packets.
    // Needs no further effort, but nothing was stored either.
    unsent,
};

} // namespace quix
