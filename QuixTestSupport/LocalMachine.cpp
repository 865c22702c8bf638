#include "QuixTestSupport/LocalMachine.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quix::test {

int unusedLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool processWithArgument(const std::string& argument)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // A process may end while its arguments are read; it then has none.
        // (A stream would throw here: the read fails with ESRCH.)
        const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string arguments;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0)
                break;
            arguments.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(fd);
        std::size_t start = 0;
        while (start < arguments.size()) {
            const std::size_t end = std::min(arguments.find('\0', start), arguments.size());
            if (arguments.compare(start, end - start, argument) == 0)
                return true;
            start = end + 1;
        }
    }
    return false;
}

std::optional<std::string> missingNpmPrograms(const std::filesystem::path& prefix,
    std::initializer_list<const char*> programs, const std::string& path)
{
    bool hasNode = false;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        if (end > start && ::access((path.substr(start, end - start) + "/node").c_str(), X_OK) == 0)
            hasNode = true;
        start = end + 1;
    }
    if (!hasNode)
        return "node is not installed";
    for (const char* program : programs) {
        if (!std::filesystem::exists(prefix / "node_modules" / ".bin" / program))
            return std::string(program) + " is not installed in " + prefix.string() + " (run scripts/setup)";
    }
    return std::nullopt;
}

std::string sha256sum(const std::filesystem::path& path)
{
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char buffer[65] = {};
    const std::size_t count = std::fread(buffer, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(buffer, count);
}

} // namespace quix::test
