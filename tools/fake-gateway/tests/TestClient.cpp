#include "TestClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace quix::fakegateway::test {

namespace {

bool waitReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd entry { .fd = fd, .events = POLLIN, .revents = 0 };
    int ready = 0;
    do {
        ready = poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::string trimmedValue(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

TestClient::TestClient(std::uint16_t port, std::optional<int> receiveBufferBytes)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    if (receiveBufferBytes) {
        int size = *receiveBufferBytes;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    int yes = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        throw std::runtime_error("connect failed");
    }
}

TestClient::~TestClient()
{
    close(fd_);
}

void TestClient::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool TestClient::fill(std::chrono::milliseconds timeout)
{
    if (!waitReadable(fd_, timeout))
        throw std::runtime_error("timed out waiting for the gateway");
    char chunk[65536];
    auto n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == ECONNRESET)
        return false;
    if (n < 0)
        throw std::runtime_error("recv failed");
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return n > 0;
}

std::string TestClient::take(std::size_t count)
{
    auto out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
}

std::string TestClient::readExactly(std::size_t count, std::chrono::milliseconds timeout)
{
    while (buffer_.size() < count) {
        if (!fill(timeout))
            throw std::runtime_error("the gateway closed after " + std::to_string(buffer_.size()) + " of "
                + std::to_string(count) + " bytes");
    }
    return take(count);
}

std::string TestClient::readUntilClosed(std::chrono::milliseconds timeout)
{
    while (fill(timeout)) { }
    return take(buffer_.size());
}

bool TestClient::isClosed(std::chrono::milliseconds timeout)
{
    auto before = buffer_.size();
    return !fill(timeout) && buffer_.size() == before;
}

bool TestClient::nothingPending()
{
    return buffer_.empty() && !waitReadable(fd_, std::chrono::milliseconds(0));
}

std::string TestClient::readLine(std::chrono::milliseconds timeout)
{
    while (true) {
        auto end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            auto line = take(end);
            buffer_.erase(0, 2);
            return line;
        }
        if (!fill(timeout))
            throw std::runtime_error("the gateway closed inside a line");
    }
}

TestClient::Response TestClient::readResponse(std::chrono::milliseconds timeout)
{
    Response response;
    while (true) {
        response = Response {};
        auto statusLine = readLine(timeout);
        response.wire += statusLine + "\r\n";
        if (statusLine.rfind("HTTP/1.1 ", 0) != 0 || statusLine.size() < 12)
            throw std::runtime_error("bad status line: " + statusLine);
        response.status = std::stoi(statusLine.substr(9, 3));
        response.reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
        while (true) {
            auto line = readLine(timeout);
            response.wire += line + "\r\n";
            if (line.empty())
                break;
            auto colon = line.find(':');
            response.headers.push_back({ line.substr(0, colon), trimmedValue(std::string_view(line).substr(colon + 1)) });
        }
        if (response.status >= 200)
            break;
    }

    if (findHeader(response.headers, "transfer-encoding")) {
        while (true) {
            auto sizeLine = readLine(timeout);
            response.wire += sizeLine + "\r\n";
            auto size = std::stoul(sizeLine, nullptr, 16);
            if (size == 0) {
                auto end = readLine(timeout);
                response.wire += end + "\r\n";
                break;
            }
            auto data = readExactly(size, timeout);
            auto crlf = readExactly(2, timeout);
            if (crlf != "\r\n")
                throw std::runtime_error("chunk without its line end");
            response.wire += data + crlf;
            response.body += data;
            response.chunks.push_back(std::move(data));
        }
    } else if (auto length = findHeader(response.headers, "content-length")) {
        response.body = readExactly(std::stoul(*length), timeout);
        response.wire += response.body;
    } else {
        response.body = readUntilClosed(timeout);
        response.wire += response.body;
    }
    return response;
}

std::string postRequest(std::string_view path, std::string_view body, std::string_view extraHeaders)
{
    std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    request += extraHeaders;
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    return request;
}

std::string getRequest(std::string_view path, std::string_view extraHeaders)
{
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extraHeaders) + "\r\n";
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
{
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/local/bin:/usr/bin:/bin";
    std::string home = "HOME=/nonexistent"; // no ~/.curlrc or the like
    char* environment[] = { path.data(), home.data(), nullptr };

    int failed = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (failed != 0) {
        close(out_);
        close(err_);
        throw std::runtime_error("cannot start " + arguments.front());
    }
}

ChildProcess::~ChildProcess()
{
    if (!exited_) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
}

void ChildProcess::pump(std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {
        { .fd = out_, .events = POLLIN, .revents = 0 },
        { .fd = err_, .events = POLLIN, .revents = 0 },
    };
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0)
        return;
    char chunk[65536];
    if (fds[0].revents != 0) {
        auto n = read(out_, chunk, sizeof chunk);
        if (n > 0)
            outBuffer_.append(chunk, static_cast<std::size_t>(n));
    }
    if (fds[1].revents != 0) {
        auto n = read(err_, chunk, sizeof chunk);
        if (n > 0)
            errBuffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto end = outBuffer_.find('\n');
        if (end != std::string::npos) {
            auto line = outBuffer_.substr(0, end);
            outBuffer_.erase(0, end + 1);
            return line;
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no line from the child; its errors: " + errBuffer_);
        pump(std::chrono::milliseconds(100));
    }
}

void ChildProcess::signal(int number)
{
    kill(pid_, number);
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
        pump(std::chrono::milliseconds(20));
        auto done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the child did not exit; its errors: " + errBuffer_);
    }
    exited_ = true;
    // Whatever the child wrote last is still in the pipes.
    while (true) {
        auto before = outBuffer_.size() + errBuffer_.size();
        pump(std::chrono::milliseconds(0));
        if (outBuffer_.size() + errBuffer_.size() == before)
            break;
    }
    ProcessResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = std::move(outBuffer_);
    result.err = std::move(errBuffer_);
    return result;
}

ProcessResult runCurl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command { "curl", "-sS", "--noproxy", "*", "--max-time", "20" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess curl(command);
    return curl.wait();
}

} // namespace quix::fakegateway::test
