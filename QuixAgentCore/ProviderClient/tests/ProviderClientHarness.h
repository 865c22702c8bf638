#pragma once

// The provider client against a loopback fake gateway: a loop, the gateway,
// a trace store and the client, and a request runner that keeps everything
// the caller saw of one request (the reply or the error, every delta, every
// observation, every accounting call).

#include "ProviderClient/ProviderClient.h"

#include "Accounting/RequestLifecycle.h"
#include "Accounting/RequestPermit.h"
#include "Capture/TraceStore.h"
#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/Task.h"
#include "Values/AgentError.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::test {

inline const std::string gatewayKey = "sk-gateway-0123456789abcdef";

// The accounting side of a request: what was called, in order, and the
// answers the test scripted.
struct Accounting {
    std::vector<std::string> calls;
    std::vector<AttemptSettlement> settlements;
    std::shared_ptr<RequestPermit> permit;
    std::optional<AgentError> admitFailure;
    std::optional<AgentError> dispatchFailure;
    std::optional<AgentError> settleFailure;

    static asio::awaitable<std::shared_ptr<RequestPermit>> admit(std::shared_ptr<Accounting> self, std::string attemptID)
    {
        self->calls.push_back("admit " + attemptID);
        if (self->admitFailure)
            throw *self->admitFailure;
        self->permit = std::make_shared<RequestPermit>(attemptID);
        co_return self->permit;
    }
    static asio::awaitable<void> willDispatch(std::shared_ptr<Accounting> self, std::string attemptID)
    {
        self->calls.push_back("willDispatch " + attemptID);
        if (self->dispatchFailure)
            throw *self->dispatchFailure;
        co_return;
    }
    static asio::awaitable<void> settle(std::shared_ptr<Accounting> self, AttemptSettlement settlement)
    {
        self->calls.push_back("settle " + settlement.observation.attemptID);
        self->settlements.push_back(std::move(settlement));
        if (self->settleFailure)
            throw *self->settleFailure;
        co_return;
    }

    // A lifecycle whose scope names the session, turn and purpose.
    static std::shared_ptr<const RequestLifecycle> lifecycle(const std::shared_ptr<Accounting>& self,
        std::string sessionID = "s-1", std::string turnID = "t-1", std::string purpose = "turn")
    {
        auto lifecycle = std::make_shared<RequestLifecycle>();
        lifecycle->scope = RequestScope { sessionID, sessionID, turnID, "exec-1", purpose, 0 };
        lifecycle->admitAttempt = [self](std::string attemptID) { return admit(self, std::move(attemptID)); };
        lifecycle->willDispatch = [self](std::string attemptID) { return willDispatch(self, std::move(attemptID)); };
        lifecycle->settleAttempt = [self](AttemptSettlement settlement) { return settle(self, std::move(settlement)); };
        return lifecycle;
    }
};

// Everything the caller saw of one request.
struct Exchange {
    std::optional<ModelReply> reply;
    std::exception_ptr error;
    std::vector<StreamDelta> deltas;
    // The size of each batch, when the request took its deltas in batches.
    std::vector<std::size_t> batches;
    std::vector<RequestObservation> observations;
    // Called with each delta before it is kept; may throw to fail the request.
    std::function<void(const StreamDelta&)> onDelta;

    // The error as an AgentError; fails the test when it is none.
    [[nodiscard]] AgentError agentError() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const AgentError& caught) {
            return caught;
        } catch (...) {
        }
        ADD_FAILURE() << "no AgentError";
        return AgentError("none", "none");
    }

    // The attempt id of the reply or of the error.
    [[nodiscard]] std::string attemptID() const
    {
        if (reply && reply->message.requestAttemptIDs && !reply->message.requestAttemptIDs->empty())
            return reply->message.requestAttemptIDs->front();
        if (!observations.empty())
            return observations.front().attemptID;
        return agentError().attemptID.value_or("");
    }

    // The concatenated text of the text deltas.
    [[nodiscard]] std::string text() const
    {
        std::string joined;
        for (const StreamDelta& delta : deltas) {
            if (const auto* text = std::get_if<StreamDelta::Text>(&delta.value))
                joined += text->text;
        }
        return joined;
    }
};

struct Request {
    std::vector<ChatMessage> messages { ChatMessage("user", { textContentPart("Hello?") }) };
    std::string sessionID { "s-1" };
    std::string clientRequestID { "s-1" };
    std::string turnID { "t-1" };
    std::string purpose { "turn" };
    std::shared_ptr<const RequestLifecycle> lifecycle;
    bool observe { true };
    // The messages go in the request's encoded input, as a run's requests
    // carry them, rather than in the request itself.
    bool carriedByInput { false };
    // The deltas go to a receiver that takes them in batches.
    bool batched { false };
};

class ProviderClientTest : public ::testing::Test {
public:
    static asio::awaitable<void> runRequest(ProviderClient* client, Profile profile, Request request, Exchange* out)
    {
        ModelClient::DeltaReceiver onDelta = [out](StreamDelta delta) { return keepDelta(out, std::move(delta)); };
        if (request.batched)
            onDelta = ModelClient::DeltaReceiver::batched(
                [out](std::vector<StreamDelta> deltas) { return keepBatch(out, std::move(deltas)); });
        ModelClient::ObservationReceiver observe;
        if (request.observe)
            observe = [out](RequestObservation observation) { return keepObservation(out, std::move(observation)); };
        try {
            auto prepared = std::make_shared<PreparedRequest>();
            prepared->instructions = "Be brief.";
            if (request.carriedByInput)
                prepared->input = ProviderInputCache().requestInput(request.messages, prepared->instructions, profile);
            else
                prepared->messages = std::move(request.messages);
            out->reply = co_await client->dispatch(std::move(profile), gatewayKey, std::move(prepared), request.sessionID, request.clientRequestID, request.turnID, request.purpose,
                request.lifecycle, std::move(onDelta), std::move(observe));
        } catch (...) {
            out->error = std::current_exception();
        }
    }

protected:
    void SetUp() override { gateway.start(); }

    [[nodiscard]] Profile profile(const char* raw = "{}") const
    {
        Profile profile;
        profile.raw = JSON::parse(raw);
        profile.id = "work";
        profile.model = "gpt-5";
        profile.provider = "litellm";
        profile.endpoint = gateway.url("/v1/responses");
        profile.contextWindow = 400'000;
        profile.maxOutput = 8'000;
        return profile;
    }

    static asio::awaitable<void> keepDelta(Exchange* out, StreamDelta delta)
    {
        if (out->onDelta)
            out->onDelta(delta);
        out->deltas.push_back(std::move(delta));
        co_return;
    }

    static asio::awaitable<void> keepBatch(Exchange* out, std::vector<StreamDelta> deltas)
    {
        out->batches.push_back(deltas.size());
        for (StreamDelta& delta : deltas) {
            if (out->onDelta)
                out->onDelta(delta);
            out->deltas.push_back(std::move(delta));
        }
        co_return;
    }

    static asio::awaitable<void> keepObservation(Exchange* out, RequestObservation observation)
    {
        out->observations.push_back(std::move(observation));
        co_return;
    }

    Exchange send(Profile profile, Request request = {}, std::function<void(const StreamDelta&)> onDelta = nullptr)
    {
        Exchange exchange;
        exchange.onDelta = std::move(onDelta);
        runBlocking(loop.executor(), runRequest(&client, std::move(profile), std::move(request), &exchange));
        return exchange;
    }

    // The trace of an attempt; fails the test when there is none.
    Trace trace(const std::string& attemptID)
    {
        const std::optional<Trace> found = runBlocking(loop.executor(), traces->trace(attemptID));
        EXPECT_TRUE(found) << "no trace of " << attemptID;
        return found.value_or(Trace {});
    }

    std::int64_t retainedBytes() { return runBlocking(loop.executor(), traces->retainedBytes()); }

    EventLoop loop { 2 };
    fakegateway::FakeGateway gateway;
    std::shared_ptr<TraceStore> traces
        = TraceStore::create(loop.executor(), [](JSON) -> asio::awaitable<bool> { co_return true; });
    ProviderClient client { traces };
};

} // namespace quix::test
