#pragma once

// The only code that writes the host's standard output.
//
// Any thread or task may hand the writer a frame at any moment; `emit` never
// waits for the application to read. Frames become lines on one serial queue
// (a thread of its own), in the order of the `emit` calls, so lines never
// interleave. Output that waits is bounded: at most 64 frames may be queued and
// not yet written, and one more ends the host rather than letting memory grow
// while the application does not read.
//
// Change and cost events are exempt from that bound because they coalesce: of
// the "session.changed" (or "session.cost") frames of one session that wait,
// only the newest is written, at the place of the first. A burst of them costs
// one line per session and type, however long it is.
//
// When nothing waits on the queue and the line is certain to fit in the pipe
// at once (the pipe is empty, and only this process writes to it), `emit`
// writes it itself instead of waking the queue's thread: a reply then costs no
// hand-over between threads. Such a write never waits, and the order of lines
// stays the order of the `emit` calls, since any later output queues behind it.
//
// A non-blocking output (a parent may hand one down) that cannot take a line
// yet is waited on until it can: the application reading slowly is
// back-pressure, the same as a full blocking pipe, and never a failed write.
//
// A write that fails while input is still open is fatal: the application has
// stopped listening to a host it still talks to. Once input has ended, the
// application may well have closed its end first, so a failed write only stops
// all further output, quietly, and the shutdown goes on.

#include "PendingChanges.h"
#include "ReaderState.h"

#include "Concurrency/SerialQueue.h"
#include "Protocol/HostOutput.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string_view>

namespace quix {

class ProtocolWriter {
public:
    // Where lines go and how the process ends. The host uses standard output and
    // `failFatally`; tests put a sink and a recorder in their place.
    struct Channel {
        // Writes the bytes and one newline as one line; false when the write failed.
        std::function<bool(std::string_view bytes)> writeLine;
        // Ends the process with the message. If it returns (a test's recorder),
        // the output that caused it is dropped.
        std::function<void(std::string_view message)> failFatally;
        // True when a line of this many bytes (newline included) can be written
        // now without waiting for the reader. Empty: every line is queued.
        std::function<bool(std::size_t lineBytes)> fitsWithoutWaiting;
    };

    // Lines to a file descriptor, written whole even when the pipe takes them
    // in parts; a non-blocking descriptor is waited on until it takes them.
    // For a pipe, a line that fits in its empty buffer may be written by
    // `emit` directly.
    [[nodiscard]] static Channel descriptorChannel(int fd, std::function<void(std::string_view message)> failFatally);

    // Writes to standard output and ends the host through `failFatally`.
    ProtocolWriter();
    explicit ProtocolWriter(Channel channel);
    // Waits for the frames queued so far to be written.
    ~ProtocolWriter();

    ProtocolWriter(const ProtocolWriter&) = delete;
    ProtocolWriter& operator=(const ProtocolWriter&) = delete;

    // Queues one output. Safe from any thread; never waits for the write. Calls
    // the channel's failFatally with "Native host output backpressure limit
    // reached" when 64 uncoalesced outputs are already waiting.
    void emit(HostOutput output);

    // Returns when every output queued before the call has been written (or dropped).
    void close();

    // Called on the writer's thread each time an uncoalesced output has been
    // written or dropped, so that the input side can hand over more frames
    // without looking again and again. Set before the first `emit`.
    void setRoomListener(std::function<void()> listener);

    // The input side's flags; the entry sets `inputEnded` here.
    [[nodiscard]] ReaderState& reader() noexcept { return reader_; }

    // Most uncoalesced outputs waiting to be written.
    static constexpr std::ptrdiff_t slotCount = 64;

    // Uncoalesced outputs queued and not yet written. The input side reads it
    // to stop handing frames over while the application is not reading, so
    // that ordinary traffic never reaches the fatal limit.
    [[nodiscard]] std::ptrdiff_t waitingOutputs() const noexcept { return waitingOutputs_.load(std::memory_order_acquire); }

private:
    void emitFrame(JSON frame);
    // Writes the bytes on the calling thread when nothing is queued and the
    // line fits at once; false when they have to be queued.
    [[nodiscard]] bool writeInlineIfIdle(std::string_view bytes);
    // Queues a block and counts it until it has run.
    void post(std::function<void()> block);
    // Takes a permit without waiting; false (after failing fatally) when none is free.
    [[nodiscard]] bool takeSlot();
    void releaseSlot();
    void encodeAndWrite(const JSON& frame);
    void write(std::string_view bytes);

    Channel channel_;
    std::function<void()> roomListener_;
    std::counting_semaphore<slotCount> slots_ { slotCount };
    std::atomic<std::ptrdiff_t> waitingOutputs_ { 0 };
    ReaderState reader_;
    PendingChanges changes_;

    // Guards the two fields below; never held while writing.
    std::mutex stateLock_;
    // Blocks queued and not yet finished.
    std::size_t queuedBlocks_ { 0 };
    // A line is being written by `emit` itself.
    bool writingInline_ { false };
    // Held around every write, so a queued block waits for an inline write
    // that began before it was queued.
    std::mutex writeLock_;

    // Last, so that it is stopped first: its blocks use the members above.
    SerialQueue queue_ { "quix.native.stdout" };
};

} // namespace quix
