#include "HostLink/HostFrameDecoder.h"

#include <cstring>

namespace quix::app {

std::vector<WireObject> HostFrameDecoder::append(std::string_view bytes)
{
    std::vector<WireObject> frames;
    std::size_t lineStart = 0;
    while (lineStart <= bytes.size()) {
        const void* found = bytes.size() > lineStart
            ? std::memchr(bytes.data() + lineStart, '\n', bytes.size() - lineStart)
            : nullptr;
        if (!found)
            break;
        const std::size_t newline = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        if (pending_.size() + (newline - lineStart) > lineLimit)
            throw WireFailure(WireError::Oversized);
        // A complete line held whole in this call is read in place.
        std::string_view line;
        if (pending_.empty()) {
            line = bytes.substr(lineStart, newline - lineStart);
            if (line.empty())
                throw WireFailure(WireError::Invalid);
            try {
                frames.push_back(readWireObject(line));
            } catch (...) {
                pending_.assign(line);
                throw;
            }
        } else {
            pending_.append(bytes.substr(lineStart, newline - lineStart));
            frames.push_back(readWireObject(pending_));
            pending_.clear();
        }
        lineStart = newline + 1;
    }
    const std::string_view rest = bytes.substr(lineStart);
    if (pending_.size() + rest.size() > lineLimit)
        throw WireFailure(WireError::Oversized);
    pending_.append(rest);
    return frames;
}

} // namespace quix::app
