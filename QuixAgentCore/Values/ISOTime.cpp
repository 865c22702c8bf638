#include "Values/ISOTime.h"

#include <cstdio>
#include <ctime>

namespace quix {

std::string ISOTime::now()
{
    return format(std::chrono::system_clock::now());
}

// gmtime_r keeps its result in the caller's storage, so unlike a shared
// formatter object it needs no lock between threads.
std::string ISOTime::format(std::chrono::system_clock::time_point time)
{
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    std::time_t stamp = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts {};
    gmtime_r(&stamp, &parts);
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
        parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace quix
