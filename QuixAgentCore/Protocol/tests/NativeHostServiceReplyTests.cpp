// Reply encoding and its fallbacks, kept replies, and change and cost events.

#include "ServiceHarness.h"

#include "History/DisplayResultTransfers.h"
#include "Protocol/KeptReplies.h"
#include "Session/AgentSession.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::failureOf;
using test::runToEnd;
using test::ServiceHarness;
using test::text;

// A success whose reply for command id "c" encodes to exactly `size` bytes.
NativeHostService::Outcome resultOfReplySize(const NativeHostService& service, std::size_t size)
{
    const std::size_t envelope = JSON::encodedData(service.makeReply("c", JSON(""))).size();
    return JSON(std::string(size - envelope, 'x'));
}

std::size_t encodedSize(const HostOutput& output)
{
    return output.encodedIfAny() ? output.encodedIfAny()->bytes.size() : 0;
}

TEST(NativeHostServiceReplies, MakesSuccessAndFailureReplies)
{
    ServiceHarness host;
    const std::string epoch = host.service->hostEpoch();
    EXPECT_EQ(JSON::encodedText(host.service->makeReply("c-1", JSON::makeObject({ { "a", JSON(1) } }))),
        R"({"commandId":"c-1","hostEpoch":")" + epoch + R"(","kind":"reply","ok":true,"result":{"a":1},"v":1})");
    AgentError error("some_code", "Some message");
    error.providerMessage = "never sent";
    EXPECT_EQ(JSON::encodedText(host.service->makeReply("c-2", error)),
        R"({"commandId":"c-2","error":{"code":"some_code","message":"Some message"},"hostEpoch":")" + epoch
            + R"(","kind":"reply","ok":false,"result":{"code":"some_code","message":"Some message"},"v":1})");
}

TEST(NativeHostServiceReplies, AReplyOfExactlyTheFrameLimitIsSentAsIs)
{
    ServiceHarness host;
    const NativeHostService& service = *host.service;
    const HostOutput exact = service.encodeReply("c", resultOfReplySize(service, 1'048'576), {});
    EXPECT_EQ(encodedSize(exact), 1'048'576u);

    const HostOutput over = service.encodeReply("c", resultOfReplySize(service, 1'048'577), {});
    EXPECT_EQ(failureOf(JSON::parse(over.encodedIfAny()->bytes)),
        "reply_limit: Result exceeds the IPC frame limit; request a smaller range");
}

TEST(NativeHostServiceReplies, AnOversizedResultBecomesADisplayTransferWhenOneIsOffered)
{
    ServiceHarness host;
    const NativeHostService& service = *host.service;
    std::string staged;
    const NativeHostService::Transfer transfer = [&](std::string bytes) {
        staged = std::move(bytes);
        return JSON::makeObject({ { "_displayTransfer", JSON(1) }, { "id", JSON("T") }, { "bytes", JSON(staged.size()) } });
    };
    const NativeHostService::Outcome big = resultOfReplySize(service, 1'048'577);
    const JSON reply = JSON::parse(service.encodeReply("c", big, transfer).encodedIfAny()->bytes);
    EXPECT_EQ(JSON::encodedText(JSON::member(reply, "result")), R"({"_displayTransfer":1,"bytes":)"
            + std::to_string(staged.size()) + R"(,"id":"T"})");
    EXPECT_EQ(staged, JSON::encodedData(std::get<JSON>(big)));

    struct Case { const char* name; NativeHostService::Transfer transfer; const char* failure; };
    const Case failures[] = {
        {"staging refuses with an agent error",
            [](std::string) -> JSON { throw AgentError("reply_limit", "This display result exceeds the 128 MiB transport budget. The saved content is unchanged."); },
            "reply_limit: This display result exceeds the 128 MiB transport budget. The saved content is unchanged."},
        {"staging fails otherwise", [](std::string) -> JSON { throw std::runtime_error("disk"); },
            "display_failed: Could not prepare the complete display result"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(JSON::parse(service.encodeReply("c", big, c.transfer).encodedIfAny()->bytes)), c.failure);
    }

    // An oversized failure never goes through the transfer.
    const NativeHostService::Outcome bigFailure = AgentError("x", std::string(1'048'600, 'm'));
    bool called = false;
    const HostOutput failed = service.encodeReply("c", bigFailure, [&](std::string) { called = true; return JSON(); });
    EXPECT_FALSE(called);
    EXPECT_EQ(failureOf(JSON::parse(failed.encodedIfAny()->bytes)),
        "reply_limit: Result exceeds the IPC frame limit; request a smaller range");
}

TEST(NativeHostServiceReplies, AResultThatCannotBeEncodedFallsBackLikeAnOversizedOne)
{
    ServiceHarness host;
    const NativeHostService::Outcome notFinite = JSON(std::numeric_limits<double>::infinity());
    EXPECT_EQ(failureOf(JSON::parse(host.service->encodeReply("c", notFinite, {}).encodedIfAny()->bytes)),
        "reply_limit: Result exceeds the IPC frame limit; request a smaller range");
    DisplayResultTransfers transfers;
    const HostOutput staged = host.service->encodeReply("c", notFinite, [&](std::string bytes) { return transfers.store(std::move(bytes), 0); });
    EXPECT_EQ(failureOf(JSON::parse(staged.encodedIfAny()->bytes)), "display_failed: Could not prepare the complete display result");
}

TEST(KeptReplies, DropsTheOldestByCountAndByTotalSize)
{
    auto reply = [](std::size_t size) { return std::make_shared<const HostOutput>(HostOutput::encoded(std::string(size, 'r'))); };

    KeptReplies byCount(2, 1000);
    EXPECT_TRUE(byCount.keep("a", reply(1)).empty());
    EXPECT_TRUE(byCount.keep("b", reply(1)).empty());
    EXPECT_EQ(byCount.keep("c", reply(1)), std::vector<std::string> { "a" });
    EXPECT_EQ(byCount.find("a"), nullptr);
    EXPECT_NE(byCount.find("b"), nullptr);

    KeptReplies bySize(512, 100);
    EXPECT_TRUE(bySize.keep("a", reply(40)).empty());
    EXPECT_TRUE(bySize.keep("b", reply(40)).empty());
    EXPECT_EQ(bySize.keep("c", reply(90)), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(bySize.bytes(), 90u);
    EXPECT_EQ(bySize.count(), 1u);
    EXPECT_EQ(bySize.keep("d", reply(10)), std::vector<std::string> {});
    EXPECT_EQ(bySize.bytes(), 100u);
}

TEST(KeptReplies, TheServiceKeeps512RepliesOf64MiBAtMost)
{
    EXPECT_EQ(NativeHostService::keptReplyLimit, 512u);
    EXPECT_EQ(NativeHostService::keptReplyByteLimit, 64u * 1024 * 1024);
    // 64 replies of a full frame fit; the 65th pushes out the first.
    KeptReplies kept(NativeHostService::keptReplyLimit, NativeHostService::keptReplyByteLimit);
    const auto frame = std::make_shared<const HostOutput>(HostOutput::encoded(std::string(1'048'576, 'r')));
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(kept.keep("r-" + std::to_string(i), frame).empty());
    EXPECT_EQ(kept.keep("r-64", frame), std::vector<std::string> { "r-0" });
}

TEST(NativeHostServiceEvents, ChangesCoalescePerSessionAndFlushAfter16Milliseconds)
{
    ServiceHarness host;
    ASSERT_TRUE(runToEnd(host.context, [](std::shared_ptr<NativeHostService> service) -> asio::awaitable<void> {
        co_await service->markChanged("s-1", 5);
        co_await service->markChanged("s-1", 3);
        co_await service->markChanged("s-2", -1);
        co_await service->markChanged("s-1", 9);
    }(host.service)));
    host.advance(std::chrono::milliseconds(15));
    EXPECT_TRUE(host.outputs.empty());
    host.advance(std::chrono::milliseconds(1));

    const std::string epoch = host.service->hostEpoch();
    const std::vector<JSON> events = host.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(JSON::encodedText(events[0]), R"({"hostEpoch":")" + epoch
            + R"(","kind":"event","payload":{},"seq":9,"sessionId":"s-1","type":"session.changed","v":1})");
    EXPECT_EQ(text(events[1], "sessionId"), "s-2");
    EXPECT_EQ(JSON::integerValue(JSON::member(events[1], "seq")), 0);

    // The next change starts a new window.
    ASSERT_TRUE(runToEnd(host.context, host.service->markChanged("s-1", 10)));
    host.advance(std::chrono::milliseconds(16));
    EXPECT_EQ(JSON::integerValue(JSON::member(host.takeOne(), "seq")), 10);
}

// While a window is open the sink only notes the change; the flush that ends
// the window announces each chat once with the newest sequence, and the next
// change opens a window of its own.
TEST(NativeHostServiceEvents, ChangesTheSinkNotesWhileAWindowIsOpenLeaveWithItsFlush)
{
    ServiceHarness host;
    const auto sink = host.service->changeSink();
    sink("s-1", 5);
    host.run();
    host.advance(std::chrono::milliseconds(4));
    sink("s-1", 3);
    sink("s-2", 7);
    sink("s-1", 9);
    sink("s-3", -1);
    host.run();
    host.advance(std::chrono::milliseconds(11));
    EXPECT_TRUE(host.outputs.empty());
    host.advance(std::chrono::milliseconds(1));
    std::vector<JSON> events = host.take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(text(events[0], "sessionId"), "s-1");
    EXPECT_EQ(JSON::integerValue(JSON::member(events[0], "seq")), 9);
    EXPECT_EQ(text(events[1], "sessionId"), "s-2");
    EXPECT_EQ(JSON::integerValue(JSON::member(events[1], "seq")), 7);
    EXPECT_EQ(text(events[2], "sessionId"), "s-3");
    EXPECT_EQ(JSON::integerValue(JSON::member(events[2], "seq")), 0);

    // After the flush the next change waits a whole window again.
    sink("s-2", 8);
    host.run();
    host.advance(std::chrono::milliseconds(15));
    EXPECT_TRUE(host.outputs.empty());
    host.advance(std::chrono::milliseconds(1));
    events = host.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text(events[0], "sessionId"), "s-2");
    EXPECT_EQ(JSON::integerValue(JSON::member(events[0], "seq")), 8);
}

TEST(NativeHostServiceEvents, ASessionsEventsReachTheApplicationThroughItsChangeSink)
{
    ServiceHarness host;
    AgentSession::OpenParameters parameters;
    parameters.sessionID = "s-1";
    parameters.history = std::vector<ChatMessage> {};
    parameters.changed = host.service->changeSink();
    ASSERT_TRUE(runToEnd(host.context, [](asio::any_io_executor executor, AgentSession::OpenParameters parameters) -> asio::awaitable<void> {
        const std::shared_ptr<AgentSession> session = co_await AgentSession::open(executor, std::move(parameters));
        co_await session->stopRunFromHost(true);
        co_await session->stopRunFromHost(false);
    }(host.context.get_executor(), std::move(parameters))));
    host.advance(std::chrono::milliseconds(16));
    const JSON event = host.takeOne();
    EXPECT_EQ(text(event, "type"), "session.changed");
    EXPECT_EQ(JSON::integerValue(JSON::member(event, "seq")), 2);

    // A sink outliving the service does nothing.
    const auto sink = host.service->changeSink();
    host.service.reset();
    sink("s-1", 3);
    host.run();
    EXPECT_TRUE(host.outputs.empty());
}

TEST(NativeHostServiceEvents, CostEventsLeaveAtOnceAsFramesForTheWriterToCoalesce)
{
    ServiceHarness host;
    const JSON payload = JSON::makeObject({ { "spentUSD", JSON(0.25) } });
    ASSERT_TRUE(runToEnd(host.context, host.service->emitEvent("s-1", payload)));
    ASSERT_EQ(host.outputs.size(), 1u);
    ASSERT_NE(host.outputs[0].frameIfAny(), nullptr);
    EXPECT_EQ(JSON::encodedText(*host.outputs[0].frameIfAny()), R"({"hostEpoch":")" + host.service->hostEpoch()
            + R"(","kind":"event","payload":{"spentUSD":0.25},"sessionId":"s-1","type":"session.cost","v":1})");
    host.outputs.clear();

    NativeHostService::forwardCost(host.service, "s-2", payload);
    host.run();
    EXPECT_EQ(text(host.takeOne(), "sessionId"), "s-2");
}

} // namespace
} // namespace quix
