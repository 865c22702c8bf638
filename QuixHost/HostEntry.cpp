#include "HostEntry.h"

#include "HostJournalAppliers.h"
#include "ProtocolWriter.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/Task.h"
#include "Context/CompactionRun.h"
#include "Context/RequestInstructions.h"
#include "Protocol/HostProtocol.h"
#include "Protocol/NDJSONDecoder.h"
#include "Protocol/NativeHostService.h"
#include "RunLoop/ToolCallBatch.h"
#include "RunLoop/TurnRunLoop.h"
#include "Values/JSON.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

// How the host runs and ends.
//
// The main thread is the input loop: it blocks in read(2) on standard input
// (which may be a pipe or a regular file, so it is never put under an event
// loop) and hands the decoded frames to the service one at a time, in arrival
// order. Commands then run as tasks on the event loop.
//
// The reader does not wait for the service to take each frame before reading
// on: the frames of one read go to the service in a task that first waits for
// the task of the read before, which keeps the order while the reader is
// already back in read(2). A hand-over between threads costs tens of
// microseconds, and waiting for one per frame would cap the host at one
// command per round trip between threads. What is read ahead is bounded: once
// more than `readAheadLimit` bytes wait for the service, the reader waits for
// it, so a stalled service stops the reading (and, through the full pipe, the
// application) instead of growing memory.
//
// That task runs on the service's own strand. The frames then reach the
// service by a plain call on its actor, where the task of a separate strand
// would hop onto the service's strand and back for every frame: each hop is a
// trip through the loop's queue, and with more than one loop thread it may
// wake a sleeping thread for nothing. From the read to the reply a command
// then crosses threads once (reader to loop) and goes through the loop's queue
// twice more, on the service's strand: when this task starts, and when the
// command's own task starts. That task writes the reply itself while the
// output is idle (ProtocolWriter).
//
// Every frame handed over may answer at once, so frames go over only while the
// output has room for those answers (see handOverWhileRoom): an application
// that stops reading stops the hand-over instead of driving the writer to its
// fatal back-pressure limit. Meanwhile the reader sleeps in poll(2) on standard
// input and on an eventfd that the writer and the hand-over tasks signal when
// room appears; it goes on reading up to `readAheadLimit`, and the frames that
// never answer ("shutdown" with this host's epoch, "read.cancel",
// "capture.ack") go to the service at once, ahead of the commands that wait.
// Kept in line behind those commands, a shutdown could not reach a host whose
// application has stopped reading.
//
// SIGTERM and SIGINT are caught by a handler that only posts a semaphore; a
// thread waiting on it starts the shutdown. A caught
// signal goes back to its default action in every program the host starts,
// which neither an ignored nor a blocked signal would.
//
// Every way out ends the process with _exit once the output is drained: the
// shutdown may be started by a signal, a shutdown frame and the end of input
// at once, from different threads, and whichever finishes first ends the
// process without tearing down objects another thread still uses.

namespace quix {

namespace {

constexpr std::string_view invalidInput = "Invalid or incomplete host protocol; no input payload logged";

// Large enough for a pipe's whole buffer, so that one read takes everything
// the application has written so far.
constexpr std::size_t readSize = 256 * 1024;

// Input bytes read but not yet taken by the service: two of the largest frames.
constexpr std::size_t readAheadLimit = 2 * HostProtocol::commandFrameLimit;

// Frames handed to the service at once while the output has room.
constexpr std::size_t chunkSize = 16;

// Standard input failed in a way that is not the end of input.
class InputBroken : public std::runtime_error {
public:
    InputBroken()
        : std::runtime_error("standard input failed")
    {
    }
};

void writeStandardError(std::string_view line)
{
    std::string text(line);
    text.push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nowhere left to report to
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void endProcess(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

// The loop runs only short steps (blocking work goes to the worker pool), so
// it needs few threads. Every extra idle thread makes each hop between strands
// likely to wake another thread instead of running on the current one, and a
// wake costs tens of microseconds: measured over pipes, a command's round trip
// took about 85 us with one thread, 105 us with two and 135 us with eight, and
// 32 commands in flight went from 67,000 to 42,000 to 7,000 a second. With the
// spin below the two are close (about 52 us with one thread and 45 us with
// two; 61,000 and 58,000 commands a second at 32 in flight), and two keep one
// long step from stopping every other actor.
constexpr std::size_t loopThreadCount = 2;

// A loop thread that runs out of work looks for more this long before it
// sleeps. The application mostly sends a command right after the reply to the
// one before, and a frame handed to a sleeping thread waits tens of
// microseconds for it to wake; a spinning thread takes it at once. Measured
// over pipes, a command's round trip from a client that answers at once went
// from about 105 us to 45 us at the median with 50 us of spinning; the
// application's supervisor takes longer between a reply and its next command
// (its main thread wakes for the reply first), and with 50 us the host had
// mostly gone to sleep by then: its round trips took 2.7 to 3.2 times a bare
// pipe client's, and 1.5 to 1.7 times with 250 us. An idle host still sleeps:
// the spin ends this long after the last frame handed over or written, not
// after the last step. A streamed reply is a long run of steps that only the
// loop's own threads and the network make; spinning after each of them kept
// both threads busy for the whole stream (one spinning while the other
// worked), about as much processor time again as the stream itself.
constexpr std::chrono::microseconds loopSpinBeforeSleep { 250 };

// Posted by the signal handler (sem_post is safe there) and awaited by the
// signal thread.
sem_t signalsCaught;

extern "C" void noteSignal(int)
{
    const int savedErrno = errno;
    ::sem_post(&signalsCaught);
    errno = savedErrno;
}

class Host {
public:
    Host()
        : service_(NativeHostService::create(loop_.executor(),
            [this](HostOutput output) {
                // The application answers what it reads.
                loop_.keepSpinning();
                writer_.emit(std::move(output));
            },
            environment()))
    {
        writer_.setRoomListener([this] { wakeReader(); });
    }

    // What the host hands its service: the defaults, the journal appliers
    // composed for this program, and a run loop that runs tool calls and
    // compacts its chats' contexts.
    [[nodiscard]] static NativeHostService::Environment environment()
    {
        NativeHostService::Environment environment;
        environment.journalAppliers = hostJournalAppliers();
        // One preparation and one compactor serve every chat: the run loop's
        // requests, its compactions and the "context.compact" command.
        auto preparation = std::make_shared<InstructionsPreparation>();
        auto compactor = std::make_shared<SessionCompactor>(std::make_shared<SystemClock>(), preparation);
        environment.runLoop = std::make_shared<TurnRunLoop>(
            std::make_shared<SystemClock>(), preparation, std::make_shared<ToolCallBatch>(), compactor);
        environment.compactor = compactor;
        return environment;
    }

    // Both sources run before any input is read.
    void startSignalSources()
    {
        ::sem_init(&signalsCaught, 0, 0);
        std::thread([this] {
            for (;;) {
                if (::sem_wait(&signalsCaught) == 0)
                    beginShutdown();
            }
        }).detach();

        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    // Reads standard input to its end and hands every frame to the service.
    // Throws when the input is not the protocol (the decoder's errors) or
    // cannot be read, once the frames read before the failure have been
    // handed over.
    void readInputLoop()
    {
        NDJSONDecoder decoder;
        std::vector<char> buffer(readSize);
        try {
            for (;;) {
                handOverWhileRoom();
                if (waiting_.empty()) {
                    if (!inputOpen_)
                        return;
                    if (readAhead_.load() > readAheadLimit)
                        waitForHandOver();
                    readOnce(decoder, buffer, Blocking::Yes);
                    continue;
                }
                handOverFramesWithoutAnswers();
                waitForRoomOrInput(decoder, buffer);
            }
        } catch (...) {
            inputOpen_ = false;
            for (;;) {
                handOverWhileRoom();
                if (waiting_.empty())
                    break;
                handOverFramesWithoutAnswers();
                waitForRoomOrInput(decoder, buffer);
            }
            throw;
        }
    }

    // Returns once every frame handed over so far has been taken by the service.
    void waitForHandOver()
    {
        runBlocking(loop_.executor(), lastHandOver_.join());
    }

    // Starts a shutdown of its own; the first to finish ends the process.
    void beginShutdown()
    {
        std::thread([this] {
            shutDownService();
            writer_.close();
            endProcess(0);
        }).detach();
    }

    // The end of input, normal or not; the frames read before it still reach
    // the service first.
    [[noreturn]] void finishAfterInput()
    {
        waitForHandOver();
        writer_.reader().set(ReaderState::Flag::InputEnded);
        shutDownService();
        writer_.close();
        endProcess(0);
    }

private:
    // A decoded frame that waits to be handed over, with the input bytes it
    // releases once the service has taken it.
    struct WaitingFrame {
        JSON frame;
        std::size_t bytes { 0 };
    };

    enum class Blocking { No, Yes };

    // One read of standard input; its frames join `waiting_`. At the end of
    // input `inputOpen_` is cleared. Throws the decoder's errors and
    // InputBroken.
    void readOnce(NDJSONDecoder& decoder, std::vector<char>& buffer, Blocking blocking)
    {
        const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count < 0) {
            if (blocking == Blocking::Yes)
                waitForInputAfterFailedRead();
            else if (errno != EINTR && errno != EAGAIN)
                throw InputBroken();
            return;
        }
        if (count == 0) {
            inputOpen_ = false;
            readAhead_.fetch_sub(std::exchange(unassignedBytes_, 0));
            decoder.finish();
            return;
        }
        const auto bytes = static_cast<std::size_t>(count);
        readAhead_.fetch_add(bytes);
        unassignedBytes_ += bytes;
        std::vector<JSON> frames = decoder.feed(std::string_view(buffer.data(), bytes));
        for (JSON& frame : frames)
            waiting_.push_back(WaitingFrame { std::move(frame), 0 });
        // The bytes of a read go with its last frame; a read that ended no
        // line passes them on to the next frame.
        if (!frames.empty())
            waiting_.back().bytes = std::exchange(unassignedBytes_, 0);
    }

    // Every frame handed over may answer at once (a refusal, a repeated reply),
    // and up to 32 admitted commands answer later. Frames are therefore handed
    // over in small chunks, each only while the uncoalesced outputs waiting to
    // be written, plus the frames not yet taken by the service, leave room for
    // those answers within the writer's 64 places.
    void handOverWhileRoom()
    {
        while (!waiting_.empty()) {
            const std::size_t count = std::min(chunkSize, waiting_.size());
            if (!hasOutputRoom(static_cast<std::ptrdiff_t>(count)))
                return;
            std::vector<JSON> chunk;
            chunk.reserve(count);
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < count; ++i) {
                chunk.push_back(std::move(waiting_.front().frame));
                bytes += waiting_.front().bytes;
                waiting_.pop_front();
            }
            handOver(std::move(chunk), bytes);
        }
    }

    // While commands wait for room, the frames that never answer go ahead of
    // them, in their own order.
    void handOverFramesWithoutAnswers()
    {
        std::vector<JSON> chunk;
        std::size_t bytes = 0;
        for (auto frame = waiting_.begin(); frame != waiting_.end();) {
            if (!answersNothing(frame->frame)) {
                ++frame;
                continue;
            }
            chunk.push_back(std::move(frame->frame));
            bytes += frame->bytes;
            frame = waiting_.erase(frame);
        }
        if (!chunk.empty())
            handOver(std::move(chunk), bytes);
    }

    [[nodiscard]] bool answersNothing(const JSON& frame) const
    {
        const auto* kind = JSON::member(frame, "kind").stringIfAny();
        return kind && (*kind == "read.cancel" || *kind == "capture.ack" || isShutdownRequest(frame));
    }

    // Room for the replies of every command that may be running, the capture
    // packet in flight and the handshake.
    [[nodiscard]] bool hasOutputRoom(std::ptrdiff_t incoming)
    {
        constexpr std::ptrdiff_t budget = ProtocolWriter::slotCount - 32 - 4;
        return writer_.waitingOutputs() + unhandledFrames_.load() + incoming <= budget || writer_.reader().isGone();
    }

    // Sleeps until the output may have room for the next chunk, reading more
    // input meanwhile while the input is open and the read-ahead allows it.
    void waitForRoomOrInput(NDJSONDecoder& decoder, std::vector<char>& buffer)
    {
        const auto incoming = static_cast<std::ptrdiff_t>(std::min(chunkSize, waiting_.size()));
        readerWaiting_.store(true);
        // Announced before the last look, so that room made after the look
        // wakes the poll below.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (hasOutputRoom(incoming)) {
            readerWaiting_.store(false);
            return;
        }
        const bool readsInput = inputOpen_ && readAhead_.load() <= readAheadLimit;
        pollfd sources[2] = {
            { wakeFd_, POLLIN, 0 },
            { readsInput ? STDIN_FILENO : -1, POLLIN, 0 },
        };
        // Without an eventfd (none could be made) the wait looks again every
        // millisecond.
        const int ready = ::poll(sources, 2, wakeFd_ >= 0 ? -1 : 1);
        readerWaiting_.store(false);
        if (ready <= 0)
            return; // EINTR or the fallback's timeout: look again
        if (sources[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (readsInput && sources[1].revents != 0)
            readOnce(decoder, buffer, Blocking::No);
    }

    // Called from the writer's thread and the loop's threads whenever room for
    // output or for read-ahead may have appeared.
    void wakeReader()
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!readerWaiting_.load() || wakeFd_ < 0)
            return;
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }

    void handOver(std::vector<JSON> frames, std::size_t bytes)
    {
        unhandledFrames_.fetch_add(static_cast<std::ptrdiff_t>(frames.size()));
        loop_.keepSpinning();
        auto previous = std::exchange(lastHandOver_, TaskHandle {});
        lastHandOver_ = spawnTask(service_->strand(), handFrames(std::move(previous), std::move(frames), bytes), "input frames");
    }

    asio::awaitable<void> handFrames(TaskHandle previous, std::vector<JSON> frames, std::size_t bytes)
    {
        // Released however the task ends, so that the reader never waits for it in vain.
        struct ReadAheadRelease {
            Host& host;
            std::size_t bytes;
            ~ReadAheadRelease()
            {
                host.readAhead_.fetch_sub(bytes);
                host.wakeReader();
            }
        } release { *this, bytes };
        // Frames of this chunk not yet taken by the service, however the task ends.
        struct UnhandledRelease {
            Host& host;
            std::ptrdiff_t remaining;
            ~UnhandledRelease()
            {
                host.unhandledFrames_.fetch_sub(remaining);
                host.wakeReader();
            }
        } unhandled { *this, static_cast<std::ptrdiff_t>(frames.size()) };

        if (!previous.isFinished())
            co_await previous.join();
        previous = TaskHandle {};
        for (auto& frame : frames) {
            // Taken here rather than by the service, in its place among the
            // frames, so that the frames before it are admitted first.
            if (isShutdownRequest(frame)) {
                beginShutdown();
            } else {
                co_await service_->handleFrame(std::move(frame));
            }
            unhandled.remaining -= 1;
            unhandledFrames_.fetch_sub(1);
            wakeReader();
        }
    }

    // A frame that asks this host to shut down. Any other "shutdown" frame goes
    // to the service, which refuses it as a stale command.
    [[nodiscard]] bool isShutdownRequest(const JSON& frame) const
    {
        if (JSON::integerValue(JSON::member(frame, "v")) != 1)
            return false;
        const auto* kind = JSON::member(frame, "kind").stringIfAny();
        if (!kind || *kind != "shutdown")
            return false;
        const auto* epoch = JSON::member(frame, "hostEpoch").stringIfAny();
        return epoch && *epoch == service_->hostEpoch();
    }

    void shutDownService()
    {
        try {
            runBlocking(loop_.executor(), service_->shutdown());
        } catch (...) {
            // The shutdown reports nothing; whatever escapes it must not keep
            // the process from ending.
        }
    }

    // An interrupted read is repeated, and a non-blocking descriptor handed
    // down by the parent is waited on; anything else breaks the input.
    static void waitForInputAfterFailedRead()
    {
        if (errno == EINTR)
            return;
        if (errno != EAGAIN)
            throw InputBroken();
        pollfd input { STDIN_FILENO, POLLIN, 0 };
        while (::poll(&input, 1, -1) < 0) {
            if (errno != EINTR)
                throw InputBroken();
        }
    }

    // Declaration order is start-up order: the writer, then the loop and the
    // service that emits through it.
    ProtocolWriter writer_;
    EventLoop loop_ { EventLoop::Options { .threadCount = loopThreadCount, .spinBeforeSleep = loopSpinBeforeSleep, .spinWhenAsked = true } };
    std::shared_ptr<NativeHostService> service_;

    // Used by the reader thread only.
    TaskHandle lastHandOver_;
    std::deque<WaitingFrame> waiting_;
    bool inputOpen_ { true };
    // Bytes read that belong to no frame yet: the start of a line.
    std::size_t unassignedBytes_ { 0 };

    // Bytes read whose frames the service has not all taken yet.
    std::atomic<std::size_t> readAhead_ { 0 };
    // Frames handed over and not yet taken by the service.
    std::atomic<std::ptrdiff_t> unhandledFrames_ { 0 };
    // The reader sleeps in poll and wants to hear of room.
    std::atomic<bool> readerWaiting_ { false };
    // Wakes the reader's poll; -1 when it could not be made.
    int wakeFd_ { ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
};

bool asksForVersion(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0)
            return true;
    }
    return false;
}

} // namespace

void failFatally(std::string_view message)
{
    writeStandardError(message);
    ::_exit(70);
}

int runHost(int argc, char** argv)
{
    // A closed output pipe then shows as a failed write, which the writer judges.
    std::signal(SIGPIPE, SIG_IGN);

    if (asksForVersion(argc, argv)) {
        std::printf("quix-native-host %.*s (Quix behavior reference %.*s)\n",
            static_cast<int>(HostProtocol::engineVersion.size()), HostProtocol::engineVersion.data(),
            static_cast<int>(HostProtocol::behaviorReference.size()), HostProtocol::behaviorReference.data());
        return 0;
    }

    // Never destroyed: every path below ends the process, so this frame outlives
    // the threads that use the host.
    Host host;
    host.startSignalSources();
    try {
        host.readInputLoop();
    } catch (...) {
        // Neither the error's text nor any input byte is written.
        writeStandardError(invalidInput);
    }
    host.finishAfterInput();
}

} // namespace quix
