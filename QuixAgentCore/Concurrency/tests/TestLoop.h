#pragma once

// A loop on the test's own thread: tests run handlers until nothing is ready,
// then move virtual time or notify, and run again. No thread of the test ever
// waits for real time to pass.

#include <asio/io_context.hpp>

namespace quix::test {

inline void runUntilIdle(asio::io_context& context)
{
    context.restart();
    while (context.poll() > 0) {
    }
}

} // namespace quix::test
