#pragma once

// The two ways a test lets work finish before it looks.
//
// Most asynchronous tests drive a loop on their own thread with virtual time:
// runUntilIdle runs every handler that is ready until none is, and the test
// then moves the clock or notifies and runs again. Nothing waits for real time.
//
// Some tests watch work that happens elsewhere: a child process, a pool of
// real threads, a socket. waitUntil polls a condition until it holds. Its bound
// is no claim about speed; it only turns a hang into a failure, so it is long
// enough for a machine that many builds and test runs share.

#include <chrono>
#include <functional>
#include <thread>

namespace quix::test {

// Runs the loop's ready handlers, and those they make ready, until none is
// left. `Loop` is an asio::io_context (taken as a template so that this header
// needs no Asio).
template <typename Loop>
void runUntilIdle(Loop& context)
{
    context.restart();
    while (context.poll() > 0) {
    }
}

// Long enough that only a real hang reaches it.
inline constexpr std::chrono::milliseconds hangBound { std::chrono::seconds(60) };

// True once `condition` holds; false when it still does not after `bound`.
// Polls without holding a core: a few quick checks, then one per millisecond.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = hangBound)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    for (int check = 0; !condition(); ++check) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        if (check < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace quix::test
