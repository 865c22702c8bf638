// Exchanges over HTTP/2 with TLS, against a real loopback server (nghttpd of
// the nghttp2 project) with a certificate the test makes itself. libcurl
// negotiates HTTP/2 with every server that offers it, so two exchanges on one
// pooled session to such a server can run as two streams of one connection;
// these tests hold the transport to its flow control there.

#include "Transport/HTTPSessionPool.h"
#include "Transport/HTTPStream.h"
#include "Transport/detail/TestTrust.h"

#include "TransportTestSupport.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>

#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quix {
namespace {

// A port that was free a moment ago.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

pid_t spawn(const std::vector<std::string>& arguments, const std::string& logFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int runToEnd(const std::vector<std::string>& arguments, const std::string& logFile)
{
    const pid_t pid = spawn(arguments, logFile);
    if (pid < 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback HTTP/2 server over TLS serving the files of its folder, with a
// throwaway self-signed certificate that the exchanges trust for the test.
class HTTP2Server {
public:
    HTTP2Server()
    {
        const std::string dir = folder.path().string();
        const int made = runToEnd({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "1",
                                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1" },
            dir + "/openssl.log");
        if (made != 0)
            return;
        port = freePort();
        pid = spawn({ "nghttpd", "-a", "127.0.0.1", "-d", dir + "/htdocs", "-v", std::to_string(port), dir + "/key.pem",
                        dir + "/cert.pem" },
            dir + "/nghttpd.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && !accepts(port) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        detail::setTrustedCertificatesForTesting(dir + "/cert.pem");
    }
    ~HTTP2Server()
    {
        detail::setTrustedCertificatesForTesting({});
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    [[nodiscard]] bool isRunning() const { return pid > 0 && accepts(port); }
    void serve(const std::string& name, const std::string& bytes) const { (void)folder.write("htdocs/" + name, bytes); }
    [[nodiscard]] std::string url(const std::string& name) const
    {
        return "https://127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    // The server's connections that carried a request, as its log names them
    // ("[id=N]"). The readiness probes connect without a request.
    [[nodiscard]] std::set<std::string> connections() const
    {
        std::ifstream log(folder.path() / "nghttpd.log");
        std::set<std::string> ids;
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find("[id=");
            if (at != std::string::npos && line.find("recv HEADERS frame") != std::string::npos)
                ids.insert(line.substr(at, line.find(']', at) - at + 1));
        }
        return ids;
    }

private:
    test::TempDir folder;
    int port { 0 };
    pid_t pid { -1 };
};

// A body whose every byte depends on its position, so that a lost or
// repeated piece shows.
std::string patterned(std::size_t size, char salt)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i / 7 + static_cast<std::size_t>(salt)) % 26);
    return bytes;
}

asio::awaitable<void> holdFirstPart(HTTPPartSequence* parts, test::Received* out)
{
    auto head = co_await parts->next();
    if (head && head->head())
        out->head = *head->head();
    auto first = co_await parts->next();
    if (first && first->bytes())
        out->body = first->bytes()->data;
}

// One stream of a shared connection held back by its consumer: the other
// stream goes on to its end, and the held one loses nothing once it is read.
TEST(HTTP2, PausingOneStreamNeitherStallsNorLosesAnother)
{
    HTTP2Server server;
    const std::string held = patterned(48 * 1024 * 1024, 'h');
    const std::string other = patterned(8 * 1024 * 1024, 'o');
    server.serve("held.bin", held);
    server.serve("other.bin", other);
    ASSERT_TRUE(server.isRunning()) << "nghttpd (package nghttp2-server) and openssl are needed";

    EventLoop loop(2);
    const auto run = [&](asio::awaitable<void> body) { runBlocking(loop.executor(), std::move(body)); };
    auto pool = std::make_shared<HTTPSessionPool>();

    auto heldStream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto heldParts = heldStream->open(test::getRequest(server.url("held.bin")), pool, "one session");
    test::Received heldReceived;
    run(holdFirstPart(&heldParts, &heldReceived));
    ASSERT_EQ(heldReceived.status(), 200);
    // Held until the transfer pauses: a quarter of the buffer limit waits.
    const auto receivedBytes = [&] { return JSON::integerValue(test::mark(heldStream->observed(), "responseObservedBytes")).value_or(0); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (receivedBytes() < HTTPStream::defaultBufferLimit / 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(receivedBytes(), HTTPStream::defaultBufferLimit / 4);

    auto otherStream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto otherParts = otherStream->open(test::getRequest(server.url("other.bin")), pool, "one session");
    test::Received otherReceived;
    // A stalled stream would wait for ever: past a generous bound it is
    // cancelled, and the test fails on what it received.
    auto otherRead = std::async(std::launch::async, [&] { run(test::readAll(otherStream.get(), &otherParts, &otherReceived)); });
    if (otherRead.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        otherStream->cancel();
    otherRead.get();
    EXPECT_FALSE(otherReceived.error);
    EXPECT_EQ(otherReceived.status(), 200);
    EXPECT_TRUE(otherReceived.body == other) << otherReceived.body.size() << " of " << other.size() << " bytes";
    // The held stream is still held: it has not run ahead of its consumer.
    EXPECT_LT(receivedBytes(), static_cast<std::int64_t>(held.size()));

    heldStream->consume(static_cast<std::int64_t>(heldReceived.body.size()));
    test::Received rest;
    run(test::readAll(heldStream.get(), &heldParts, &rest));
    EXPECT_FALSE(rest.error);
    EXPECT_TRUE(heldReceived.body + rest.body == held) << heldReceived.body.size() + rest.body.size() << " of " << held.size() << " bytes";

    // Both went out on one connection of the session.
    EXPECT_EQ(server.connections().size(), 1u);
}

} // namespace
} // namespace quix
