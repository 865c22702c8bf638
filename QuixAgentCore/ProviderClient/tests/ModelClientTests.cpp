#include "ProviderClient/ModelClient.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

// A client that can only make plain requests: it records what reached it and
// streams one delta.
class PlainClient final : public ModelClient {
public:
    using ModelClient::complete;

    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey, std::shared_ptr<const PreparedRequest> request,
        std::string sessionID, std::string turnID, std::string purpose, DeltaReceiver onDelta) override
    {
        calls.push_back(profile.model + "|" + apiKey + "|" + std::to_string(request->messages.size()) + "|"
            + request->instructions + "|" + std::to_string(request->definitions.size()) + "|" + sessionID + "|" + turnID + "|" + purpose);
        co_await onDelta(StreamDelta::text("hello"));
        ModelReply reply;
        reply.message = ChatMessage("assistant", { JSON::makeObject({ { "type", "text" }, { "text", "hello" } }) });
        co_return reply;
    }

    std::vector<std::string> calls;
};

struct Recorder {
    std::vector<StreamDelta> deltas;
    int observations { 0 };

    ModelClient::DeltaReceiver onDelta()
    {
        return [this](StreamDelta delta) -> asio::awaitable<void> {
            deltas.push_back(std::move(delta));
            co_return;
        };
    }
    ModelClient::ObservationReceiver observe()
    {
        return [this](RequestObservation) -> asio::awaitable<void> {
            ++observations;
            co_return;
        };
    }
};

Profile profile()
{
    Profile result;
    result.model = "gpt-test";
    return result;
}

std::shared_ptr<const PreparedRequest> conversation(std::string instructions, bool withTools)
{
    auto request = std::make_shared<PreparedRequest>();
    request->messages = { ChatMessage("user", { JSON::makeObject({ { "type", "text" }, { "text", "hi" } }) }) };
    request->instructions = std::move(instructions);
    if (withTools)
        request->definitions = { ToolDefinition { "read", "Reads a file", JSON::makeObject({ { "type", "object" } }) } };
    return request;
}

TEST(ModelClient, DefaultFormsReachThePlainRequest)
{
    EventLoop loop(1);
    PlainClient client;
    Recorder recorder;

    const ModelReply accounted = runBlocking(loop.executor(),
        client.complete(profile(), "key", conversation("Be brief", true), "session-1", "cache-1", "turn-1", "turn",
            nullptr, recorder.observe(), recorder.onDelta()));
    const ModelReply observed = runBlocking(loop.executor(),
        client.complete(profile(), "key", conversation("Be brief", true), "session-1", "turn-2", "compaction",
            recorder.observe(), recorder.onDelta()));
    const ModelReply ownKey = runBlocking(loop.executor(),
        client.complete(profile(), "key", conversation("Be brief", true), "session-1", "cache-2", "turn-3", "turn",
            recorder.observe(), recorder.onDelta()));

    EXPECT_EQ(client.calls, (std::vector<std::string> {
                                "gpt-test|key|1|Be brief|1|session-1|turn-1|turn",
                                "gpt-test|key|1|Be brief|1|session-1|turn-2|compaction",
                                "gpt-test|key|1|Be brief|1|session-1|turn-3|turn",
                            }));
    EXPECT_EQ(recorder.deltas, (std::vector<StreamDelta>(3, StreamDelta::text("hello"))));
    // A client without observations delivers none.
    EXPECT_EQ(recorder.observations, 0);
    EXPECT_EQ(accounted.message.text(), "hello");
    EXPECT_EQ(observed.message.text(), "hello");
    EXPECT_EQ(ownKey.message.text(), "hello");
}

TEST(ModelClient, DefaultAccountedFormRefusesALifecycle)
{
    EventLoop loop(1);
    PlainClient client;
    Recorder recorder;
    // The lifecycle is never looked into, so any non-null pointer stands for one.
    const auto owner = std::make_shared<int>(0);
    const std::shared_ptr<const RequestLifecycle> lifecycle(owner, reinterpret_cast<const RequestLifecycle*>(owner.get()));

    EXPECT_THAT([&] {
        (void)runBlocking(loop.executor(),
            client.complete(profile(), "key", conversation("", false), "session-1", "cache-1", "turn-1", "turn",
                lifecycle, recorder.observe(), recorder.onDelta()));
    },
        ThrowsAgentError("request_scope_unsupported", "This model client cannot perform accounted family requests"));
    EXPECT_TRUE(client.calls.empty());
    EXPECT_TRUE(recorder.deltas.empty());
}

TEST(DeltaReceiver, TakesSingleDeltasAndBatchesEitherWayInOrder)
{
    EventLoop loop(1);
    const std::vector<StreamDelta> three { StreamDelta::text("a"), StreamDelta::thinking("b"), StreamDelta::text("c") };

    // Each call a receiver got, as the deltas of that call.
    std::vector<std::vector<StreamDelta>> calls;
    const DeltaReceiver single = [&calls](StreamDelta delta) -> asio::awaitable<void> {
        calls.push_back({ std::move(delta) });
        co_return;
    };
    const DeltaReceiver batched = DeltaReceiver::batched([&calls](std::vector<StreamDelta> deltas) -> asio::awaitable<void> {
        calls.push_back(std::move(deltas));
        co_return;
    });

    struct Case {
        const char* name;
        const DeltaReceiver* receiver;
        bool asBatch;
        std::vector<StreamDelta> given;
        std::vector<std::vector<StreamDelta>> expected;
    };
    const std::vector<Case> cases {
        { "a batch to a single receiver comes one by one", &single, true, three,
            { { three[0] }, { three[1] }, { three[2] } } },
        { "a batch to a batch receiver comes whole", &batched, true, three, { three } },
        { "a single delta to a batch receiver is a batch of one", &batched, false, { three[1] }, { { three[1] } } },
        { "a single delta to a single receiver", &single, false, { three[2] }, { { three[2] } } },
        { "an empty batch reaches no single receiver", &single, true, {}, {} },
        { "an empty batch reaches no batch receiver", &batched, true, {}, {} },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        calls.clear();
        if (test.asBatch)
            runBlocking(loop.executor(), (*test.receiver)(test.given));
        else
            runBlocking(loop.executor(), (*test.receiver)(test.given.front()));
        EXPECT_EQ(calls, test.expected);
    }

    EXPECT_TRUE(single);
    EXPECT_TRUE(batched);
    EXPECT_FALSE(DeltaReceiver());
    EXPECT_FALSE(DeltaReceiver(nullptr));
    // An empty receiver takes deltas and does nothing.
    runBlocking(loop.executor(), DeltaReceiver()(three));
}

TEST(ToolDefinition, DefinitionsDifferingOnlyInSchemaAreNotEqual)
{
    const ToolDefinition a { "read", "Reads", JSON::makeObject({ { "type", "object" } }) };
    ToolDefinition b = a;
    EXPECT_EQ(a, b);
    b.schema = JSON::makeObject({ { "type", "string" } });
    EXPECT_NE(a, b);
}

} // namespace
} // namespace quix
