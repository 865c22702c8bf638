#include "QuixHost/ProtocolWriter.h"

#include "Values/JSON.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A channel that records lines and fatal messages. While held, a write waits
// inside the channel, so the writer's queue is busy and later output waits.
class RecordingChannel {
public:
    ProtocolWriter::Channel channel()
    {
        return {
            [this](std::string_view bytes) { return writeLine(bytes); },
            [this](std::string_view message) {
                std::lock_guard guard(lock_);
                fatal_.emplace_back(message);
            },
            {},
        };
    }

    // A channel that says lines fit at once while `fits` is set.
    ProtocolWriter::Channel directChannel()
    {
        auto direct = channel();
        direct.fitsWithoutWaiting = [this](std::size_t) {
            std::lock_guard guard(lock_);
            return fits_;
        };
        return direct;
    }
    void setFits(bool fits)
    {
        std::lock_guard guard(lock_);
        fits_ = fits;
    }
    std::vector<std::thread::id> writers()
    {
        std::lock_guard guard(lock_);
        return writers_;
    }

    void hold()
    {
        std::lock_guard guard(lock_);
        held_ = true;
    }
    void release()
    {
        std::lock_guard guard(lock_);
        held_ = false;
        changed_.notify_all();
    }
    void failWrites()
    {
        std::lock_guard guard(lock_);
        failing_ = true;
    }
    // Returns once a write has entered the channel.
    void waitForFirstWrite()
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return attempts_ > 0; });
    }

    std::vector<std::string> lines()
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    std::vector<std::string> fatal()
    {
        std::lock_guard guard(lock_);
        return fatal_;
    }
    int attempts()
    {
        std::lock_guard guard(lock_);
        return attempts_;
    }

private:
    bool writeLine(std::string_view bytes)
    {
        std::unique_lock guard(lock_);
        ++attempts_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !held_; });
        if (failing_)
            return false;
        lines_.emplace_back(bytes);
        writers_.push_back(std::this_thread::get_id());
        return true;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ { false };
    bool failing_ { false };
    bool fits_ { true };
    std::vector<std::thread::id> writers_;
    int attempts_ { 0 };
    std::vector<std::string> lines_;
    std::vector<std::string> fatal_;
};

JSON event(JSON sessionId, std::string type, int seq)
{
    return JSON::makeObject({ { "v", 1 }, { "kind", "event" }, { "hostEpoch", "E" }, { "sessionId", std::move(sessionId) },
        { "type", std::move(type) }, { "seq", seq }, { "payload", JSON(JSON::Object {}) } });
}

JSON reply(std::string commandId)
{
    return JSON::makeObject({ { "kind", "reply" }, { "commandId", std::move(commandId) }, { "ok", true } });
}

std::string encoded(const JSON& frame)
{
    return JSON::encodedData(frame);
}

TEST(ProtocolWriter, WritesCanonicalLinesInEmitOrder)
{
    RecordingChannel sink;
    ProtocolWriter writer(sink.channel());
    const JSON unsorted = JSON::makeObject({ { "z", 1 }, { "a", "x/y" } });
    writer.emit(HostOutput::frame(unsorted));
    writer.emit(HostOutput::encoded("{\"kind\":\"reply\",\"n\":2}"));
    writer.emit(HostOutput::frame(event("s1", "session.unloaded", 4)));
    writer.emit(HostOutput::frame(reply("c3")));
    writer.close();

    EXPECT_THAT(sink.lines(),
        ElementsAre("{\"a\":\"x/y\",\"z\":1}", "{\"kind\":\"reply\",\"n\":2}", encoded(event("s1", "session.unloaded", 4)),
            encoded(reply("c3"))));
    EXPECT_THAT(sink.fatal(), IsEmpty());
}

TEST(ProtocolWriter, CoalescesChangeAndCostEventsPerSessionWhileOutputWaits)
{
    RecordingChannel sink;
    ProtocolWriter writer(sink.channel());
    sink.hold();
    writer.emit(HostOutput::frame(reply("first")));
    sink.waitForFirstWrite();

    for (int seq = 1; seq <= 1000; ++seq)
        writer.emit(HostOutput::frame(event("s1", "session.changed", seq)));
    writer.emit(HostOutput::frame(event("s2", "session.changed", 7)));
    for (int seq = 1; seq <= 500; ++seq)
        writer.emit(HostOutput::frame(event("s1", "session.cost", seq)));
    writer.emit(HostOutput::frame(reply("last")));
    writer.emit(HostOutput::frame(event("s2", "session.changed", 8)));
    sink.release();
    writer.close();

    // Each stream is written where its first frame was emitted, with the newest content.
    EXPECT_THAT(sink.lines(),
        ElementsAre(encoded(reply("first")), encoded(event("s1", "session.changed", 1000)),
            encoded(event("s2", "session.changed", 8)), encoded(event("s1", "session.cost", 500)),
            encoded(reply("last"))));
    EXPECT_THAT(sink.fatal(), IsEmpty());
}

TEST(ProtocolWriter, ChangeOfferedAfterItsLineWasWrittenStartsANewLine)
{
    RecordingChannel sink;
    ProtocolWriter writer(sink.channel());
    writer.emit(HostOutput::frame(event("s1", "session.changed", 1)));
    writer.close();
    writer.emit(HostOutput::frame(event("s1", "session.changed", 2)));
    writer.close();
    EXPECT_THAT(sink.lines(),
        ElementsAre(encoded(event("s1", "session.changed", 1)), encoded(event("s1", "session.changed", 2))));
}

TEST(ProtocolWriter, SixtyFourUncoalescedOutputsMayWaitAndOneMoreIsFatal)
{
    struct Case {
        const char* name;
        HostOutput output;
    };
    const Case cases[] = {
        {"encoded bytes", HostOutput::encoded("{\"n\":1}")},
        {"reply frame", HostOutput::frame(reply("c"))},
        {"event of another type", HostOutput::frame(event("s1", "session.unloaded", 1))},
        {"change without a string session id", HostOutput::frame(event(5, "session.changed", 1))},
        {"cost without a session id", HostOutput::frame(JSON::makeObject({ { "kind", "event" }, { "type", "session.cost" } }))},
        {"change of another kind", HostOutput::frame(JSON::makeObject({ { "kind", "reply" }, { "type", "session.changed" }, { "sessionId", "s1" } }))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingChannel sink;
        ProtocolWriter writer(sink.channel());
        sink.hold();
        for (int i = 0; i < 64; ++i)
            writer.emit(c.output);
        // Coalesced streams take no slot, however many there are.
        for (int i = 0; i < 1000; ++i)
            writer.emit(HostOutput::frame(event("s" + std::to_string(i % 50), (i / 50) % 2 ? "session.changed" : "session.cost", i)));
        EXPECT_THAT(sink.fatal(), IsEmpty());

        writer.emit(c.output);
        EXPECT_THAT(sink.fatal(), ElementsAre("Native host output backpressure limit reached"));

        sink.release();
        writer.close();
        EXPECT_EQ(sink.lines().size(), 64u + 100u);

        // Written frames give their slots back.
        for (int i = 0; i < 64; ++i)
            writer.emit(c.output);
        writer.close();
        EXPECT_EQ(sink.fatal().size(), 1u);
    }
}

TEST(ProtocolWriter, FramesThatCannotBeWrittenAreFatal)
{
    struct Case {
        const char* name;
        HostOutput output;
        bool written;
    };
    const std::string limit(1'048'576 - 2, 'x');
    const Case cases[] = {
        {"encoded frame of exactly the limit", HostOutput::encoded("\"" + limit + "\""), true},
        {"encoded frame one byte over the limit", HostOutput::encoded("\"" + limit + "x\""), false},
        {"frame encoding one byte over the limit",
            HostOutput::frame(JSON::makeObject({ { "a", std::string(1'048'576 - 8 + 1, 'x') } })), false},
        {"frame with a number that is not finite",
            HostOutput::frame(JSON::makeObject({ { "a", std::numeric_limits<double>::quiet_NaN() } })), false},
        {"frame with an infinity", HostOutput::frame(JSON::makeObject({ { "a", HUGE_VAL } })), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingChannel sink;
        ProtocolWriter writer(sink.channel());
        writer.emit(c.output);
        writer.close();
        if (c.written) {
            ASSERT_EQ(sink.lines().size(), 1u);
            EXPECT_EQ(sink.lines()[0].size(), 1'048'576u);
            EXPECT_THAT(sink.fatal(), IsEmpty());
            continue;
        }
        EXPECT_THAT(sink.lines(), IsEmpty());
        EXPECT_THAT(sink.fatal(), ElementsAre("Native host protocol output failed"));
    }
}

TEST(ProtocolWriter, FailedWriteIsFatalWhileInputIsOpen)
{
    RecordingChannel sink;
    ProtocolWriter writer(sink.channel());
    sink.failWrites();
    writer.emit(HostOutput::frame(reply("a")));
    writer.close();
    EXPECT_THAT(sink.fatal(), ElementsAre("Native host protocol output failed"));
    EXPECT_FALSE(writer.reader().isGone());
}

TEST(ProtocolWriter, FailedWriteAfterInputEndedDropsAllLaterOutputQuietly)
{
    RecordingChannel sink;
    ProtocolWriter writer(sink.channel());
    writer.reader().set(ReaderState::Flag::InputEnded);
    sink.failWrites();
    writer.emit(HostOutput::frame(reply("a")));
    writer.emit(HostOutput::encoded("{\"b\":1}"));
    writer.emit(HostOutput::frame(event("s1", "session.changed", 1)));
    writer.close();
    writer.emit(HostOutput::frame(reply("c")));
    writer.close();

    EXPECT_EQ(sink.attempts(), 1);
    EXPECT_TRUE(writer.reader().isGone());
    EXPECT_THAT(sink.fatal(), IsEmpty());
}

TEST(ProtocolWriter, IdleWriterPutsALineOutAtOnceAndKeepsTheOrder)
{
    RecordingChannel sink;
    ProtocolWriter writer(sink.directChannel());
    const auto caller = std::this_thread::get_id();

    // Nothing waits: the caller writes the line itself.
    writer.emit(HostOutput::frame(reply("a")));
    ASSERT_THAT(sink.lines(), ElementsAre(encoded(reply("a"))));
    EXPECT_EQ(sink.writers()[0], caller);

    // A line that does not fit goes to the queue, and while it waits so does
    // everything after it, fitting or not.
    sink.setFits(false);
    sink.hold();
    writer.emit(HostOutput::frame(reply("b")));
    sink.waitForFirstWrite();
    sink.setFits(true);
    writer.emit(HostOutput::encoded(encoded(reply("c"))));
    writer.emit(HostOutput::frame(event("s1", "session.changed", 1)));
    writer.emit(HostOutput::frame(reply("d")));
    sink.release();
    writer.close();

    // Idle again: back to writing at once.
    writer.emit(HostOutput::frame(reply("e")));
    EXPECT_THAT(sink.lines(),
        ElementsAre(encoded(reply("a")), encoded(reply("b")), encoded(reply("c")),
            encoded(event("s1", "session.changed", 1)), encoded(reply("d")), encoded(reply("e"))));
    const auto writers = sink.writers();
    ASSERT_EQ(writers.size(), 6u);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_NE(writers[i], caller) << "line " << i;
    EXPECT_EQ(writers[5], caller);
    EXPECT_THAT(sink.fatal(), IsEmpty());
}

// Through a real pipe: each frame is one line ended by one newline, whole even
// when the pipe takes it in parts.
TEST(ProtocolWriter, DescriptorChannelWritesWholeLines)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
            if (count <= 0)
                return;
            received.append(buffer, static_cast<std::size_t>(count));
        }
    });
    std::vector<std::string> fatal;
    {
        ProtocolWriter writer(ProtocolWriter::descriptorChannel(fds[1], [&](std::string_view message) { fatal.emplace_back(message); }));
        writer.emit(HostOutput::encoded("\"" + std::string(1'048'576 - 2, 'x') + "\""));
        writer.emit(HostOutput::frame(reply("b")));
        writer.close();
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);

    EXPECT_THAT(fatal, IsEmpty());
    ASSERT_EQ(received.size(), 1'048'577u + encoded(reply("b")).size() + 1);
    EXPECT_EQ(received[1'048'576], '\n');
    EXPECT_EQ(received.substr(1'048'577), encoded(reply("b")) + "\n");
}

// A non-blocking output that is full when lines are emitted: the writer waits
// for the application to read, before and after the end of input alike, and
// every line arrives whole and in order.
TEST(ProtocolWriter, NonBlockingOutputIsWaitedOnWhileTheReaderIsBehind)
{
    struct Case {
        const char* name;
        bool inputEnded;
    };
    const Case cases[] = {
        {"input open", false},
        {"input ended", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        // Filled by the test before the writer starts, the pipe refuses the
        // writer's first write.
        const std::string filler(4096, 'f');
        std::size_t filled = 0;
        for (;;) {
            const ssize_t written = ::write(fds[1], filler.data(), filler.size());
            if (written <= 0)
                break;
            filled += static_cast<std::size_t>(written);
        }
        ASSERT_EQ(errno, EAGAIN);

        std::vector<std::string> fatal;
        std::string received;
        {
            ProtocolWriter writer(ProtocolWriter::descriptorChannel(fds[1], [&](std::string_view message) { fatal.emplace_back(message); }));
            if (c.inputEnded)
                writer.reader().set(ReaderState::Flag::InputEnded);
            // 60 outputs, within the 64 that may wait.
            for (int i = 0; i < 30; ++i) {
                writer.emit(HostOutput::encoded("\"" + std::string(20'000, static_cast<char>('a' + i % 26)) + "\""));
                writer.emit(HostOutput::frame(reply("r-" + std::to_string(i))));
            }
            // Only now does the application start reading.
            std::thread reader([&] {
                ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) & ~O_NONBLOCK);
                char buffer[65536];
                for (;;) {
                    const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
                    if (count <= 0)
                        return;
                    received.append(buffer, static_cast<std::size_t>(count));
                }
            });
            writer.close();
            EXPECT_FALSE(writer.reader().isGone());
            ::close(fds[1]);
            reader.join();
            ::close(fds[0]);
        }

        EXPECT_THAT(fatal, IsEmpty());
        ASSERT_GE(received.size(), filled);
        EXPECT_EQ(received.substr(0, filled), std::string(filled, 'f'));
        std::string expected;
        for (int i = 0; i < 30; ++i)
            expected += "\"" + std::string(20'000, static_cast<char>('a' + i % 26)) + "\"\n" + encoded(reply("r-" + std::to_string(i))) + "\n";
        EXPECT_TRUE(received.substr(filled) == expected) << "received " << received.size() - filled << " of " << expected.size() << " bytes";
    }
}

} // namespace
} // namespace quix
