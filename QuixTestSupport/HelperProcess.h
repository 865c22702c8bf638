#pragma once

// A test's second process (a helper program the test's module builds, such
// as quix-session-test-helper), started with a pipe on its standard output.
// Crash tests read it line by line and kill it; others read it to its end.

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quix::test {

class HelperProcess {
public:
    // Starts `program` with `arguments` (its mode first). Throws
    // std::system_error when the pipe or the launch fails.
    HelperProcess(std::string program, std::vector<std::string> arguments)
    {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<char*> argv { program.data() };
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
        if (result != 0) {
            ::close(output_);
            pid_ = -1;
            throw std::system_error(result, std::generic_category(), "posix_spawn");
        }
    }

    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // A helper still running is killed and reaped.
    ~HelperProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
        ::close(output_);
    }

    // The next line the helper printed, or none at its end.
    std::optional<std::string> readLine()
    {
        for (;;) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            if (!readMore())
                return std::nullopt;
        }
    }

    // Everything the helper prints from here to its end.
    std::string readToEnd()
    {
        while (readMore()) { }
        return std::exchange(pending_, std::string());
    }

    void kill() { ::kill(pid_, SIGKILL); }

    // Reaps the helper; its wait status.
    int wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        pid_ = -1;
        return status;
    }

private:
    bool readMore()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(output_, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            pending_.append(buffer, static_cast<std::size_t>(count));
            return true;
        }
    }

    pid_t pid_ { -1 };
    int output_ { -1 };
    std::string pending_;
};

} // namespace quix::test
