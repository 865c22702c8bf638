#include "Protocol/NDJSONDecoder.h"

#include "Protocol/HostProtocol.h"
#include "Text/Text.h"
#include "Values/AgentError.h"

namespace quix {

namespace {

constexpr std::size_t lineLimit = HostProtocol::commandFrameLimit;

[[noreturn]] void failFrame(const char* message)
{
    throw AgentError("invalid_frame", message);
}

JSON decodeLine(std::string_view line)
{
    if (line.empty() || line.size() > lineLimit)
        failFrame("Protocol frame exceeds limit or is empty");
    if (!Text::isValidUTF8(line))
        failFrame("Protocol frame is not UTF-8");
    JSON value = JSON::parse(line);
    if (!JSON::isObject(value))
        failFrame("Protocol frame must be an object");
    return value;
}

} // namespace

// The lines of one read are cut from a view and the consumed prefix is erased
// once at the end, so a read holding many small frames costs one pass over its
// bytes. When nothing is buffered the read is decoded in place, without a copy.
// Bytes buffered earlier hold no newline (a line is always consumed as soon as
// its newline arrives), so only the new bytes are searched.
std::vector<JSON> NDJSONDecoder::feed(std::string_view bytes)
{
    try {
        return feedLines(bytes);
    } catch (...) {
        // A failure ends the protocol; nothing of the input is kept.
        buffer_.clear();
        throw;
    }
}

std::vector<JSON> NDJSONDecoder::feedLines(std::string_view bytes)
{
    std::vector<JSON> frames;

    std::string_view pending = bytes;
    if (!buffer_.empty()) {
        const auto newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            if (buffer_.size() + bytes.size() > lineLimit)
                failFrame("Protocol command frame exceeds limit");
            buffer_.append(bytes);
            return frames;
        }
        // The first line joins the buffered start with the head of the read.
        if (buffer_.size() + newline > lineLimit)
            failFrame("Protocol frame exceeds limit or is empty");
        std::string line = std::move(buffer_);
        buffer_.clear();
        line.append(bytes.substr(0, newline));
        frames.push_back(decodeLine(line));
        pending = bytes.substr(newline + 1);
    }

    for (;;) {
        const auto newline = pending.find('\n');
        if (newline == std::string_view::npos)
            break;
        frames.push_back(decodeLine(pending.substr(0, newline)));
        pending.remove_prefix(newline + 1);
    }

    if (pending.size() > lineLimit)
        failFrame("Protocol command frame exceeds limit");
    buffer_.assign(pending);
    return frames;
}

void NDJSONDecoder::finish() const
{
    if (!buffer_.empty())
        failFrame("Incomplete protocol frame at EOF");
}

} // namespace quix
