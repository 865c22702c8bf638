#pragma once

// Drives a real `quix-native-host` over its standard streams, the way the
// application does, for integration tests and benchmarks.
//
// The host is started with posix_spawn in a process group of its own, with an
// explicit environment and three pipes. Every wait is bounded: reads, writes
// and the wait for the exit poll the pipes against a deadline, and a host that
// does not answer in time is killed and reported with ProtocolDriverError, so a
// broken host fails a test instead of hanging it. While the driver writes it
// also drains the host's output, so neither side can block the other.
//
// The driver ignores SIGPIPE in the calling process: a write to a host that has
// already exited then shows as a failed write instead of ending the test.

#include "Values/JSON.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace quix::test {

// A host that did not answer or exit in time, or said something that is not a
// frame. The host has been killed when this is thrown by a wait.
class ProtocolDriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProtocolDriver {
public:
    struct Options {
        // The program to start; the host built with the tests when empty. A
        // benchmark may start another line-echoing program here.
        std::string program;
        std::vector<std::string> arguments;
        // The whole environment; when none, the six variables the application
        // gives a host (HOME, PATH, LANG, TMPDIR, QUIX_APP_VERSION, QUIX_APP_BENCHMARK).
        std::optional<std::vector<std::string>> environment;
        // Working directory of the host; the caller's when empty.
        std::string workingDirectory;
        // A file to give the host as its standard input instead of a pipe;
        // nothing can be sent then.
        std::string inputFile;
        // Gives the host a non-blocking standard output, as a parent may.
        bool nonBlockingOutput { false };
        // Bound of every single wait.
        std::chrono::milliseconds timeout { std::chrono::seconds(20) };
    };

    struct Exit {
        // The exit status, or -1 when the process ended by a signal.
        int status { -1 };
        // The signal that ended the process, or 0.
        int signal { 0 };
        // Everything the process wrote to standard error.
        std::string standardError;
    };

    // Starts the program. Throws ProtocolDriverError when it cannot be started.
    ProtocolDriver();
    explicit ProtocolDriver(Options options);
    // Kills the process group if the process still runs.
    ~ProtocolDriver();

    ProtocolDriver(const ProtocolDriver&) = delete;
    ProtocolDriver& operator=(const ProtocolDriver&) = delete;

    // The host binary built with the tests.
    [[nodiscard]] static std::string hostPath();

    // --- Handshake ------------------------------------------------------------

    // Sends "hello" (v 1, major 1, minor 1, no display transfers, no unknown tool
    // outcomes; `extra` members replace or add members) and returns the answer.
    // A "ready" answer sets the host epoch.
    JSON hello(const JSON& extra = JSON(JSON::Object {}));
    [[nodiscard]] const std::string& hostEpoch() const noexcept { return hostEpoch_; }

    // --- Commands ----------------------------------------------------------

    // A command id not used before by this driver.
    [[nodiscard]] std::string nextCommandId();
    // The command frame the application would send, with the host epoch.
    [[nodiscard]] JSON commandFrame(std::string_view commandId, std::string_view method, const JSON& params,
        const std::optional<std::string>& sessionId = std::nullopt) const;
    // Sends a command with a fresh id and returns the id without waiting.
    std::string sendCommand(std::string_view method, const JSON& params = JSON(JSON::Object {}),
        const std::optional<std::string>& sessionId = std::nullopt);
    // Sends a command with a fresh id and returns its reply; events read
    // meanwhile are collected in `events`.
    JSON command(std::string_view method, const JSON& params = JSON(JSON::Object {}),
        const std::optional<std::string>& sessionId = std::nullopt);
    // The reply with this command id. Other replies and frames read meanwhile
    // are kept for later calls; events go to `events`.
    JSON awaitReply(std::string_view commandId);

    // Event frames collected while waiting for replies, in arrival order.
    [[nodiscard]] const std::vector<JSON>& events() const noexcept { return events_; }
    void clearEvents() { events_.clear(); }

    // --- Raw traffic -----------------------------------------------------------

    // Sends the frame's canonical encoding and a newline.
    bool sendFrame(const JSON& frame);
    // Sends the bytes as they are. False when the process no longer reads its
    // input (it closed or exited).
    bool sendRaw(std::string_view bytes);
    // Sends as much of the bytes as the host's input takes at once, without
    // reading its output meanwhile (an application that has stopped reading);
    // returns how many bytes were taken.
    std::size_t sendWithoutReading(std::string_view bytes);
    // The next frame not yet handed out (kept frames first).
    JSON readFrame();
    // The next line of output without its newline, or none at the end of output.
    std::optional<std::string> readLine();

    // --- Ending --------------------------------------------------------------

    // Sends "shutdown" with the host epoch.
    bool sendShutdown();
    // Closes the host's standard input (end of input).
    void closeInput();
    // Closes the reading end of the host's standard output: its next write fails.
    void closeOutput();
    // Sends a signal to the process.
    void sendSignal(int signal);
    // Waits for the process to end, reading its output meanwhile. Throws
    // ProtocolDriverError (after killing the process group) when it does not end
    // within the timeout.
    Exit waitForExit();

    // Every byte read from standard output and standard error so far.
    [[nodiscard]] const std::string& standardOutput() const noexcept { return allOutput_; }
    [[nodiscard]] const std::string& standardError() const noexcept { return errorText_; }
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    [[nodiscard]] Deadline deadline() const;
    // Waits until output arrives or ends (or the input takes bytes, or the
    // process ends, when asked), or the deadline passes; reads what is there.
    // False at the deadline or when there is nothing left to wait for.
    bool pump(Deadline until, bool wantWritable = false, bool wantExit = false);
    // One read of a pipe that poll found ready; closes it at its end.
    void readAvailable(int& fd, std::string* lines);
    [[nodiscard]] JSON nextFrame();
    [[noreturn]] void giveUp(const std::string& what);
    void killGroup();
    void closeFd(int& fd);

    Options options_;
    pid_t pid_ { -1 };
    int pidFd_ { -1 };
    int input_ { -1 };
    int output_ { -1 };
    int error_ { -1 };
    bool reaped_ { false };
    int waitStatus_ { 0 };

    std::string lineBuffer_;
    std::string allOutput_;
    std::string errorText_;
    std::deque<JSON> kept_;
    std::vector<JSON> events_;
    std::string hostEpoch_;
    std::size_t commandCount_ { 0 };
};

} // namespace quix::test
