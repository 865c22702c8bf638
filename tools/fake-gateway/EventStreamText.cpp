#include "fake-gateway/EventStreamText.h"

namespace quix::fakegateway {

std::string_view lineEndBytes(LineEnd lineEnd)
{
    switch (lineEnd) {
    case LineEnd::LF:
        return "\n";
    case LineEnd::CRLF:
        return "\r\n";
    case LineEnd::CR:
        return "\r";
    }
    return "\n";
}

std::string encodeOrdered(const OrderedMembers& members)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        JSON::encodeInto(JSON(key), out);
        out += ':';
        JSON::encodeInto(value, out);
    }
    out += '}';
    return out;
}

std::string sseEvent(const std::optional<std::string>& name, std::string_view data, LineEnd lineEnd)
{
    auto end = lineEndBytes(lineEnd);
    std::string out;
    out.reserve(data.size() + 32);
    if (name) {
        out += "event: ";
        out += *name;
        out += end;
    }
    std::size_t start = 0;
    while (true) {
        auto lf = data.find('\n', start);
        out += "data: ";
        out += data.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        out += end;
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    out += end;
    return out;
}

std::string sseComment(std::string_view text, LineEnd lineEnd)
{
    auto end = lineEndBytes(lineEnd);
    std::string out = ": ";
    out += text;
    out += end;
    out += end;
    return out;
}

} // namespace quix::fakegateway
