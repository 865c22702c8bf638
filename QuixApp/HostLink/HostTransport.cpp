#include "HostLink/HostTransport.h"

#include "Platform/Base/PlatformError.h"
#include "Platform/Foundation/ProcessLauncher.h"

#include "Concurrency/Cancelled.h"
#include "Files/FileDescriptor.h"
#include "Values/AgentError.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <tuple>

namespace quix::app {

namespace {

void makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The status as the user reads it: the exit code, or the signal's number.
std::int32_t terminationStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return waitStatus;
}

bool isUncounted(const WireValue& frame)
{
    const auto* object = frame.objectIfAny();
    if (!object)
        return false;
    const auto* method = textMember(*object, "method");
    if (method && *method == "turn.stop")
        return true;
    const auto* kind = textMember(*object, "kind");
    return kind && (*kind == "capture.ack" || *kind == "read.cancel");
}

bool isCaptureAck(const WireValue& frame)
{
    const auto* object = frame.objectIfAny();
    const auto* kind = object ? textMember(*object, "kind") : nullptr;
    return kind && *kind == "capture.ack";
}

} // namespace

// --- pipes -------------------------------------------------------------------

// The writer of the host's standard input. Frames wait in a list; the pipe's
// write readiness is awaited only while the pipe is full. Closing completes
// every waiting frame (releasing its slot) and closes the descriptor, which
// is how the host sees the end of its input. On the transport's strand only.
class HostPipeWriter {
public:
    HostPipeWriter(asio::any_io_executor strand, FileDescriptor fd, std::function<void(bool)> completed,
        std::function<void()> failed)
        : completed_(std::move(completed))
        , failed_(std::move(failed))
    {
        makeNonBlocking(fd.get());
        source_.emplace(strand, fd.release());
    }

    ~HostPipeWriter() { close(); }

    HostPipeWriter(const HostPipeWriter&) = delete;
    HostPipeWriter& operator=(const HostPipeWriter&) = delete;

    void write(std::string bytes, bool counted)
    {
        if (!source_) {
            completed_(counted);
            failed_();
            return;
        }
        pending_.push_back(Entry { std::move(bytes), counted });
        pump();
    }

    void close()
    {
        if (!source_)
            return;
        auto source = std::move(*source_);
        source_.reset();
        auto entries = std::move(pending_);
        pending_.clear();
        offset_ = 0;
        std::error_code ignored;
        source.close(ignored); // a pending wait ends aborted and does nothing
        for (const auto& entry : entries)
            completed_(entry.counted);
    }

private:
    struct Entry {
        std::string bytes;
        bool counted;
    };

    void pump()
    {
        while (source_ && !pending_.empty()) {
            auto& entry = pending_.front();
            const ssize_t written = ::write(source_->native_handle(), entry.bytes.data() + offset_,
                entry.bytes.size() - offset_);
            if (written > 0) {
                offset_ += static_cast<std::size_t>(written);
                if (offset_ < entry.bytes.size())
                    continue;
                const bool counted = entry.counted;
                pending_.pop_front();
                offset_ = 0;
                completed_(counted);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                arm();
                return;
            }
            close();
            failed_();
            return;
        }
    }

    void arm()
    {
        if (isArmed_ || !source_)
            return;
        isArmed_ = true;
        std::weak_ptr<bool> alive = alive_;
        source_->async_wait(asio::posix::stream_descriptor::wait_write, [this, alive](std::error_code error) {
            if (!alive.lock())
                return;
            isArmed_ = false;
            if (!error)
                pump();
        });
    }

    std::function<void(bool)> completed_;
    std::function<void()> failed_;
    std::optional<asio::posix::stream_descriptor> source_;
    bool isArmed_ { false };
    std::deque<Entry> pending_;
    std::size_t offset_ { 0 };
    std::shared_ptr<bool> alive_ { std::make_shared<bool>(true) };
};

// A reader of one of the host's output pipes. Each readiness takes at most
// four reads of 65,536 bytes; data left unread keeps the pipe ready, so the
// next wait fires at once. An empty buffer passed to `receive` is the end of
// the stream. On the transport's strand only.
class HostPipeReader {
public:
    static constexpr std::size_t bufferSize = 65'536;
    static constexpr int attempts = 4;

    HostPipeReader(asio::any_io_executor strand, FileDescriptor fd, std::function<void(std::string_view)> receive,
        std::function<void()> failed)
        : receive_(std::move(receive))
        , failed_(std::move(failed))
    {
        makeNonBlocking(fd.get());
        source_.emplace(strand, fd.release());
        arm();
    }

    // Without an end of stream: the reader goes with its transport.
    ~HostPipeReader() { end(); }

    HostPipeReader(const HostPipeReader&) = delete;
    HostPipeReader& operator=(const HostPipeReader&) = delete;

    void drain()
    {
        if (ended_ || !source_)
            return;
        buffer_.resize(bufferSize);
        for (int attempt = 0; attempt < attempts && !ended_; ++attempt) {
            const ssize_t count = ::read(source_->native_handle(), buffer_.data(), buffer_.size());
            if (count > 0) {
                receive_(std::string_view(buffer_.data(), static_cast<std::size_t>(count)));
                continue;
            }
            if (count == 0) {
                finish();
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EINTR)
                continue;
            failed_();
            finish();
            return;
        }
    }

    void finish()
    {
        if (ended_)
            return;
        ended_ = true;
        closeSource();
        receive_(std::string_view());
    }

    void end()
    {
        ended_ = true;
        closeSource();
    }

private:
    void closeSource()
    {
        if (!source_)
            return;
        std::error_code ignored;
        source_->close(ignored);
        source_.reset();
    }

    void arm()
    {
        if (!source_ || ended_)
            return;
        std::weak_ptr<bool> alive = alive_;
        source_->async_wait(asio::posix::stream_descriptor::wait_read, [this, alive](std::error_code error) {
            if (!alive.lock() || error)
                return;
            drain();
            arm();
        });
    }

    std::function<void(std::string_view)> receive_;
    std::function<void()> failed_;
    std::optional<asio::posix::stream_descriptor> source_;
    std::vector<char> buffer_;
    bool ended_ { false };
    std::shared_ptr<bool> alive_ { std::make_shared<bool>(true) };
};

// --- environment -------------------------------------------------------------

std::map<std::string, std::string> hostEnvironment(const std::string& path, const std::string& version,
    bool benchmark, const std::function<std::optional<std::string>(const std::string&)>& read)
{
    std::string temporary;
    if (auto scratch = read("QUIX_APP_SCRATCH_ROOT"))
        temporary = *scratch;
    else if (auto tmp = read("TMPDIR"); tmp && !tmp->empty())
        temporary = *tmp;
    else
        temporary = "/tmp";
    return {
        { "HOME", read("HOME").value_or("") },
        { "PATH", path },
        { "LANG", "en_US.UTF-8" },
        { "TMPDIR", temporary },
        { "QUIX_APP_VERSION", version },
        { "QUIX_APP_BENCHMARK", benchmark ? "1" : "0" },
    };
}

std::map<std::string, std::string> hostEnvironment(const std::string& path, const std::string& version, bool benchmark)
{
    return hostEnvironment(path, version, benchmark, [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    });
}

// --- the transport -----------------------------------------------------------

std::shared_ptr<HostTransport> HostTransport::make(asio::any_io_executor executor, Clock& clock,
    CaptureConsumer capture, Receive receive)
{
    return std::shared_ptr<HostTransport>(
        new HostTransport(std::move(executor), clock, std::move(capture), std::move(receive)));
}

HostTransport::HostTransport(asio::any_io_executor executor, Clock& clock, CaptureConsumer capture, Receive receive)
    : queue_(std::move(executor))
    , clock_(clock)
    , receive_(std::move(receive))
    , capture_(std::move(capture))
{
}

HostTransport::~HostTransport()
{
    for (const auto& escalation : escalations_)
        escalation.cancel();
    captureTask_.cancel();
    // The last reference may go on any thread while a pipe handler runs on
    // the queue, so the pipes and the process end there: the pipes close,
    // and a process still running is killed by its handle.
    auto pipes = std::make_shared<std::tuple<std::unique_ptr<HostPipeWriter>, std::unique_ptr<HostPipeReader>,
        std::unique_ptr<HostPipeReader>, std::shared_ptr<ChildProcess>>>(
        std::move(input_), std::move(output_), std::move(errorOutput_), std::move(process_));
    asio::post(queue_.strand(), [pipes] { });
}

void HostTransport::report(TransportEvent event)
{
    if (receive_)
        receive_(std::move(event));
}

void HostTransport::launch(std::filesystem::path executable, std::vector<std::string> arguments,
    std::filesystem::path workingDirectory, std::map<std::string, std::string> environment)
{
    std::weak_ptr<HostTransport> weak = weak_from_this();
    asio::post(queue_.strand(),
        [weak, executable = std::move(executable), arguments = std::move(arguments),
            workingDirectory = std::move(workingDirectory), environment = std::move(environment)]() mutable {
            if (auto self = weak.lock())
                self->launchOnQueue(std::move(executable), std::move(arguments), std::move(workingDirectory),
                    std::move(environment));
        });
}

void HostTransport::launchOnQueue(std::filesystem::path executable, std::vector<std::string> arguments,
    std::filesystem::path workingDirectory, std::map<std::string, std::string> environment)
{
    if (process_ || stopping_)
        return;
    std::weak_ptr<HostTransport> weak = weak_from_this();
    LaunchRequest request;
    request.executable = std::move(executable);
    request.arguments = std::move(arguments);
    request.workingDirectory = std::move(workingDirectory);
    request.environment = std::move(environment);
    // The waiting thread only reads the status; the rest happens on the queue.
    auto strand = queue_.strand();
    request.terminationHandler = [weak, strand](int waitStatus) {
        asio::post(strand, [weak, waitStatus] {
            if (auto self = weak.lock())
                self->handleExit(terminationStatus(waitStatus));
        });
    };
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::launch(std::move(request));
    } catch (const PlatformError&) {
        stopping_ = true;
        report(TransportEvent::failed(cannotStartMessage));
        report(TransportEvent::exited(127));
        return;
    }
    input_ = std::make_unique<HostPipeWriter>(
        queue_.strand(), std::move(child->standardInput()),
        [weak](bool counted) {
            if (!counted)
                return;
            if (auto self = weak.lock())
                self->releaseSlot();
        },
        [weak] {
            if (auto self = weak.lock())
                self->report(TransportEvent::failed(interruptedMessage));
        });
    output_ = std::make_unique<HostPipeReader>(
        queue_.strand(), std::move(child->standardOutput()),
        [weak](std::string_view bytes) {
            if (auto self = weak.lock())
                self->receiveOutput(bytes);
        },
        [weak] {
            if (auto self = weak.lock())
                self->report(TransportEvent::failed(outputInterruptedMessage));
        });
    // Standard error is read and thrown away, never shown or logged.
    errorOutput_ = std::make_unique<HostPipeReader>(
        queue_.strand(), std::move(child->standardError()), [](std::string_view) { }, [] { });
    process_ = std::move(child);
}

void HostTransport::send(WireValue frame)
{
    const bool counted = !isUncounted(frame);
    if (counted) {
        bool isFull = false;
        {
            std::lock_guard guard(sendLock_);
            if (pendingCommands_ > pendingFrameLimit - 1)
                isFull = true;
            else
                ++pendingCommands_;
        }
        if (isFull) {
            report(TransportEvent::failed(queueFullMessage));
            return;
        }
    }
    std::weak_ptr<HostTransport> weak = weak_from_this();
    asio::post(queue_.strand(), [weak, frame = std::move(frame), counted]() mutable {
        if (auto self = weak.lock())
            self->writeOnQueue(std::move(frame), counted);
    });
}

std::int64_t HostTransport::pendingCount() const
{
    std::lock_guard guard(sendLock_);
    return pendingCommands_;
}

void HostTransport::releaseSlot()
{
    std::lock_guard guard(sendLock_);
    --pendingCommands_;
}

void HostTransport::writeOnQueue(WireValue frame, bool counted)
{
    if (stopping_ && !isCaptureAck(frame)) {
        if (counted)
            releaseSlot();
        return;
    }
    std::string bytes;
    bool isWritable = input_ != nullptr;
    if (isWritable) {
        try {
            bytes = encodeFrame(frame);
            isWritable = bytes.size() <= frameLimit;
        } catch (const JSON::EncodingError&) {
            isWritable = false;
        }
    }
    if (!isWritable) {
        if (counted)
            releaseSlot();
        report(TransportEvent::failed(interruptedMessage));
        return;
    }
    bytes.push_back('\n');
    input_->write(std::move(bytes), counted);
}

void HostTransport::receiveOutput(std::string_view bytes)
{
    // The decoder does not recover from a bad line: the connection is over,
    // and nothing the host writes after it is delivered.
    if (outputFailed_)
        return;
    if (bytes.empty()) {
        if (decoder_.pending().empty())
            return;
        report(TransportEvent::failed(invalidFrameMessage));
        askToTerminate();
        return;
    }
    std::vector<WireObject> frames;
    try {
        frames = decoder_.append(bytes);
    } catch (const WireFailure&) {
        outputFailed_ = true;
        report(TransportEvent::failed(invalidFrameMessage));
        askToTerminate();
        return;
    } catch (const AgentError&) {
        outputFailed_ = true;
        report(TransportEvent::failed(invalidFrameMessage));
        askToTerminate();
        return;
    }
    for (auto& frame : frames) {
        const auto* kind = textMember(frame, "kind");
        if (kind && *kind == "ready") {
            const auto* epoch = textMember(frame, "hostEpoch");
            hostEpoch_ = epoch ? std::optional<std::string>(*epoch) : std::nullopt;
        } else if (kind && *kind == "capture") {
            handleCaptureFrame(frame);
            continue;
        }
        report(TransportEvent::frame(std::move(frame)));
    }
}

void HostTransport::askToTerminate()
{
    if (process_ && !process_->hasExited())
        process_->signalGroup(SIGTERM);
}

void HostTransport::stop()
{
    std::weak_ptr<HostTransport> weak = weak_from_this();
    asio::post(queue_.strand(), [weak] {
        if (auto self = weak.lock())
            self->stopOnQueue();
    });
}

void HostTransport::stopOnQueue()
{
    if (stopping_)
        return;
    stopping_ = true;
    bool sentShutdown = false;
    if (hostEpoch_ && input_) {
        try {
            WireObject shutdown {
                { "v", WireValue(1) },
                { "kind", WireValue("shutdown") },
                { "hostEpoch", WireValue(*hostEpoch_) },
            };
            auto bytes = encodeFrame(WireValue(std::move(shutdown)));
            bytes.push_back('\n');
            input_->write(std::move(bytes), false);
            sentShutdown = true;
        } catch (const JSON::EncodingError&) {
        }
    }
    if (!sentShutdown)
        input_.reset(); // the host sees the end of its input
    escalate(terminateAfter, SIGTERM);
    escalate(killAfter, SIGKILL);
}

void HostTransport::escalate(std::chrono::milliseconds delay, int signal)
{
    if (!process_)
        return;
    escalations_.push_back(
        spawnTask(queue_.strand(), escalateLater(weak_from_this(), process_, delay, signal), "HostTransport.escalate"));
}

asio::awaitable<void> HostTransport::escalateLater(std::weak_ptr<HostTransport> weak,
    std::shared_ptr<ChildProcess> process, std::chrono::milliseconds delay, int signal)
{
    Clock* clock = nullptr;
    if (auto self = weak.lock())
        clock = &self->clock_;
    if (!clock)
        co_return;
    try {
        co_await clock->sleepFor(delay);
    } catch (const Cancelled&) {
        co_return;
    }
    // The process that was running when the stop began, whatever the
    // transport holds now.
    if (!process->hasExited())
        process->signalGroup(signal);
}

void HostTransport::handleExit(std::int32_t status)
{
    stopping_ = true;
    // Complete frames still in the pipe arrive before the end; a line cut
    // short is reported as truncated.
    if (output_) {
        output_->drain();
        output_->finish();
    }
    if (errorOutput_) {
        errorOutput_->drain();
        errorOutput_->finish();
    }
    input_.reset();
    output_.reset();
    errorOutput_.reset();
    process_.reset();
    capturePackets_.reset();
    if (capture_ && hostEpoch_) {
        report(TransportEvent::failed(status != 0
                ? "Runtime interrupted (" + std::to_string(status) + "). No request was replayed."
                : "Runtime stopped"));
        spawnTask(queue_.strand(), finishCapture(shared_from_this(), status), "HostTransport.finishCapture");
        return;
    }
    report(TransportEvent::exited(status));
}

} // namespace quix::app
