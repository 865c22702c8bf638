#pragma once

// Reading a child's pipes to their end, for the tests that run a second
// process.

#include "Files/FileDescriptor.h"

#include <unistd.h>

#include <string>

namespace quix::app::test {

inline std::string readToEnd(FileDescriptor& fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// One line, without its newline; what came before the end when there is none.
inline std::string readLine(FileDescriptor& fd)
{
    std::string line;
    char c = 0;
    while (::read(fd.get(), &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

} // namespace quix::app::test
