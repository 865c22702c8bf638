#include "fake-gateway/GatewayConnection.h"

#include "fake-gateway/GatewayState.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace quix::fakegateway {

namespace {

constexpr std::size_t headLimit = 64 * 1024;
constexpr std::size_t bodyLimit = 64 * 1024 * 1024;
constexpr std::size_t chunkLineLimit = 1024;
constexpr std::size_t readSize = 64 * 1024;
constexpr std::size_t floodBlock = 64 * 1024;
constexpr std::size_t drainLimit = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds drainTimeout { 2000 };

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::string_view trimmed(std::string_view text)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// True when a comma-separated header value lists `token` (ASCII case ignored).
bool listsToken(const std::optional<std::string>& value, std::string_view token)
{
    if (!value)
        return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = trimmed(rest.substr(0, comma));
        if (lowered(item) == token)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<std::size_t> parseDecimal(std::string_view text)
{
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

std::optional<std::size_t> parseHex(std::string_view text)
{
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::size_t>(digit);
    }
    return value;
}

std::string hexSize(std::size_t size)
{
    char text[32];
    std::snprintf(text, sizeof text, "%zx", size);
    return text;
}

} // namespace

std::string replyHead(const Reply& reply, bool closesConnection)
{
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " "
        + (reply.reason.empty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    for (const auto& header : reply.headers)
        head += header.name + ": " + header.value + "\r\n";
    switch (reply.framing) {
    case Framing::ContentLength:
        if (!findHeader(reply.headers, "content-length"))
            head += "content-length: " + std::to_string(reply.contentLength.value_or(reply.bodySize())) + "\r\n";
        break;
    case Framing::Chunked:
        if (!findHeader(reply.headers, "transfer-encoding"))
            head += "transfer-encoding: chunked\r\n";
        break;
    case Framing::CloseDelimited:
        break;
    }
    bool closes = closesConnection || reply.framing == Framing::CloseDelimited;
    if (closes && !findHeader(reply.headers, "connection"))
        head += "connection: close\r\n";
    head += "\r\n";
    return head;
}

GatewayConnection::GatewayConnection(GatewayState& state, int fd, std::int64_t number, Timeouts timeouts)
    : state_(state)
    , fd_(fd)
    , number_(number)
    , timeouts_(timeouts)
{
}

GatewayConnection::~GatewayConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void GatewayConnection::run()
{
    try {
        for (std::int64_t index = 0;; ++index) {
            auto outcome = readRequest(index);
            if (outcome.refusal) {
                state_.log("connection " + std::to_string(number_) + ": refused request: " + outcome.refusal->message);
                auto refusal = Reply::error(outcome.refusal->status,
                    ErrorBody { .message = outcome.refusal->message,
                        .type = "invalid_request_error",
                        .param = std::nullopt,
                        .code = std::to_string(outcome.refusal->status) });
                (void)perform(refusal, true);
                break;
            }
            if (!outcome.request)
                break;
            const auto& request = *outcome.request;
            bool clientWantsClose = listsToken(request.header("connection"), "close")
                || (request.version == "HTTP/1.0" && !listsToken(request.header("connection"), "keep-alive"));
            state_.recordRequest(request);
            auto reply = state_.replyFor(request);
            state_.log(request.method + " " + request.target + " -> " + std::to_string(reply.status));
            bool keepAlive = perform(reply, clientWantsClose);
            state_.replyFinished();
            if (!keepAlive)
                break;
        }
    } catch (const std::exception& error) {
        // A thread entry: a failure (memory, say) ends this connection only.
        state_.log("connection " + std::to_string(number_) + " failed: " + error.what());
    }

    // Closing a socket that still holds unread bytes sends a reset, which can
    // destroy the answer before the client reads it; so half-close first and
    // let the client finish.
    int unread = 0;
    if (taken_ < buffer_.size() || (ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0)) {
        shutdown(fd_, SHUT_WR);
        std::size_t drained = 0;
        char scrap[4096];
        while (drained < drainLimit && waitFor(POLLIN, drainTimeout) == Wait::Ready) {
            auto n = recv(fd_, scrap, sizeof scrap, 0);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR)))
                break;
            drained += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    ::close(fd_);
    fd_ = -1;
    state_.connectionClosed();
}

GatewayConnection::Wait GatewayConnection::waitFor(short events, std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {
        { .fd = fd_, .events = events, .revents = 0 },
        { .fd = state_.stopFD(), .events = POLLIN, .revents = 0 },
    };
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return Wait::TimedOut;
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Wait::Failed;
        if (fds[1].revents != 0)
            return Wait::Stopped;
        if (ready == 0)
            return Wait::TimedOut;
        return Wait::Ready;
    }
}

GatewayConnection::Wait GatewayConnection::fill(std::chrono::milliseconds timeout)
{
    while (true) {
        char chunk[readSize];
        auto n = recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return Wait::Ready;
        }
        if (n == 0)
            return Wait::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Wait::Failed;
        auto wait = waitFor(POLLIN, timeout);
        if (wait != Wait::Ready)
            return wait;
    }
}

std::optional<std::string> GatewayConnection::readLine(std::size_t limit, Wait& wait)
{
    wait = Wait::Ready;
    std::size_t searched = taken_;
    while (true) {
        auto lf = buffer_.find('\n', searched);
        if (lf != std::string::npos && lf - taken_ <= limit) {
            auto end = (lf > taken_ && buffer_[lf - 1] == '\r') ? lf - 1 : lf;
            std::string line = buffer_.substr(taken_, end - taken_);
            taken_ = lf + 1;
            return line;
        }
        if (buffer_.size() - taken_ > limit)
            return std::nullopt; // too long; `wait` stays Ready
        searched = buffer_.size();
        wait = fill(timeouts_.io);
        if (wait != Wait::Ready)
            return std::nullopt;
    }
}

bool GatewayConnection::readBytes(std::size_t count, Wait& wait)
{
    wait = Wait::Ready;
    while (buffer_.size() - taken_ < count) {
        wait = fill(timeouts_.io);
        if (wait != Wait::Ready)
            return false;
    }
    return true;
}

GatewayConnection::ReadOutcome GatewayConnection::readRequest(std::int64_t index)
{
    buffer_.erase(0, taken_);
    taken_ = 0;
    auto refuse = [](int status, std::string message) {
        return ReadOutcome { .request = std::nullopt, .refusal = Refusal { status, std::move(message) } };
    };

    // A kept-alive connection waits for its next request up to the idle timeout.
    if (buffer_.empty() && fill(timeouts_.idle) != Wait::Ready)
        return {};

    std::size_t headStart = taken_;
    Wait wait = Wait::Ready;
    std::optional<std::string> requestLine;
    do { // empty lines before a request line are allowed
        auto used = taken_ - headStart;
        requestLine = readLine(headLimit - std::min(used, headLimit), wait);
        if (!requestLine)
            return wait == Wait::Ready ? refuse(431, "Request head exceeds 64 KiB") : ReadOutcome {};
    } while (requestLine->empty());

    RecordedRequest request;
    request.connection = number_;
    request.indexOnConnection = index;
    {
        std::string_view line = *requestLine;
        auto firstSpace = line.find(' ');
        auto secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
        if (secondSpace == std::string_view::npos || line.find(' ', secondSpace + 1) != std::string_view::npos)
            return refuse(400, "Malformed request line");
        request.method = std::string(line.substr(0, firstSpace));
        request.target = std::string(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
        request.version = std::string(line.substr(secondSpace + 1));
        if (!isToken(request.method) || request.target.empty()
            || (request.version != "HTTP/1.1" && request.version != "HTTP/1.0"))
            return refuse(400, "Malformed request line");
        request.path = request.target.substr(0, request.target.find('?'));
    }

    while (true) {
        auto used = taken_ - headStart;
        auto line = readLine(headLimit - std::min(used, headLimit), wait);
        if (!line)
            return wait == Wait::Ready ? refuse(431, "Request head exceeds 64 KiB") : ReadOutcome {};
        if (line->empty())
            break;
        if (line->front() == ' ' || line->front() == '\t')
            return refuse(400, "Folded header lines are not accepted");
        auto colon = line->find(':');
        if (colon == std::string::npos || !isToken(std::string_view(*line).substr(0, colon)))
            return refuse(400, "Malformed header line");
        request.headers.push_back(
            { line->substr(0, colon), std::string(trimmed(std::string_view(*line).substr(colon + 1))) });
    }

    std::optional<std::size_t> length;
    if (auto encoding = request.header("transfer-encoding")) {
        auto codings = lowered(*encoding);
        auto last = codings.rfind(',');
        if (trimmed(std::string_view(codings).substr(last == std::string::npos ? 0 : last + 1)) != "chunked")
            return refuse(400, "Unsupported transfer encoding");
        request.chunked = true;
    } else {
        for (const auto& header : request.headers) {
            if (lowered(header.name) != "content-length")
                continue;
            auto value = parseDecimal(header.value);
            if (!value || (length && *length != *value))
                return refuse(400, "Invalid Content-Length");
            length = value;
        }
        if (length && *length > bodyLimit)
            return refuse(413, "Request body exceeds 64 MiB");
    }

    bool hasBody = request.chunked || length.value_or(0) > 0;
    if (hasBody && lowered(request.header("expect").value_or("")) == "100-continue") {
        if (!writeAll("HTTP/1.1 100 Continue\r\n\r\n"))
            return {};
    }

    if (!request.chunked) {
        auto size = length.value_or(0);
        if (!readBytes(size, wait))
            return {};
        request.body = buffer_.substr(taken_, size);
        taken_ += size;
        return { .request = std::move(request), .refusal = std::nullopt };
    }

    while (true) {
        auto line = readLine(chunkLineLimit, wait);
        if (!line)
            return wait == Wait::Ready ? refuse(400, "Invalid chunk size") : ReadOutcome {};
        auto sizeText = trimmed(std::string_view(*line).substr(0, line->find(';')));
        auto size = parseHex(sizeText);
        if (!size)
            return refuse(400, "Invalid chunk size");
        if (*size > bodyLimit - request.body.size())
            return refuse(413, "Request body exceeds 64 MiB");
        if (*size == 0)
            break;
        if (!readBytes(*size + 2, wait))
            return {};
        if (buffer_.compare(taken_ + *size, 2, "\r\n") != 0)
            return refuse(400, "Chunk data without its line end");
        request.body.append(buffer_, taken_, *size);
        request.chunkSizes.push_back(static_cast<std::int64_t>(*size));
        taken_ += *size + 2;
    }
    auto trailerStart = taken_;
    while (true) { // trailer fields are read and dropped
        auto line = readLine(headLimit - std::min(taken_ - trailerStart, headLimit), wait);
        if (!line)
            return wait == Wait::Ready ? refuse(431, "Request trailers exceed 64 KiB") : ReadOutcome {};
        if (line->empty())
            break;
    }
    return { .request = std::move(request), .refusal = std::nullopt };
}

bool GatewayConnection::writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (waitFor(POLLOUT, timeouts_.io) != Wait::Ready)
            return false;
    }
    return true;
}

bool GatewayConnection::writeBody(const Reply& reply, std::string_view bytes)
{
    if (!headWritten_ || reply.framing != Framing::Chunked)
        return writeAll(bytes);
    if (bytes.empty())
        return true; // an empty chunk would end the body
    std::string chunk = hexSize(bytes.size()) + "\r\n";
    chunk.append(bytes);
    chunk += "\r\n";
    return writeAll(chunk);
}

bool GatewayConnection::flood(const Reply& reply, const Step& step)
{
    FloodReport report { .name = step.name };
    state_.floodProgress(report);
    auto finish = [&](bool ok) {
        report.finished = true;
        state_.floodProgress(report);
        return ok;
    };
    if (step.bytes.empty() || step.count <= 0)
        return finish(true);

    // Whole repetitions of the pattern, at least one, about 64 KiB per block.
    auto perBlock = static_cast<std::int64_t>(std::max<std::size_t>(1, floodBlock / step.bytes.size()));
    std::string block;
    for (std::int64_t left = step.count; left > 0;) {
        auto repetitions = std::min(left, perBlock);
        left -= repetitions;
        block.clear();
        for (std::int64_t i = 0; i < repetitions; ++i)
            block += step.bytes;
        if (headWritten_ && reply.framing == Framing::Chunked)
            block = hexSize(block.size()) + "\r\n" + block + "\r\n";
        std::string_view rest = block;
        while (!rest.empty()) {
            auto n = send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n > 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
                report.bytesWritten += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return finish(false);
            if (!report.blocked) {
                report.blocked = true;
                report.bytesBeforeBlock = report.bytesWritten;
                state_.floodProgress(report);
            }
            if (waitFor(POLLOUT, timeouts_.io) != Wait::Ready)
                return finish(false);
        }
    }
    return finish(true);
}

bool GatewayConnection::perform(const Reply& reply, bool clientWantsClose)
{
    headWritten_ = false;
    bool closes = clientWantsClose || reply.closeConnection || reply.framing == Framing::CloseDelimited;
    for (const auto& step : reply.steps) {
        switch (step.kind) {
        case Step::Kind::Head:
            if (!writeAll(replyHead(reply, closes)))
                return false;
            headWritten_ = true;
            break;
        case Step::Kind::Write:
            if (!writeBody(reply, step.bytes))
                return false;
            break;
        case Step::Kind::Raw:
            if (!writeAll(step.bytes))
                return false;
            break;
        case Step::Kind::Delay:
            if (!state_.sleep(step.duration))
                return false;
            break;
        case Step::Kind::Stall:
            if (state_.stall(step.name, step.duration) == GatewayState::StallEnd::Stopped)
                return false;
            break;
        case Step::Kind::Close:
            return false;
        case Step::Kind::Flood:
            if (!flood(reply, step))
                return false;
            break;
        }
    }
    if (headWritten_ && reply.framing == Framing::Chunked && !writeAll("0\r\n\r\n"))
        return false;
    return !closes;
}

} // namespace quix::fakegateway
