#include "fake-gateway/Reply.h"

#include "fake-gateway/EventStreamText.h"
#include "fake-gateway/GatewayHeaders.h"

#include <algorithm>
#include <cassert>

namespace quix::fakegateway {

namespace {

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool isBody(const Step& step)
{
    return step.kind == Step::Kind::Write || step.kind == Step::Kind::Flood;
}

Reply withBody(int status, std::string contentType, std::string body)
{
    Reply reply;
    reply.status = status;
    reply.headers.push_back({ "content-type", std::move(contentType) });
    reply.steps.push_back(Step::head());
    if (!body.empty())
        reply.steps.push_back(Step::write(std::move(body)));
    return reply;
}

// Puts `inserted` between every two body steps.
void interleave(std::vector<Step>& steps, const Step& inserted)
{
    std::vector<Step> out;
    out.reserve(steps.size() * 2);
    bool sawBody = false;
    for (auto& step : steps) {
        if (isBody(step)) {
            if (sawBody)
                out.push_back(inserted);
            sawBody = true;
        }
        out.push_back(std::move(step));
    }
    steps = std::move(out);
}

} // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name)
{
    for (const auto& header : headers) {
        if (equalsIgnoringASCIICase(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

Step Step::head()
{
    return Step { .kind = Kind::Head };
}

Step Step::write(std::string bytes)
{
    return Step { .kind = Kind::Write, .bytes = std::move(bytes) };
}

Step Step::raw(std::string bytes)
{
    return Step { .kind = Kind::Raw, .bytes = std::move(bytes) };
}

Step Step::delay(std::chrono::milliseconds duration)
{
    return Step { .kind = Kind::Delay, .duration = duration };
}

Step Step::stall(std::string name, std::chrono::milliseconds timeout)
{
    return Step { .kind = Kind::Stall, .duration = timeout, .name = std::move(name) };
}

Step Step::close()
{
    return Step { .kind = Kind::Close };
}

Step Step::flood(std::string name, std::string pattern, std::int64_t count)
{
    return Step { .kind = Kind::Flood, .bytes = std::move(pattern), .count = count, .name = std::move(name) };
}

JSON ErrorBody::json() const
{
    auto text = [](const std::optional<std::string>& value) { return value ? JSON(*value) : JSON(); };
    return JSON::makeObject({ { "error",
        JSON::makeObject({ { "message", JSON(message) }, { "type", text(type) }, { "param", text(param) },
            { "code", text(code) } }) } });
}

std::string ErrorBody::encoded() const
{
    auto text = [](const std::optional<std::string>& value) { return value ? JSON(*value) : JSON(); };
    OrderedMembers inner { { "message", JSON(message) }, { "type", text(type) }, { "param", text(param) },
        { "code", text(code) } };
    return "{\"error\":" + encodeOrdered(inner) + "}";
}

Reply Reply::json(int status, const JSON& body)
{
    return withBody(status, "application/json", JSON::encodedData(body));
}

Reply Reply::jsonText(int status, std::string body)
{
    return withBody(status, "application/json", std::move(body));
}

Reply Reply::text(int status, std::string contentType, std::string body)
{
    return withBody(status, std::move(contentType), std::move(body));
}

Reply Reply::error(int status, const ErrorBody& body)
{
    return withBody(status, "application/json", body.encoded());
}

Reply Reply::eventStream(std::vector<std::string> pieces)
{
    Reply reply;
    reply.headers.push_back({ "content-type", "text/event-stream; charset=utf-8" });
    reply.framing = Framing::Chunked;
    reply.steps.push_back(Step::head());
    for (auto& piece : pieces)
        reply.steps.push_back(Step::write(std::move(piece)));
    return reply;
}

Reply Reply::redirect(int status, std::string location)
{
    Reply reply;
    reply.status = status;
    reply.headers.push_back({ "location", std::move(location) });
    reply.steps.push_back(Step::head());
    return reply;
}

Reply Reply::closeBeforeHead()
{
    Reply reply;
    reply.steps.push_back(Step::close());
    return reply;
}

Reply Reply::raw(std::vector<std::string> pieces)
{
    Reply reply;
    for (auto& piece : pieces)
        reply.steps.push_back(Step::raw(std::move(piece)));
    return reply;
}

Reply& Reply::withHeader(std::string name, std::string value)
{
    headers.push_back({ std::move(name), std::move(value) });
    return *this;
}

Reply& Reply::withGateway(const GatewayHeaders& values)
{
    for (auto& header : values.headers())
        headers.push_back(std::move(header));
    return *this;
}

Reply& Reply::withFraming(Framing value)
{
    framing = value;
    return *this;
}

Reply& Reply::withContentLength(std::int64_t value)
{
    contentLength = value;
    return *this;
}

Reply& Reply::closingConnection()
{
    closeConnection = true;
    return *this;
}

Reply& Reply::beforeHead(Step step)
{
    // A reply without a head (raw bytes, a close) takes the step first.
    auto head = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Kind::Head; });
    steps.insert(head == steps.end() ? steps.begin() : head, std::move(step));
    return *this;
}

Reply& Reply::stallBetweenWrites(const std::string& name, std::chrono::milliseconds timeout)
{
    interleave(steps, Step::stall(name, timeout));
    return *this;
}

Reply& Reply::delayBetweenWrites(std::chrono::milliseconds duration)
{
    interleave(steps, Step::delay(duration));
    return *this;
}

Reply& Reply::closeAfterBodyBytes(std::int64_t bodyBytes)
{
    if (!contentLength && framing == Framing::ContentLength)
        contentLength = bodySize();
    std::vector<Step> out;
    std::int64_t written = 0;
    for (auto& step : steps) {
        if (!isBody(step)) {
            out.push_back(std::move(step));
            continue;
        }
        auto room = bodyBytes - written;
        if (step.kind == Step::Kind::Write) {
            if (static_cast<std::int64_t>(step.bytes.size()) <= room) {
                written += static_cast<std::int64_t>(step.bytes.size());
                out.push_back(std::move(step));
                continue;
            }
            if (room > 0)
                out.push_back(Step::write(step.bytes.substr(0, static_cast<std::size_t>(room))));
            break;
        }
        auto patternSize = static_cast<std::int64_t>(step.bytes.size());
        if (patternSize * step.count <= room) {
            written += patternSize * step.count;
            out.push_back(std::move(step));
            continue;
        }
        auto whole = patternSize == 0 ? 0 : room / patternSize;
        if (whole > 0)
            out.push_back(Step::flood(step.name, step.bytes, whole));
        auto rest = room - whole * patternSize;
        if (rest > 0)
            out.push_back(Step::write(step.bytes.substr(0, static_cast<std::size_t>(rest))));
        break;
    }
    out.push_back(Step::close());
    steps = std::move(out);
    return *this;
}

std::string Reply::bodyBytes() const
{
    std::string out;
    for (const auto& step : steps) {
        if (step.kind == Step::Kind::Write)
            out += step.bytes;
        if (step.kind == Step::Kind::Flood) {
            for (std::int64_t i = 0; i < step.count; ++i)
                out += step.bytes;
        }
    }
    return out;
}

std::int64_t Reply::bodySize() const
{
    std::int64_t size = 0;
    for (const auto& step : steps) {
        if (step.kind == Step::Kind::Write)
            size += static_cast<std::int64_t>(step.bytes.size());
        if (step.kind == Step::Kind::Flood)
            size += static_cast<std::int64_t>(step.bytes.size()) * step.count;
    }
    return size;
}

std::string reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

std::vector<std::string> splitAt(std::string_view bytes, const std::vector<std::int64_t>& offsets)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (auto offset : offsets) {
        if (offset <= static_cast<std::int64_t>(start) || offset >= static_cast<std::int64_t>(bytes.size()))
            continue;
        pieces.emplace_back(bytes.substr(start, static_cast<std::size_t>(offset) - start));
        start = static_cast<std::size_t>(offset);
    }
    pieces.emplace_back(bytes.substr(start));
    return pieces;
}

std::vector<std::string> splitEvery(std::string_view bytes, std::int64_t size)
{
    assert(size >= 1);
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < bytes.size(); start += static_cast<std::size_t>(size))
        pieces.emplace_back(bytes.substr(start, static_cast<std::size_t>(size)));
    if (pieces.empty())
        pieces.emplace_back();
    return pieces;
}

std::vector<std::string> splitText(std::string_view text, std::int64_t count)
{
    assert(count >= 1);
    auto isContinuation = [&](std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::int64_t i = 1; i <= count; ++i) {
        auto end = static_cast<std::size_t>(static_cast<std::int64_t>(text.size()) * i / count);
        while (isContinuation(end))
            ++end;
        end = std::max(end, start);
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

} // namespace quix::fakegateway
