#include "Tools/ShellRun.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "Files/FileOperations.h"
#include "Text/Text.h"
#include "ChildProcess/ManagedChild.h"
#include "Concurrency/CompletionSignal.h"
#include "Files/SystemError.h"
#include "Tools/ToolTextResult.h"
#include "Values/AgentError.h"
#include "Values/RandomUUID.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quix {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t readBufferBytes = 65'536;
constexpr int readsPerWake = 16;
constexpr auto progressInterval = 66ms;
constexpr auto exitGrace = 1500ms;
constexpr auto stoppedGrace = 500ms;
constexpr auto stopLimit = 3s;

asio::awaitable<void> report(ShellRun::ProgressCallback onUpdate, JSON progress)
{
    co_await onUpdate(std::move(progress));
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> current, Clock::time_point candidate)
{
    if (current && *current <= candidate)
        return current;
    return candidate;
}

} // namespace

struct ShellRun::State {
    State(asio::any_io_executor executor, ProgressCallback callback)
        : loopExecutor(std::move(executor))
        , onUpdate(std::move(callback))
    {
    }

    asio::any_io_executor loopExecutor;
    // Made by run(), before the reader starts.
    std::shared_ptr<CompletionSignal> finished;
    const ProgressCallback onUpdate;

    std::unique_ptr<ManagedChild> child;
    std::filesystem::path url;
    FileDescriptor wake;
    // Owned by the reader thread once it runs: [0] output, [1] errors.
    std::array<FileDescriptor, 2> pipes;

    std::mutex lock;
    FileDescriptor file;
    std::string previewBytes;
    std::int64_t observed { 0 };
    std::int64_t retained { 0 };
    int openStreams { 2 };
    std::optional<Clock::time_point> latestUpdate;
    std::size_t publishedPreview { 0 };
    std::optional<int> exitCode;
    bool waiting { false };
    bool cancellation { false };
    bool timedOut { false };
    bool isFinished { false };
    bool ioError { false };
    bool graceElapsed { false };
    bool stopElapsed { false };
    std::int64_t limitSeconds { 0 };
    std::optional<Clock::time_point> timeLimitAt;
    std::optional<Clock::time_point> graceAt;
    std::optional<Clock::time_point> stopAt;

    // Set by the finishing step before `finished` is signalled.
    std::optional<JSON> result;
    bool endedCancelled { false };

    std::thread reader;

    void poke() const
    {
        const std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }

    // Under `lock`.
    void terminate()
    {
        child->stop(ManagedChild::CloseInput::Yes);
        const auto now = Clock::now();
        if (exitCode)
            graceAt = earlier(graceAt, now + stoppedGrace);
        stopAt = earlier(stopAt, now + stopLimit);
    }

    void processExited(int status)
    {
        {
            std::lock_guard guard(lock);
            if (exitCode)
                return;
            exitCode = status;
            graceAt = earlier(graceAt, Clock::now() + (cancellation || timedOut ? stoppedGrace : exitGrace));
        }
        poke();
    }

    void cancel()
    {
        {
            std::lock_guard guard(lock);
            if (isFinished || cancellation)
                return;
            cancellation = true;
            terminate();
        }
        poke();
    }

    void takeChunk(const char* bytes, std::size_t count)
    {
        std::lock_guard guard(lock);
        if (isFinished)
            return;
        observed += static_cast<std::int64_t>(count);
        if (previewBytes.size() < previewLimit)
            previewBytes.append(bytes, std::min(count, previewLimit - previewBytes.size()));
        const auto room = static_cast<std::size_t>(retainedLimit - retained);
        if (const std::size_t kept = std::min(count, room); kept > 0) {
            if (Files::writeAll(file.get(), bytes, kept) == 0)
                retained += static_cast<std::int64_t>(kept);
            else
                ioError = true;
        }
        const auto now = Clock::now();
        if (previewBytes.size() > publishedPreview && (!latestUpdate || now - *latestUpdate >= progressInterval)) {
            latestUpdate = now;
            publishedPreview = previewBytes.size();
            JSON progress = toolTextResult(Text::repairedUTF8(previewBytes), false);
            (void)spawnTask(loopExecutor, report(onUpdate, std::move(progress)), "shell progress");
        }
    }

    void closePipe(std::size_t index)
    {
        if (!pipes[index])
            return;
        pipes[index].reset();
        std::lock_guard guard(lock);
        --openStreams;
    }

    // Reads what one pipe has, at most 16 times.
    void readAvailable(std::size_t index, std::vector<char>& buffer)
    {
        for (int pass = 0; pass < readsPerWake && pipes[index]; ++pass) {
            const ssize_t count = ::read(pipes[index].get(), buffer.data(), buffer.size());
            if (count > 0) {
                takeChunk(buffer.data(), static_cast<std::size_t>(count));
                continue;
            }
            if (count == 0) {
                closePipe(index);
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            {
                std::lock_guard guard(lock);
                ioError = true;
                child->stop(ManagedChild::CloseInput::Yes);
            }
            closePipe(index);
            return;
        }
    }

    void checkTimers()
    {
        std::lock_guard guard(lock);
        const auto now = Clock::now();
        if (timeLimitAt && now >= *timeLimitAt) {
            timeLimitAt.reset();
            if (!isFinished && !cancellation && !timedOut) {
                timedOut = true;
                terminate();
            }
        }
        if (graceAt && now >= *graceAt) {
            graceAt.reset();
            graceElapsed = true;
        }
        if (stopAt && now >= *stopAt) {
            stopAt.reset();
            stopElapsed = true;
        }
    }

    // The poll timeout until the next timer, or -1.
    int nextTimeout()
    {
        std::lock_guard guard(lock);
        std::optional<Clock::time_point> next;
        for (const auto& at : { timeLimitAt, graceAt, stopAt }) {
            if (at)
                next = earlier(next, *at);
        }
        if (!next)
            return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        return static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
    }

    // The finishing step; true once the run has finished.
    bool tryFinish()
    {
        std::optional<int> code;
        int streams = 0;
        bool wasCancelled = false;
        bool wasTimedOut = false;
        std::int64_t limit = 0;
        bool hadIOError = false;
        std::int64_t seen = 0;
        std::int64_t kept = 0;
        std::string preview;
        {
            std::lock_guard guard(lock);
            if (isFinished || !waiting)
                return isFinished;
            const bool ready = exitCode && (openStreams == 0 || graceElapsed);
            if (!ready && !stopElapsed)
                return false;
            isFinished = true;
            code = exitCode;
            streams = openStreams;
            wasCancelled = cancellation;
            wasTimedOut = timedOut;
            limit = limitSeconds;
            hadIOError = ioError;
            seen = observed;
            kept = retained;
            preview = previewBytes;
        }
        // Closing the pipes ends what a background job of the command could
        // still write through them; the job itself keeps running, and no
        // signal reaches its group any more.
        pipes[0].reset();
        pipes[1].reset();
        child->markStopped();
        {
            std::lock_guard guard(lock);
            (void)::fsync(file.get());
            file.reset();
        }
        if (wasCancelled) {
            endedCancelled = true;
            return true;
        }
        std::string text = Text::repairedUTF8(preview);
        text += "\nExit code: " + (code ? std::to_string(*code) : std::string("unknown"));
        if (wasTimedOut)
            text = "Command timed out after " + std::to_string(limit)
                + " seconds and was terminated. Re-run with a larger timeout (up to 600 seconds) or split the work.\n" + text;
        if (static_cast<std::int64_t>(preview.size()) < seen)
            text += "\nOutput preview truncated. Retained " + std::to_string(kept) + " of " + std::to_string(seen) + " bytes at "
                + url.string() + ". Use read with offset/limit to inspect.";
        if (hadIOError)
            text += "\nWarning: output could not be fully retained.";
        if (streams > 0)
            text += "\nNote: a background process still held this command's output when bash exited, so output after that point "
                    "was not read and the process may be stopped by SIGPIPE if it writes again. Redirect a background job's "
                    "output to keep it running, for example: cmd > cmd.log 2>&1 &";
        const bool isError = !code || *code != 0 || hadIOError || wasTimedOut;
        result = toolTextResult(std::move(text), isError);
        return true;
    }

    void readLoop()
    {
        std::vector<char> buffer(readBufferBytes);
        for (;;) {
            std::array<pollfd, 3> descriptors {};
            nfds_t count = 0;
            descriptors[count++] = { wake.get(), POLLIN, 0 };
            std::array<std::size_t, 2> pipeOf {};
            for (std::size_t index = 0; index < 2; ++index) {
                if (pipes[index]) {
                    pipeOf[count - 1] = index;
                    descriptors[count++] = { pipes[index].get(), POLLIN, 0 };
                }
            }
            const int ready = ::poll(descriptors.data(), count, nextTimeout());
            if (ready < 0 && errno != EINTR) {
                // Nothing can be read or timed any more: stop the command and
                // finish at once with what was read.
                std::lock_guard guard(lock);
                ioError = true;
                if (!cancellation && !timedOut)
                    terminate();
                stopElapsed = true;
            }
            if (ready > 0) {
                if (descriptors[0].revents & POLLIN) {
                    std::uint64_t drained = 0;
                    (void)!::read(wake.get(), &drained, sizeof drained);
                }
                for (nfds_t slot = 1; slot < count; ++slot) {
                    if (descriptors[slot].revents != 0)
                        readAvailable(pipeOf[slot - 1], buffer);
                }
            }
            checkTimers();
            if (tryFinish())
                break;
        }
        finished->set();
    }
};

ShellRun::ShellRun(asio::any_io_executor executor, std::string command, std::filesystem::path cwd,
    std::filesystem::path outputDirectory, ProgressCallback onUpdate)
    : state_(std::make_shared<State>(std::move(executor), std::move(onUpdate)))
{
    Files::createFolders(outputDirectory);
    state_->url = outputDirectory / (randomUUIDText() + ".log");
    state_->file.reset(::open(state_->url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!state_->file)
        throw AgentError("tool_output", "Cannot create retained tool output");
    state_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->wake)
        throw SystemError(errno, "Cannot start the shell reader");

    std::vector<std::string> arguments { "--noprofile", "--norc", "-c", std::move(command) };
    state_->child = std::make_unique<ManagedChild>("/bin/bash", std::move(arguments), std::move(cwd), ManagedChild::environment());
    state_->child->closeInput();
    state_->pipes[0] = state_->child->takeOutput();
    state_->pipes[1] = state_->child->takeErrors();
    setNonBlocking(state_->pipes[0].get());
    setNonBlocking(state_->pipes[1].get());
}

ShellRun::~ShellRun()
{
    if (state_->reader.joinable()) {
        state_->cancel();
        state_->reader.join();
    }
}

const std::filesystem::path& ShellRun::outputFile() const
{
    return state_->url;
}

asio::awaitable<JSON> ShellRun::run(std::int64_t timeoutSeconds)
{
    const std::shared_ptr<State> state = state_;
    state->finished = std::make_shared<CompletionSignal>(state->loopExecutor);
    {
        std::lock_guard guard(state->lock);
        state->waiting = true;
        state->limitSeconds = timeoutSeconds;
        state->timeLimitAt = Clock::now() + std::chrono::seconds(timeoutSeconds);
    }
    const std::weak_ptr<State> weak = state;
    state->child->setTerminationHandler([weak](int status) {
        if (const auto alive = weak.lock())
            alive->processExited(status);
    });
    state->reader = std::thread([state] { state->readLoop(); });

    // The wait ends early only when the caller is cancelled, in whatever form
    // that arrives; the command is then stopped and the run awaited to its end.
    bool cancelled = false;
    try {
        co_await state->finished->wait();
    } catch (...) {
        cancelled = true;
    }
    if (cancelled) {
        state->cancel();
        co_await state->finished->waitToEnd();
    }
    if (state->endedCancelled)
        throw Cancelled();
    co_return std::move(*state->result);
}

} // namespace quix
