#pragma once

// The outbound side of a stdio MCP connection: whole frames (canonical JSON
// and a newline) written to the server's standard input without ever
// blocking the host.
//
// The connection hands frames over from any thread; the queue bounds what
// may wait in memory (64 frames, 4 MiB and one byte) and refuses a frame
// beyond that, which the connection reads as a server that does not keep up.
// The frames are written, whole and in the order accepted, by one thread of
// the queue's own (named "quix.mcp.write"): at most 65,536 bytes per write,
// at most 16 writes per pass, and when the pipe is full the thread waits for
// it to become writable again. A write failure (the server is gone) closes
// the queue and is reported once through the `failed` callback.
//
// Broken pipes. Writing to a pipe whose reader has exited raises SIGPIPE,
// which by default ends the process. The writing thread keeps SIGPIPE
// blocked for its whole life and takes back a pending one after each EPIPE,
// so such a write just fails with EPIPE whatever the process does with the
// signal. No other thread writes to the descriptor.
//
// Withdrawal. A frame whose caller gave up before any byte of it was written
// (it waited behind others while the server did not read) can be taken back;
// the server then never sees it, so the request it carries certainly did not
// run. Once writing has begun, a frame goes out whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quix {

class MCPWriteQueue {
    struct State;

public:
    using Ticket = std::uint64_t;

    static constexpr std::int64_t frameLimit = 64;
    static constexpr std::int64_t byteLimit = 4'194'305;
    static constexpr std::size_t writeLimit = 65'536;
    static constexpr int writesPerPass = 16;

    // Takes ownership of `fd`, the write end of the server's standard input:
    // makes it non-blocking and closes it when the queue closes, so the
    // server reads end of file. `failed` is called at most once, on the
    // queue's thread, when a write fails.
    MCPWriteQueue(int fd, std::function<void()> failed);
    // Closes the queue and lets its thread end.
    ~MCPWriteQueue();

    MCPWriteQueue(const MCPWriteQueue&) = delete;
    MCPWriteQueue& operator=(const MCPWriteQueue&) = delete;

    // True when the frame was accepted; false when the queue is closed or
    // the frame would take it beyond 64 frames or 4,194,305 bytes. Never
    // blocks; safe from any thread.
    [[nodiscard]] bool enqueue(std::string frame);

    // enqueue, naming the accepted frame for withdraw; none when refused.
    [[nodiscard]] std::optional<Ticket> enqueueWithdrawable(std::string frame);

    // Drops an accepted frame of which no byte has been written: true when
    // it was dropped (it will never be written), false when writing has
    // begun, it is written or dropped already, or the queue closed. Never
    // blocks on the pipe; safe from any thread.
    bool withdraw(Ticket ticket);

    // Drops the frames not yet written and closes the descriptor. Idempotent;
    // safe from any thread.
    void close();

    // Bytes and frames accepted and not yet written or dropped.
    [[nodiscard]] std::int64_t queuedBytes() const;
    [[nodiscard]] std::int64_t queuedFrames() const;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace quix
