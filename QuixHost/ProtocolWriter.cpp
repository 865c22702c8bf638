#include "ProtocolWriter.h"

#include "HostEntry.h"

#include "Protocol/HostProtocol.h"

#include <cerrno>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quix {

namespace {

constexpr std::string_view outputFailed = "Native host protocol output failed";
constexpr std::string_view backpressureReached = "Native host output backpressure limit reached";

// Waits until the descriptor can take more bytes. A non-blocking output (a
// parent may hand one down) refuses a write while the application is behind
// in reading; that is back-pressure, not a failure. False when the wait itself
// fails; a closed reader shows as the failed write that follows.
bool waitUntilWritable(int fd)
{
    pollfd output { fd, POLLOUT, 0 };
    while (::poll(&output, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// One line with one call where the pipe takes it whole; a line longer than the
// pipe's buffer needs several, which is safe because only the writer's queue
// writes here.
bool writeWholeLine(int fd, std::string_view bytes)
{
    static const char newline = '\n';
    iovec parts[2] = {
        { const_cast<char*>(bytes.data()), bytes.size() },
        { const_cast<char*>(&newline), 1 },
    };
    iovec* part = parts;
    int remaining = 2;
    while (remaining > 0) {
        const ssize_t written = ::writev(fd, part, remaining);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(fd))
                continue;
            return false;
        }
        auto count = static_cast<std::size_t>(written);
        while (remaining > 0 && count >= part->iov_len) {
            count -= part->iov_len;
            ++part;
            --remaining;
        }
        if (remaining > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + count;
            part->iov_len -= count;
        }
    }
    return true;
}

// The stream a frame coalesces into: an event of a type that only reports the
// newest state, for a session named by a string.
std::optional<PendingChanges::Key> coalescingKey(const JSON& frame)
{
    const auto* kind = JSON::member(frame, "kind").stringIfAny();
    if (!kind || *kind != "event")
        return std::nullopt;
    const auto* type = JSON::member(frame, "type").stringIfAny();
    if (!type || (*type != "session.changed" && *type != "session.cost"))
        return std::nullopt;
    const auto* sessionId = JSON::member(frame, "sessionId").stringIfAny();
    if (!sessionId)
        return std::nullopt;
    return PendingChanges::Key { *sessionId, *type };
}

} // namespace

ProtocolWriter::Channel ProtocolWriter::descriptorChannel(int fd, std::function<void(std::string_view message)> failFatally)
{
    Channel channel { [fd](std::string_view bytes) { return writeWholeLine(fd, bytes); }, std::move(failFatally), {} };
    // Only a pipe says how much it holds. This process is its only writer, so
    // an empty pipe stays able to take a line up to its capacity until we write.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
        return channel;
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    if (capacity <= 0)
        return channel;
    channel.fitsWithoutWaiting = [fd, capacity = static_cast<std::size_t>(capacity)](std::size_t lineBytes) {
        int unread = 0;
        return lineBytes <= capacity && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
    };
    return channel;
}

ProtocolWriter::ProtocolWriter()
    : ProtocolWriter(descriptorChannel(STDOUT_FILENO, [](std::string_view message) { failFatally(message); }))
{
}

ProtocolWriter::ProtocolWriter(Channel channel)
    : channel_(std::move(channel))
{
}

ProtocolWriter::~ProtocolWriter()
{
    close();
}

void ProtocolWriter::emit(HostOutput output)
{
    if (reader_.isGone())
        return;
    if (auto* encoded = std::get_if<HostOutput::Encoded>(&output.value)) {
        if (writeInlineIfIdle(encoded->bytes))
            return;
        if (!takeSlot())
            return;
        post([this, bytes = std::move(encoded->bytes)] {
            if (!reader_.isGone())
                write(bytes);
            releaseSlot();
        });
        return;
    }
    emitFrame(std::move(std::get<JSON>(output.value)));
}

void ProtocolWriter::emitFrame(JSON frame)
{
    if (reader_.isGone())
        return;
    if (auto key = coalescingKey(frame)) {
        if (!changes_.offer(*key, std::move(frame)))
            return; // the block queued for the waiting frame writes this one
        post([this, key = std::move(*key)] {
            auto newest = changes_.take(key);
            if (newest && !reader_.isGone())
                encodeAndWrite(*newest);
        });
        return;
    }
    if (channel_.fitsWithoutWaiting) {
        // Encoding first lets an idle writer put the line out at once; an
        // encoding failure is fatal either way.
        std::string bytes;
        try {
            bytes = JSON::encodedData(frame);
        } catch (const JSON::EncodingError&) {
            channel_.failFatally(outputFailed);
            return;
        }
        emit(HostOutput::encoded(std::move(bytes)));
        return;
    }
    if (!takeSlot())
        return;
    post([this, frame = std::move(frame)] {
        if (!reader_.isGone())
            encodeAndWrite(frame);
        releaseSlot();
    });
}

bool ProtocolWriter::writeInlineIfIdle(std::string_view bytes)
{
    if (!channel_.fitsWithoutWaiting || bytes.size() > HostProtocol::outputFrameLimit)
        return false;
    {
        std::lock_guard guard(stateLock_);
        if (queuedBlocks_ > 0 || writingInline_)
            return false;
        writingInline_ = true;
    }
    const bool fits = channel_.fitsWithoutWaiting(bytes.size() + 1);
    if (fits)
        write(bytes);
    std::lock_guard guard(stateLock_);
    writingInline_ = false;
    return fits;
}

void ProtocolWriter::post(std::function<void()> block)
{
    {
        std::lock_guard guard(stateLock_);
        ++queuedBlocks_;
    }
    queue_.post([this, block = std::move(block)] {
        block();
        std::lock_guard guard(stateLock_);
        --queuedBlocks_;
    });
}

void ProtocolWriter::setRoomListener(std::function<void()> listener)
{
    roomListener_ = std::move(listener);
}

void ProtocolWriter::releaseSlot()
{
    waitingOutputs_.fetch_sub(1, std::memory_order_acq_rel);
    slots_.release();
    if (roomListener_)
        roomListener_();
}

bool ProtocolWriter::takeSlot()
{
    if (slots_.try_acquire()) {
        waitingOutputs_.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }
    channel_.failFatally(backpressureReached);
    return false;
}

void ProtocolWriter::encodeAndWrite(const JSON& frame)
{
    std::string bytes;
    try {
        bytes = JSON::encodedData(frame);
    } catch (const JSON::EncodingError&) {
        channel_.failFatally(outputFailed);
        return;
    }
    write(bytes);
}

void ProtocolWriter::write(std::string_view bytes)
{
    if (bytes.size() > HostProtocol::outputFrameLimit) {
        channel_.failFatally(outputFailed);
        return;
    }
    bool written = false;
    {
        std::lock_guard guard(writeLock_);
        written = channel_.writeLine(bytes);
    }
    if (written)
        return;
    if (!reader_.hasInputEnded()) {
        channel_.failFatally(outputFailed);
        return;
    }
    reader_.set(ReaderState::Flag::Gone);
}

void ProtocolWriter::close()
{
    queue_.sync();
}

} // namespace quix
