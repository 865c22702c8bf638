#pragma once

// One running quix-native-host process of one project: started with a fixed
// environment and three pipes, fed frames on its standard input, read frame
// by frame on its standard output, its standard error read and thrown away,
// stopped on request, and everything that happens reported as a
// TransportEvent to one receiver.
//
// The queue. All state lives on one strand of the event loop the transport is
// given, the host's serial queue: the process, the pipe sources, the frame
// decoder, the capture reassembly, the host epoch and the stopping flag. The
// pipes are non-blocking; their readiness is watched by the loop, and their
// handlers run on the strand. The one exception is the count of pending
// frames, which send() updates on the caller's thread under a lock.
//
// Writing never blocks: unwritten bytes wait in the writer's list, and the
// writer waits for room only while the pipe is full. Reading takes at most
// four 65,536-byte reads per readiness, so a busy host cannot hold the strand.
//
// Nothing is ever resent. A frame that cannot be written is dropped and
// reported; the supervisor ends the connection and fails whoever waits.
//
// The receiver is called on the strand, from the capture tasks, or on the
// caller's thread of send() when the command queue is full; it must take
// events from any thread without waiting (the supervisor's inbox does).
//
// SIGPIPE: Linux has no per-descriptor switch; the application ignores the
// signal as a whole, so a write to a host that has gone fails with EPIPE.

#include "HostLink/CapturePacketReader.h"
#include "HostLink/HostFrameDecoder.h"
#include "HostLink/TransportEvent.h"
#include "HostLink/WireValue.h"

#include "Concurrency/Actor.h"
#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {

class ChildProcess;
class HostPipeReader;
class HostPipeWriter;

// Builds the complete environment of a host process: exactly HOME, PATH,
// LANG, TMPDIR, QUIX_APP_VERSION and QUIX_APP_BENCHMARK. TMPDIR is the
// application's QUIX_APP_SCRATCH_ROOT when that is set (even empty), else the
// system's temporary folder. `read` reads the application's own environment.
[[nodiscard]] std::map<std::string, std::string> hostEnvironment(const std::string& path, const std::string& version,
    bool benchmark, const std::function<std::optional<std::string>(const std::string&)>& read);
// The same with this process's environment.
[[nodiscard]] std::map<std::string, std::string> hostEnvironment(const std::string& path, const std::string& version,
    bool benchmark);

class HostTransport : public std::enable_shared_from_this<HostTransport> {
public:
    using Receive = std::function<void(TransportEvent)>;
    // Stores one capture packet; returns once it is stored, throws when it
    // could not be.
    using CaptureConsumer = std::function<asio::awaitable<void>(WireObject)>;

    static constexpr std::int64_t pendingFrameLimit = 32;
    static constexpr std::size_t frameLimit = 4'194'304;
    static constexpr std::chrono::milliseconds terminateAfter { 3500 };
    static constexpr std::chrono::milliseconds killAfter { 5000 };

    static constexpr const char* interruptedMessage = "The host connection was interrupted. No command was replayed.";
    static constexpr const char* queueFullMessage = "The host command queue is full.";
    static constexpr const char* outputInterruptedMessage = "The host output pipe was interrupted.";
    static constexpr const char* invalidFrameMessage = "The bundled host sent an invalid or oversized frame.";
    static constexpr const char* cannotStartMessage = "The bundled host could not start. Reinstall this build.";
    static constexpr const char* captureNotFinalizedMessage = "The interrupted request capture could not be finalized.";

    // `executor` must belong to an event loop (the pipes are watched by it);
    // the stop's escalation sleeps on `clock`, which must outlive the
    // transport. `capture` may be empty.
    static std::shared_ptr<HostTransport> make(asio::any_io_executor executor, Clock& clock,
        CaptureConsumer capture, Receive receive);
    ~HostTransport();

    HostTransport(const HostTransport&) = delete;
    HostTransport& operator=(const HostTransport&) = delete;

    // Starts the process on the queue and returns at once. A start failure
    // is reported as the could-not-start failure, then an exit with 127.
    void launch(std::filesystem::path executable, std::vector<std::string> arguments,
        std::filesystem::path workingDirectory, std::map<std::string, std::string> environment);

    // Hands one frame to the writer; any thread, never blocks. "turn.stop",
    // "capture.ack" and "read.cancel" frames are not counted; at most 32
    // counted frames are pending, and the 33rd is dropped and reported.
    void send(WireValue frame);

    // Asks the host to end (the shutdown frame, or the end of its input
    // before a "ready" frame), then SIGTERM after 3.5 s and SIGKILL after 5 s
    // if it is still running. Safe to call more than once.
    void stop();

    // Counted frames accepted by send() and not yet written or dropped.
    [[nodiscard]] std::int64_t pendingCount() const;

private:
    struct Private;

    HostTransport(asio::any_io_executor executor, Clock& clock, CaptureConsumer capture, Receive receive);

    void launchOnQueue(std::filesystem::path executable, std::vector<std::string> arguments,
        std::filesystem::path workingDirectory, std::map<std::string, std::string> environment);
    void writeOnQueue(WireValue frame, bool counted);
    void stopOnQueue();
    void receiveOutput(std::string_view bytes);
    void handleExit(std::int32_t status);
    void handleCaptureFrame(const WireObject& frame);
    void sendCaptureAck(WireValue transferID, WireValue hostEpoch, bool accepted);
    void releaseSlot();
    void askToTerminate();
    void report(TransportEvent event);
    void escalate(std::chrono::milliseconds delay, int signal);
    static asio::awaitable<void> storePacket(std::weak_ptr<HostTransport> weak, WireObject packet,
        WireValue transferID, WireValue hostEpoch);
    static asio::awaitable<void> finishCapture(std::shared_ptr<HostTransport> self, std::int32_t status);
    static asio::awaitable<void> escalateLater(std::weak_ptr<HostTransport> weak, std::shared_ptr<ChildProcess> process,
        std::chrono::milliseconds delay, int signal);

    Actor queue_;
    Clock& clock_;
    std::shared_ptr<ChildProcess> process_;
    std::unique_ptr<HostPipeWriter> input_;
    std::unique_ptr<HostPipeReader> output_;
    std::unique_ptr<HostPipeReader> errorOutput_;
    HostFrameDecoder decoder_;
    const Receive receive_;
    mutable std::mutex sendLock_;
    std::int64_t pendingCommands_ { 0 };
    const CaptureConsumer capture_;
    TaskHandle captureTask_;
    bool capturePending_ { false };
    CapturePacketReader capturePackets_;
    std::optional<std::string> hostEpoch_;
    bool stopping_ { false };
    bool outputFailed_ { false };
    std::vector<TaskHandle> escalations_;
};

} // namespace quix::app
