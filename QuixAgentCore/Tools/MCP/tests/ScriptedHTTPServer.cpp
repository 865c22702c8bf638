#include "ScriptedHTTPServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quix::test {

namespace {

std::string lowercased(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    const auto end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

bool sendAll(int socket, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads until `buffer` holds `size` bytes; false when the peer went away.
bool readAtLeast(int socket, std::string& buffer, std::size_t size)
{
    char chunk[65536];
    while (buffer.size() < size) {
        const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(count));
    }
    return true;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 404: return "Not Found";
    default: return "Status";
    }
}

} // namespace

ScriptedHTTPReply ScriptedHTTPReply::json(const JSON& value, int status)
{
    ScriptedHTTPReply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body.push_back(JSON::encodedData(value));
    return reply;
}

ScriptedHTTPReply ScriptedHTTPReply::events(const std::vector<JSON>& messages)
{
    ScriptedHTTPReply reply;
    reply.headers.emplace_back("Content-Type", "text/event-stream");
    for (const auto& message : messages)
        reply.body.push_back("event: message\ndata: " + JSON::encodedData(message) + "\n\n");
    return reply;
}

ScriptedHTTPReply ScriptedHTTPReply::withHeader(std::string name, std::string value) &&
{
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

ScriptedHTTPServer::ScriptedHTTPServer(Handler handler)
    : handler_(std::move(handler))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedHTTPServer::~ScriptedHTTPServer()
{
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(lock_);
        for (int socket : sockets_)
            ::shutdown(socket, SHUT_RDWR);
        threads.swap(threads_);
    }
    for (auto& thread : threads)
        thread.join();
    for (int socket : sockets_)
        ::close(socket);
}

std::string ScriptedHTTPServer::url() const
{
    return std::string("http://127.0.0.1:") + std::to_string(port_) + "/mcp";
}

std::vector<ScriptedHTTPRequest> ScriptedHTTPServer::requests() const
{
    std::lock_guard guard(lock_);
    return requests_;
}

void ScriptedHTTPServer::acceptLoop()
{
    while (!stopping_) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard guard(lock_);
        if (stopping_) {
            ::close(socket);
            return;
        }
        sockets_.push_back(socket);
        threads_.emplace_back([this, socket] { serve(socket); });
    }
}

void ScriptedHTTPServer::serve(int socket)
{
    std::string buffer;
    std::size_t headEnd = std::string::npos;
    char chunk[65536];
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0)
            return;
        buffer.append(chunk, static_cast<std::size_t>(count));
    }
    ScriptedHTTPRequest request;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < headEnd) {
        const std::size_t lineEnd = buffer.find("\r\n", lineStart);
        const std::string line = buffer.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            const auto space = line.find(' ');
            request.method = line.substr(0, space);
            request.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            request.headers[lowercased(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    }
    if (lowercased(request.header("expect")) == "100-continue" && !sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n"))
        return;
    const std::size_t length = request.hasHeader("content-length") ? std::stoul(request.header("content-length")) : 0;
    std::string body = buffer.substr(headEnd + 4);
    if (!readAtLeast(socket, body, length))
        return;
    request.body = body.substr(0, length);
    {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
    }

    const ScriptedHTTPReply reply = handler_(request);
    std::string head = std::string("HTTP/1.1 ") + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!sendAll(socket, head))
        return;
    for (const auto& piece : reply.body) {
        if (!sendAll(socket, piece))
            return;
    }
    if (reply.holdOpen) {
        // Until the client goes away (or the server stops).
        pollfd waiting { socket, POLLIN, 0 };
        while (!stopping_ && ::poll(&waiting, 1, -1) >= 0) {
            if (::recv(socket, chunk, sizeof chunk, 0) <= 0)
                break;
        }
    }
    ::shutdown(socket, SHUT_WR);
}

} // namespace quix::test
