#pragma once

// One command of the bash tool, from start to result.
//
// The command runs as "/bin/bash --noprofile --norc -c <command>" in a
// process group of its own, with only HOME, PATH, LANG and TMPDIR in its
// environment and end of file on its standard input. Its standard output and
// standard error are read together: the first 32 KiB form the preview the
// user sees while it runs (progress reports at most every 66 ms) and the
// answer's body, and up to 64 MiB are kept in a retained "<UUID>.log" file
// (0600) the model can page through with the read tool.
//
// How a run ends. Bash exiting is not enough, because a background job may
// still hold the pipes: the run finishes when bash has exited and both pipes
// are closed, or 1.5 seconds after bash exited (0.5 seconds after a time-out
// or a cancellation), and in every case 3 seconds after the process group was
// told to stop. After that nothing changes any more: the process is marked
// stopped (so no later signal can hit a background job or a reused pid), the
// pipes are closed and the retained file is flushed.
//
// One thread per run plays the part of the serial read queue: it reads both
// pipes (at most 16 reads of 64 KiB per wake, so a chatty command cannot
// starve it), keeps the run's timers, and performs every finishing step, so
// the pipes are only ever closed on the thread that reads them. The child's
// exit (from the reaper) and a cancellation (from the awaiting task) only
// change the state under the lock and wake that thread.

#include "Values/JSON.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quix {

class ShellRun {
public:
    // Receives progress results; it runs in a task of its own per report, so
    // two reports may overlap.
    using ProgressCallback = std::function<asio::awaitable<void>(JSON)>;

    static constexpr std::size_t previewLimit = 32'768;
    static constexpr std::int64_t retainedLimit = 67'108'864;

    // Creates `outputDirectory` (0700, with its parents) and the retained
    // file in it, then starts bash. Throws AgentError "command_failed"
    // ("Command failed: Cannot create folder <path>: <reason>", or the
    // launch's text) when the folder cannot be made or bash cannot start;
    // "tool_output" "Cannot create retained tool output" when the file cannot
    // be created; ManagedChild's other AgentErrors. Progress reports and the wake-up of run()
    // go to `executor`.
    ShellRun(asio::any_io_executor executor, std::string command, std::filesystem::path cwd,
        std::filesystem::path outputDirectory, ProgressCallback onUpdate);
    // Waits for the run's thread, which ends within 3 seconds of a stop.
    ~ShellRun();

    ShellRun(const ShellRun&) = delete;
    ShellRun& operator=(const ShellRun&) = delete;

    // Runs the command to its end with a time limit of `timeoutSeconds` (at
    // least 1) and returns the text tool result: an optional time-out line,
    // the preview, "\nExit code: <n or unknown>", then the notes on
    // truncation, retention and background processes. Throws Cancelled when
    // the caller is cancelled: the process group is stopped and the call
    // returns once the run has finished. Call once.
    asio::awaitable<JSON> run(std::int64_t timeoutSeconds);

    [[nodiscard]] const std::filesystem::path& outputFile() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quix
