#pragma once

// Everything a host transport reports: a frame from the host, the end of
// the process, or a failure of the connection.

#include "HostLink/WireValue.h"

#include <cstdint>
#include <string>
#include <variant>

namespace quix::app {

struct TransportEvent {
    struct Frame {
        WireObject object;
    };
    struct Exited {
        // The exit code, or the number of the signal that ended the process;
        // 127 when it could not be started.
        std::int32_t status { 0 };
    };
    struct Failed {
        std::string message;
    };

    std::variant<Frame, Exited, Failed> value;

    [[nodiscard]] static TransportEvent frame(WireObject object) { return { Frame { std::move(object) } }; }
    [[nodiscard]] static TransportEvent exited(std::int32_t status) { return { Exited { status } }; }
    [[nodiscard]] static TransportEvent failed(std::string message) { return { Failed { std::move(message) } }; }
};

} // namespace quix::app
