#pragma once

// Writer hooks that fail on demand: set the flag and the next synchronization
// or write fails as a full or broken disk would make it fail.

#include "Journal/SessionJournal.h"

#include <cerrno>
#include <stdexcept>

#include <unistd.h>

namespace quix::test {

inline SessionJournal::Hooks failingSynchronization(const bool& fail)
{
    SessionJournal::Hooks hooks;
    hooks.beforeSynchronize = [&fail] {
        if (fail)
            throw std::runtime_error("disk gone");
    };
    return hooks;
}

inline SessionJournal::Hooks failingWrites(const bool& fail)
{
    SessionJournal::Hooks hooks;
    hooks.write = [&fail](int fd, const void* bytes, std::size_t count) -> ssize_t {
        if (fail) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, count);
    };
    return hooks;
}

} // namespace quix::test
