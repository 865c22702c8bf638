#pragma once

// Child processes of the application (the project hosts, later git and
// terminals): started with posix_spawn, exactly the environment given, in a
// process group of their own, with three pipes for standard input, output
// and error.
//
// Signals. The application ignores SIGPIPE (ignoreBrokenPipeSignal(), called
// first thing in main()), so that writing to a child that has gone fails
// with EPIPE instead of ending the application. An ignored signal survives
// exec, so each child gets SIGPIPE back at its default disposition, and an
// empty signal mask, as a program started from a shell would.
//
// The child's own process group lets stop() reach everything the child
// started: SIGTERM to the group, and SIGKILL to the group when the grace
// period has passed. The termination handler runs once, on a thread of the
// child's own that waits for its exit, with the status waitpid(2) gave.

#include "Files/FileDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {

// Sets SIGPIPE to be ignored in the whole application.
void ignoreBrokenPipeSignal();

struct LaunchRequest {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;
    // The child's complete environment; nothing of ours is passed on.
    std::map<std::string, std::string> environment;
    // Called once when the child has ended, on the child's waiting thread,
    // with the raw wait status.
    std::function<void(int status)> terminationHandler;
};

class ChildProcess {
    struct Waiter;

public:
    // Starts the child. Throws PlatformError LaunchFailed with the reason when
    // the pipes cannot be made or the program cannot be started (not found,
    // not executable, a missing working directory), or when a text holds a
    // NUL character.
    [[nodiscard]] static std::unique_ptr<ChildProcess> launch(LaunchRequest request);

    // Kills the child's group (SIGKILL) if it still runs and waits for the
    // waiting thread.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // The application's ends of the pipes, close-on-exec; the caller may take
    // them (closing standard input is how the child sees the end of it).
    FileDescriptor& standardInput() { return input_; }
    FileDescriptor& standardOutput() { return output_; }
    FileDescriptor& standardError() { return error_; }

    // Sends `signal` to the child's process group; false when the group is
    // gone.
    bool signalGroup(int signal) const;

    [[nodiscard]] bool hasExited() const;

    // Blocks until the child has ended and returns its wait status. Not on
    // the main thread.
    int waitForExit() const;

private:
    ChildProcess(pid_t pid, FileDescriptor input, FileDescriptor output, FileDescriptor error,
        std::shared_ptr<Waiter> waiter);

    pid_t pid_;
    FileDescriptor input_;
    FileDescriptor output_;
    FileDescriptor error_;
    std::shared_ptr<Waiter> waiter_;
};

} // namespace quix::app
