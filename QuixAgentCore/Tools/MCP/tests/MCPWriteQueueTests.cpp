#include "Tools/MCP/MCPWriteQueue.h"

#include "MCPTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quix {
namespace {

using test::waitUntil;

// A pipe whose write end goes to the queue; the test holds the read end.
struct Pipe {
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe()
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    // Everything until end of file.
    std::string readToEnd() const
    {
        std::string all;
        char chunk[65536];
        while (true) {
            const ssize_t count = ::read(readEnd, chunk, sizeof chunk);
            if (count <= 0)
                return all;
            all.append(chunk, static_cast<std::size_t>(count));
        }
    }

    int readEnd { -1 };
    int writeEnd { -1 };
};

TEST(MCPWriteQueue, WritesWholeFramesInOrderThroughAFullPipe)
{
    Pipe pipe;
    MCPWriteQueue queue(pipe.writeEnd, nullptr);
    // Larger than the pipe holds, so the queue meets EAGAIN and resumes from
    // its offset once the reader makes room.
    const std::string big(200'000, 'b');
    ASSERT_TRUE(queue.enqueue(big));
    ASSERT_TRUE(queue.enqueue("one\n"));
    ASSERT_TRUE(queue.enqueue("two\n"));
    std::string received;
    char chunk[65536];
    while (received.size() < big.size() + 8) {
        const ssize_t count = ::read(pipe.readEnd, chunk, sizeof chunk);
        ASSERT_GT(count, 0);
        received.append(chunk, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(received, big + "one\ntwo\n");
    EXPECT_TRUE(waitUntil([&] { return queue.queuedFrames() == 0 && queue.queuedBytes() == 0; }));
}

TEST(MCPWriteQueue, RefusesTheSixtyFifthFrameWhileTheServerDoesNotRead)
{
    Pipe pipe;
    MCPWriteQueue queue(pipe.writeEnd, nullptr);
    // The first frame never fits into the unread pipe, so nothing completes.
    ASSERT_TRUE(queue.enqueue(std::string(1'000'000, 'a')));
    for (int i = 1; i < 64; ++i)
        ASSERT_TRUE(queue.enqueue("frame\n")) << i;
    EXPECT_EQ(queue.queuedFrames(), 64);
    EXPECT_FALSE(queue.enqueue("frame\n"));
    EXPECT_EQ(queue.queuedFrames(), 64);
    EXPECT_EQ(queue.queuedBytes(), 1'000'000 + 63 * 6);
}

TEST(MCPWriteQueue, ByteLimitIsFourMebibytesAndOneByte)
{
    Pipe pipe;
    MCPWriteQueue queue(pipe.writeEnd, nullptr);
    EXPECT_TRUE(queue.enqueue(std::string(4'194'305, 'a')));
    EXPECT_FALSE(queue.enqueue("a"));

    Pipe other;
    MCPWriteQueue second(other.writeEnd, nullptr);
    EXPECT_TRUE(second.enqueue(std::string(1'000'000, 'a')));
    EXPECT_FALSE(second.enqueue(std::string(3'194'306, 'a')));
    EXPECT_TRUE(second.enqueue(std::string(3'194'305, 'a')));
}

TEST(MCPWriteQueue, ReaderGoneFailsOnceWithoutASignal)
{
    Pipe pipe;
    std::atomic<int> failures { 0 };
    MCPWriteQueue queue(pipe.writeEnd, [&] { failures += 1; });
    ::close(pipe.readEnd);
    pipe.readEnd = -1;
    ASSERT_TRUE(queue.enqueue("frame\n"));
    ASSERT_TRUE(waitUntil([&] { return failures.load() == 1; }));
    EXPECT_FALSE(queue.enqueue("frame\n"));
    EXPECT_TRUE(waitUntil([&] { return queue.queuedFrames() == 0 && queue.queuedBytes() == 0; }));
    EXPECT_EQ(failures.load(), 1);
}

TEST(MCPWriteQueue, AFrameNotYetBegunCanBeWithdrawn)
{
    Pipe pipe;
    MCPWriteQueue queue(pipe.writeEnd, nullptr);
    // The first frame fills the unread pipe and stays half written.
    const std::string big(200'000, 'b');
    const auto first = queue.enqueueWithdrawable(big);
    const auto second = queue.enqueueWithdrawable("second\n");
    const auto third = queue.enqueueWithdrawable("third\n");
    ASSERT_TRUE(first && second && third);
    EXPECT_NE(*first, *second);
    // Bytes in the pipe: writing of the first frame has begun.
    ASSERT_TRUE(waitUntil([&] {
        pollfd readable { pipe.readEnd, POLLIN, 0 };
        return ::poll(&readable, 1, 0) == 1;
    }));

    EXPECT_TRUE(queue.withdraw(*second));
    EXPECT_FALSE(queue.withdraw(*second));
    EXPECT_EQ(queue.queuedFrames(), 2);
    EXPECT_EQ(queue.queuedBytes(), static_cast<std::int64_t>(big.size() + 6));
    // It goes out whole or not at all.
    EXPECT_FALSE(queue.withdraw(*first));

    std::string received;
    char chunk[65536];
    while (received.size() < big.size() + 6) {
        const ssize_t count = ::read(pipe.readEnd, chunk, sizeof chunk);
        ASSERT_GT(count, 0);
        received.append(chunk, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(received, big + "third\n");
    EXPECT_TRUE(waitUntil([&] { return queue.queuedFrames() == 0 && queue.queuedBytes() == 0; }));
    // Written frames are gone: nothing to withdraw.
    EXPECT_FALSE(queue.withdraw(*third));
}

TEST(MCPWriteQueue, CloseDropsWhatWaitsAndEndsTheServersInput)
{
    Pipe pipe;
    std::atomic<int> failures { 0 };
    MCPWriteQueue queue(pipe.writeEnd, [&] { failures += 1; });
    ASSERT_TRUE(queue.enqueue(std::string(1'000'000, 'a')));
    ASSERT_TRUE(queue.enqueue("later\n"));
    queue.close();
    EXPECT_FALSE(queue.enqueue("after\n"));
    EXPECT_TRUE(waitUntil([&] { return queue.queuedFrames() == 0 && queue.queuedBytes() == 0; }));
    // What the pipe took before the close, then end of file.
    const std::string received = pipe.readToEnd();
    EXPECT_LT(received.size(), 1'000'000u);
    EXPECT_EQ(received.find("later"), std::string::npos);
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace quix
