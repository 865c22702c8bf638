#pragma once

// The error of a platform service that failed: a full sentence for the user,
// and the kind of failure for callers that decide by it.

#include <stdexcept>
#include <string>

namespace quix::app {

class PlatformError : public std::runtime_error {
public:
    enum class Kind {
        // Another process holds the lock file.
        LockHeld,
        // A lock file could not be opened or locked for another reason.
        LockUnavailable,
        // No Secret Service answers on the session bus.
        KeychainUnavailable,
        // The Secret Service answered with an error.
        KeychainFailed,
        // A child process could not be started.
        LaunchFailed,
    };

    PlatformError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , kind(kind)
    {
    }

    Kind kind;
};

} // namespace quix::app
