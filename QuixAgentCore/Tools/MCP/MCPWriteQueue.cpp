#include "Tools/MCP/MCPWriteQueue.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace quix {

// Shared by the handle and the writing thread, so that the thread can finish
// safely when the handle is destroyed from inside the `failed` callback (on
// the thread itself).
struct MCPWriteQueue::State {
    struct Frame {
        Ticket ticket { 0 };
        std::string bytes;
        // Writing has begun (some of it may have reached the server).
        bool started { false };
        // Withdrawn before any of it was written; skipped, already released.
        bool dropped { false };
    };

    State(int fd, std::function<void()> failed)
        : fd(fd)
        , failed(std::move(failed))
        , wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    ~State()
    {
        if (wake >= 0)
            ::close(wake);
    }

    // --- any thread ---

    std::optional<Ticket> enqueue(std::string frame)
    {
        const auto size = static_cast<std::int64_t>(frame.size());
        {
            std::lock_guard guard(lock);
            if (closed || frames >= frameLimit || bytes + size > byteLimit)
                return std::nullopt;
            frames += 1;
            bytes += size;
        }
        Ticket ticket = 0;
        {
            std::lock_guard guard(queueLock);
            ticket = ++lastTicket;
            queue.push_back(Frame { ticket, std::move(frame) });
            arrivals = true;
        }
        signal();
        return ticket;
    }

    bool withdraw(Ticket ticket)
    {
        std::int64_t size = 0;
        {
            std::lock_guard guard(queueLock);
            const auto found = std::find_if(queue.begin(), queue.end(), [&](const Frame& frame) { return frame.ticket == ticket; });
            if (found == queue.end() || found->started || found->dropped)
                return false;
            // Left in place: the writing thread may hold a reference to
            // the front frame, and it removes dropped frames itself.
            found->dropped = true;
            size = static_cast<std::int64_t>(found->bytes.size());
        }
        release(size);
        return true;
    }

    void close()
    {
        {
            std::lock_guard guard(lock);
            if (closed)
                return;
            closed = true;
        }
        {
            std::lock_guard guard(queueLock);
            closeRequested = true;
        }
        signal();
    }

    void signal() const
    {
        const std::uint64_t one = 1;
        // A full counter still wakes the thread; nothing else can fail here.
        [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    }

    void release(std::int64_t size)
    {
        std::lock_guard guard(lock);
        bytes -= size;
        frames -= 1;
    }

    // --- the writing thread ---

    void run()
    {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        pthread_setname_np(pthread_self(), "quix.mcp.write");

        while (true) {
            bool closing = false;
            bool arrived = false;
            {
                std::lock_guard guard(queueLock);
                closing = closeRequested;
                arrived = arrivals;
                arrivals = false;
            }
            if (closing) {
                finish();
                return;
            }
            if (arrived) {
                drain();
                continue;
            }

            pollfd fds[2] = { { wake, POLLIN, 0 }, { fd, POLLOUT, 0 } };
            const int count = ::poll(fds, armed ? 2 : 1, -1);
            if (count < 0)
                continue; // EINTR; anything else cannot happen with valid descriptors
            if (fds[0].revents & POLLIN) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto taken = ::read(wake, &value, sizeof value);
            }
            if (armed && fds[1].revents != 0)
                drain();
        }
    }

    // The frame to write next, marked as started so that it can no longer be
    // withdrawn; null when none is left (or the queue is closing). Frames
    // withdrawn meanwhile are removed on the way.
    Frame* nextFrame()
    {
        std::lock_guard guard(queueLock);
        if (closeRequested)
            return nullptr;
        while (!queue.empty() && queue.front().dropped)
            queue.pop_front();
        if (queue.empty())
            return nullptr;
        queue.front().started = true;
        return &queue.front();
    }

    // Writes what the pipe takes now, at most `writesPerPass` writes.
    void drain()
    {
        for (int pass = 0; pass < writesPerPass; ++pass) {
            Frame* frame = nextFrame();
            if (!frame) {
                armed = false;
                return;
            }
            // The reference stays valid without the lock: only this thread
            // removes frames, and appending to a deque moves none.
            const std::size_t length = std::min(writeLimit, frame->bytes.size() - offset);
            const ssize_t written = ::write(fd, frame->bytes.data() + offset, length);
            if (written > 0) {
                offset += static_cast<std::size_t>(written);
                if (offset == frame->bytes.size()) {
                    const auto size = static_cast<std::int64_t>(frame->bytes.size());
                    {
                        std::lock_guard guard(queueLock);
                        queue.pop_front();
                    }
                    offset = 0;
                    release(size);
                }
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Nothing of it went out: it may still be withdrawn.
                if (offset == 0) {
                    std::lock_guard guard(queueLock);
                    frame->started = false;
                }
                armed = true;
                return;
            }
            if (written < 0 && errno == EPIPE)
                takePendingPipeSignal();
            close();
            if (failed)
                failed();
            return;
        }
        // Frames are left: go on once the pipe is writable again.
        armed = true;
    }

    void finish()
    {
        std::deque<Frame> left;
        {
            std::lock_guard guard(queueLock);
            left.swap(queue);
        }
        for (const auto& frame : left) {
            if (!frame.dropped)
                release(static_cast<std::int64_t>(frame.bytes.size()));
        }
        offset = 0;
        armed = false;
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    static void takePendingPipeSignal()
    {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        const timespec immediately {};
        while (::sigtimedwait(&pipeSignal, nullptr, &immediately) == SIGPIPE) {
        }
    }

    mutable std::mutex lock;
    bool closed { false };
    std::int64_t bytes { 0 };
    std::int64_t frames { 0 };

    // The frames accepted and not yet written whole, in order, with their
    // flags; only the writing thread removes frames.
    std::mutex queueLock;
    std::deque<Frame> queue;
    Ticket lastTicket { 0 };
    bool arrivals { false };
    bool closeRequested { false };

    int fd;
    std::function<void()> failed;
    int wake;

    // The writing thread only: how much of the front frame is written.
    std::size_t offset { 0 };
    bool armed { false };
};

MCPWriteQueue::MCPWriteQueue(int fd, std::function<void()> failed)
    : state_(std::make_shared<State>(fd, std::move(failed)))
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread([state = state_] { state->run(); });
}

MCPWriteQueue::~MCPWriteQueue()
{
    state_->close();
    if (!thread_.joinable())
        return;
    // Destroyed from inside `failed` on the writing thread: the thread holds
    // the state and ends by itself once it returns from the callback.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

bool MCPWriteQueue::enqueue(std::string frame)
{
    return state_->enqueue(std::move(frame)).has_value();
}

std::optional<MCPWriteQueue::Ticket> MCPWriteQueue::enqueueWithdrawable(std::string frame)
{
    return state_->enqueue(std::move(frame));
}

bool MCPWriteQueue::withdraw(Ticket ticket)
{
    return state_->withdraw(ticket);
}

void MCPWriteQueue::close()
{
    state_->close();
}

std::int64_t MCPWriteQueue::queuedBytes() const
{
    std::lock_guard guard(state_->lock);
    return state_->bytes;
}

std::int64_t MCPWriteQueue::queuedFrames() const
{
    std::lock_guard guard(state_->lock);
    return state_->frames;
}

} // namespace quix
