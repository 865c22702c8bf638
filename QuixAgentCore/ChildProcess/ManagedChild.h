#pragma once

// One external program started for the host (a stdio MCP server, the shell
// tool's bash) and stopped reliably.
//
// The child gets three pipes, an environment built here from four variables
// of the host plus what the caller configures (never the host's whole
// environment: no API keys leak into tools), an empty signal mask, SIGPIPE at
// its default (the host ignores it, and an ignored signal survives exec), no
// descriptor of the host beyond its three pipes, and a process group of its
// own, so that stopping it also reaches everything it started.
//
// Stopping sends SIGTERM to the group and, one second later, SIGKILL to the
// group if any member is left. Every child is reaped by one process-wide
// reaper thread (ChildReaper), also after its ManagedChild is gone, so no
// child ever stays a zombie, and the reaper is the only place that decides
// a pid is finished: a signal to the pid alone is sent only while the child
// has not been reaped, so a reused pid is never hit.
//
// The owner reads and writes the pipes itself. The read ends of standard
// output and standard error can be taken over (takeOutput, takeErrors); the
// write end of standard input stays here, because stop() may close it from
// any thread: a writer must stop using inputDescriptor() before it calls
// closeInput() or stop(CloseInput::Yes).
//
// Library: QuixChildProcess (in QuixAgentCore/Tools/CMakeLists.txt); link it
// instead of QuixTools when only this type is needed.

#include "Files/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quix {

namespace detail {
struct ChildRecord;
} // namespace detail

class ManagedChild {
public:
    using Environment = std::map<std::string, std::string>;

    enum class CloseInput { No, Yes };

    // The environment of every tool process: HOME, PATH, LANG and TMPDIR of
    // the host (an unset or empty one falls back to the user's home folder,
    // "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin",
    // "en_US.UTF-8" and the system temporary folder), with `overrides` set on
    // top. Never fails.
    [[nodiscard]] static Environment environment(const Environment& overrides = {});

    // Starts `executable` with `arguments` (not counting the program name,
    // which is the executable as given) in `workingDirectory` with exactly
    // `environment`. A name without "/" at its start is searched in the PATH
    // of `environment` ("/usr/bin:/bin" when it has none), never in the
    // host's. Throws AgentError "invalid_params" "Invalid <executable,
    // argument, working folder or environment>: contains a NUL byte" when one
    // of them holds a NUL byte; "missing_executable" "Required executable
    // <name> is not on the configured tools PATH" when no executable file is
    // found; "command_failed" "Command failed: Cannot create a pipe for a
    // tool process: <reason>" or "Command failed: Cannot start <executable>:
    // <reason>" when the pipes cannot be made or the launch fails (a missing
    // absolute path among them); AgentError "process_group"
    // "Runtime did not isolate the tool process group" when the child does
    // not lead a group of its own (it is killed first).
    ManagedChild(std::string executable, std::vector<std::string> arguments,
        std::filesystem::path workingDirectory, Environment environment);

    // stop(CloseInput::Yes), then closes the pipe ends still held here. The
    // child is still reaped after this object is gone.
    ~ManagedChild();

    ManagedChild(const ManagedChild&) = delete;
    ManagedChild& operator=(const ManagedChild&) = delete;

    [[nodiscard]] pid_t pid() const;
    // The child's process group (its pid), or 0 when it had already exited
    // without one when isolation was checked.
    [[nodiscard]] pid_t processGroup() const { return processGroup_; }

    // The write end of the child's standard input, or -1 once closed.
    [[nodiscard]] int inputDescriptor() const;
    // Closes the write end of standard input, so the child reads end of file.
    // Idempotent; safe from any thread.
    void closeInput();

    // Hands over the read end of standard output (or standard error); an
    // empty descriptor when it was already taken.
    [[nodiscard]] FileDescriptor takeOutput();
    [[nodiscard]] FileDescriptor takeErrors();

    // SIGTERM to the group (or to the child alone when it has no group of its
    // own, and only while it runs), then SIGKILL one second later to the
    // group if it still has members, else to the child if it still runs.
    // Only the first call after start does anything, and nothing once
    // markStopped() was called. Returns at once; never throws; any thread.
    void stop(CloseInput closeInput);

    // Records that the owner is done with the process: later stop() calls and
    // the destructor send no signal. Any thread.
    void markStopped();

    // True until the child has exited and been reaped.
    [[nodiscard]] bool isRunning() const;

    // The exit status of a child that exited, or the number of the signal
    // that ended it; none while it runs.
    [[nodiscard]] std::optional<int> terminationStatus() const;

    // Calls `handler` once with the termination status when the child ends:
    // on the reaper thread, or at once on the calling thread when it has
    // already ended. The handler must be short and must not call back into
    // this object's destructor. Replaces an earlier handler that has not run.
    void setTerminationHandler(std::function<void(int status)> handler);

    // The delay between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds killDelay { 1000 };

private:
    std::shared_ptr<detail::ChildRecord> record_;
    pid_t processGroup_ { 0 };

    mutable std::mutex lock_;
    bool stopped_ { false };
    FileDescriptor input_;
    FileDescriptor output_;
    FileDescriptor errors_;
};

} // namespace quix
