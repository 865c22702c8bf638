// The request as the gateway receives it, and the refusals that stop it
// before anything is sent.

#include "ProviderClientHarness.h"
#include "QuixTestSupport/Matchers.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/WakeSignal.h"
#include "Text/Text.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <future>

namespace quix {
namespace {

using fakegateway::Ending;
using fakegateway::Reply;
using fakegateway::ResponsesStream;
using test::Accounting;
using test::Exchange;
using test::gatewayKey;
using test::ProviderClientTest;
using test::Request;

// The names of the request headers in the order they arrived, lower-cased,
// with the values of the ones the host sets.
std::vector<std::string> hostHeaders(const fakegateway::RecordedRequest& request)
{
    static const std::set<std::string> names { "content-type", "accept", "x-session-id", "x-turn-id", "session_id",
        "x-client-request-id", "authorization", "x-team" };
    std::vector<std::string> seen;
    for (const auto& header : request.headers) {
        const std::string lower = Text::lowercased(header.name);
        if (names.contains(lower))
            seen.push_back(lower + ": " + header.value);
    }
    return seen;
}

Reply helloReply()
{
    return ResponsesStream().text("Hello there", 3).reply(Ending::done());
}

using ProviderClientDispatch = ProviderClientTest;

TEST_F(ProviderClientDispatch, SendsTheHeadersInOrderWithTheBearerKey)
{
    gateway.enqueue(helloReply());
    Request request;
    request.sessionID = "session/1";
    request.clientRequestID = "cache key 1";
    request.turnID = "turn é 1";
    const Exchange exchange = send(profile(), request);
    ASSERT_FALSE(exchange.error);
    ASSERT_EQ(gateway.requestCount(), 1);
    const auto recorded = gateway.requests().front();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.path, "/v1/responses");
    EXPECT_EQ(hostHeaders(recorded), (std::vector<std::string> {
                                         "content-type: application/json",
                                         "accept: text/event-stream",
                                         "x-session-id: session1",
                                         "x-turn-id: turn1",
                                         "session_id: cachekey1",
                                         "x-client-request-id: cachekey1",
                                         "authorization: Bearer " + gatewayKey,
                                     }));
    const JSON body = JSON::parse(recorded.body);
    EXPECT_EQ(JSON::member(body, "model"), JSON("gpt-5"));
    EXPECT_EQ(JSON::member(body, "prompt_cache_key"), JSON("cache key 1"));
    EXPECT_EQ(JSON::member(JSON::member(body, "metadata"), "session_id"), JSON("session1"));
    // The body is sent with sorted keys, as it was serialized once.
    EXPECT_EQ(recorded.body, JSON::encodedData(body));
}

TEST_F(ProviderClientDispatch, ASessionIdWithNothingHeaderSafeIsSentAsUnknown)
{
    gateway.enqueue(helloReply());
    Request request;
    request.sessionID = "ééé";
    ASSERT_FALSE(send(profile(), request).error);
    EXPECT_EQ(gateway.requests().front().header("x-session-id"), "unknown");
}

TEST_F(ProviderClientDispatch, ConfiguredHeadersReplaceAddAndRemove)
{
    gateway.enqueue(helloReply());
    const Exchange exchange = send(profile(
        R"({"headers":{"Accept":"application/x-ndjson","X-Team":"team-secret-0001","x-client-request-id":null,"session_id":7}})"));
    ASSERT_FALSE(exchange.error);
    const auto recorded = gateway.requests().front();
    EXPECT_EQ(hostHeaders(recorded), (std::vector<std::string> {
                                         "content-type: application/json",
                                         "accept: application/x-ndjson",
                                         "x-session-id: s-1",
                                         "x-turn-id: t-1",
                                         "authorization: Bearer " + gatewayKey,
                                         "x-team: team-secret-0001",
                                     }));
    // The configured header's value is a secret of the request: the trace
    // shows it masked.
    const Trace t = trace(exchange.attemptID());
    EXPECT_EQ(JSON::member(t.requestHeaders, "x-team"), JSON("********0001"));
    EXPECT_EQ(JSON::member(t.requestHeaders, "authorization"), JSON("Bearer ********cdef"));
    EXPECT_EQ(JSON::member(t.requestHeaders, "accept"), JSON("********json"));
}

TEST_F(ProviderClientDispatch, AHeadersMemberThatIsNoObjectAddsNothing)
{
    gateway.enqueue(helloReply());
    ASSERT_FALSE(send(profile(R"({"headers":["X-Team","x"]})")).error);
    EXPECT_EQ(hostHeaders(gateway.requests().front()).size(), 7u);
}

TEST_F(ProviderClientDispatch, RefusesATransportOwnedHeader)
{
    for (const char* name : { "Authorization", "X-TURN-ID", "host", "x-api-key", "Content-Length", "Transfer-Encoding",
             "connection", "x-session-id" }) {
        SCOPED_TRACE(name);
        Profile configured = profile();
        configured.raw = JSON::makeObject({ { "headers", JSON::makeObject({ { name, JSON("x") } }) } });
        const Exchange exchange = send(configured);
        const AgentError error = exchange.agentError();
        EXPECT_EQ(error.code, "invalid_header");
        EXPECT_EQ(error.message, "Transport-owned header cannot be overridden");
        EXPECT_FALSE(error.attemptID);
        EXPECT_FALSE(error.failure);
        EXPECT_TRUE(exchange.observations.empty());
    }
    EXPECT_EQ(gateway.requestCount(), 0);
    EXPECT_EQ(retainedBytes(), 0);
}

// The exchange refuses a field that would break its line in the request
// head, whatever let it through: nothing is sent.
TEST_F(ProviderClientDispatch, RefusesAHeaderValueThatWouldAddHeaderLines)
{
    Profile configured = profile();
    configured.raw = JSON::makeObject({ { "headers", JSON::makeObject({ { "X-Note", JSON("a\r\nX-Injected: 1") } }) } });
    const Exchange exchange = send(configured);
    const AgentError error = exchange.agentError();
    EXPECT_EQ(error.code, "invalid_header");
    EXPECT_EQ(error.message, "Invalid header");
    EXPECT_EQ(gateway.requestCount(), 0);
}

asio::awaitable<void> dispatchWithKey(ProviderClient* client, Profile profile, std::string apiKey, std::exception_ptr* failure)
{
    auto request = std::make_shared<PreparedRequest>();
    request->messages = { ChatMessage("user", { textContentPart("Hello?") }) };
    request->instructions = "Be brief.";
    std::string sessionID = "s-1";
    std::string turnID = "t-1";
    std::string purpose = "turn";
    try {
        (void)co_await client->dispatch(std::move(profile), std::move(apiKey), std::move(request), sessionID, sessionID, turnID, purpose, nullptr, nullptr, nullptr);
    } catch (...) {
        *failure = std::current_exception();
    }
}

TEST_F(ProviderClientDispatch, RefusesAnAPIKeyThatWouldAddHeaderLines)
{
    std::exception_ptr failure;
    runBlocking(loop.executor(), dispatchWithKey(&client, profile(), "sk-test\r\nX-Injected: 1", &failure));
    ASSERT_TRUE(failure);
    EXPECT_THAT([&] { std::rethrow_exception(failure); }, test::ThrowsAgentError("invalid_header", "Invalid header"));
    EXPECT_EQ(gateway.requestCount(), 0);
}

// Messages whose request body serializes to exactly `size` bytes.
std::vector<ChatMessage> messagesOfBodySize(const Profile& profile, std::int64_t size)
{
    auto bodySize = [&](std::int64_t textBytes) {
        const std::vector<ChatMessage> messages { ChatMessage("user", { textContentPart(std::string(textBytes, 'a')) }) };
        return static_cast<std::int64_t>(JSON::encodedData(ProviderClient::requestBody(profile, messages, "Be brief.", {},
                                                               "s-1", std::string("s-1"), true, false))
                                             .size());
    };
    const std::int64_t overhead = bodySize(0);
    return { ChatMessage("user", { textContentPart(std::string(size - overhead, 'a')) }) };
}

TEST_F(ProviderClientDispatch, RefusesABodyOver32MiBBeforeSending)
{
    Request request;
    request.messages = messagesOfBodySize(profile(), 33'554'433);
    const Exchange exchange = send(profile(), request);
    const AgentError error = exchange.agentError();
    EXPECT_EQ(error.code, "request_limit");
    EXPECT_EQ(error.message, "Serialized request exceeds 32 MiB");
    EXPECT_FALSE(error.attemptID);
    EXPECT_FALSE(error.providerMessage);
    EXPECT_FALSE(error.discardIncompleteReply);
    EXPECT_TRUE(exchange.observations.empty());
    EXPECT_EQ(gateway.requestCount(), 0);
    EXPECT_EQ(retainedBytes(), 0);
}

TEST_F(ProviderClientDispatch, SendsABodyOfExactly32MiB)
{
    gateway.enqueue(helloReply());
    Request request;
    request.messages = messagesOfBodySize(profile(), 33'554'432);
    const Exchange exchange = send(profile(), request);
    EXPECT_FALSE(exchange.error);
    ASSERT_EQ(gateway.requestCount(), 1);
    EXPECT_EQ(gateway.requests().front().body.size(), 33'554'432u);
    EXPECT_EQ(trace(exchange.attemptID()).requestObserved, 33'554'432);
}

TEST_F(ProviderClientDispatch, RefusesAScopeOfAnotherTurnBeforeAdmission)
{
    auto accounting = std::make_shared<Accounting>();
    Request request;
    request.lifecycle = Accounting::lifecycle(accounting, "s-1", "t-other");
    const Exchange exchange = send(profile(), request);
    const AgentError error = exchange.agentError();
    EXPECT_EQ(error.code, "request_scope");
    EXPECT_EQ(error.message, "Request scope does not match the physical request");
    EXPECT_TRUE(accounting->calls.empty());
    EXPECT_EQ(gateway.requestCount(), 0);
}

TEST_F(ProviderClientDispatch, ARefusedAdmissionCapturesNothing)
{
    auto accounting = std::make_shared<Accounting>();
    accounting->admitFailure = AgentError("accounting_budget", "Budget exhausted");
    Request request;
    request.lifecycle = Accounting::lifecycle(accounting);
    const Exchange exchange = send(profile(), request);
    const AgentError error = exchange.agentError();
    EXPECT_EQ(error.code, "accounting_budget");
    EXPECT_FALSE(error.attemptID);
    ASSERT_EQ(accounting->calls.size(), 1u);
    EXPECT_TRUE(accounting->calls.front().starts_with("admit "));
    EXPECT_TRUE(exchange.observations.empty());
    EXPECT_EQ(gateway.requestCount(), 0);
    EXPECT_EQ(retainedBytes(), 0);
}

TEST_F(ProviderClientDispatch, CallsTheAccountingInOrderAndSettlesWithTheLastObservation)
{
    gateway.enqueue(helloReply());
    auto accounting = std::make_shared<Accounting>();
    Request request;
    request.lifecycle = Accounting::lifecycle(accounting);
    const Exchange exchange = send(profile(), request);
    ASSERT_FALSE(exchange.error);
    const std::string attempt = exchange.attemptID();
    EXPECT_EQ(accounting->calls,
        (std::vector<std::string> { "admit " + attempt, "willDispatch " + attempt, "settle " + attempt }));
    ASSERT_EQ(accounting->settlements.size(), 1u);
    const AttemptSettlement& settlement = accounting->settlements.front();
    EXPECT_TRUE(settlement.dispatched);
    EXPECT_EQ(settlement.scope, request.lifecycle->scope);
    EXPECT_EQ(settlement.observation, exchange.observations.back());
    EXPECT_EQ(settlement.observation.phase, "final");
    // The permit is no longer tied to the finished stream.
    accounting->permit->cancel();
}

TEST_F(ProviderClientDispatch, AFailedDispatchAnnouncementSettlesAsNotDispatched)
{
    auto accounting = std::make_shared<Accounting>();
    accounting->dispatchFailure = AgentError("accounting_stale", "Admission is stale");
    Request request;
    request.lifecycle = Accounting::lifecycle(accounting);
    const Exchange exchange = send(profile(), request);
    const AgentError error = exchange.agentError();
    // An accounting error passes unchanged: no attempt id is added.
    EXPECT_EQ(error.code, "accounting_stale");
    EXPECT_EQ(error.message, "Admission is stale");
    EXPECT_FALSE(error.attemptID);
    ASSERT_EQ(accounting->settlements.size(), 1u);
    EXPECT_FALSE(accounting->settlements.front().dispatched);
    EXPECT_EQ(accounting->settlements.front().observation.phase, "interrupted");
    EXPECT_EQ(gateway.requestCount(), 0);
    const Trace t = trace(exchange.observations.front().attemptID);
    EXPECT_EQ(t.outcome, "failed");
    EXPECT_EQ(t.modelOutcome, "interrupted");
}

// Runs the request in a task that is cancelled first: the task reports that
// it runs, parks until its cancellation arrives, and then makes the request.
asio::awaitable<void> requestAfterCancellation(ProviderClient* client, Profile profile, Exchange* out,
    std::promise<void>* running)
{
    WakeSignal never;
    running->set_value();
    try {
        co_await never.wait();
    } catch (const Cancelled&) {
        // Cancellation stays with the task: the request sees it too.
    }
    Request request;
    co_await ProviderClientTest::runRequest(client, std::move(profile), std::move(request), out);
}

TEST_F(ProviderClientDispatch, ACancelledTaskStopsBeforeTheBodyIsBuilt)
{
    Exchange exchange;
    std::promise<void> running;
    const TaskHandle task = spawnTask(loop.executor(),
        requestAfterCancellation(&client, profile(), &exchange, &running), "cancelled request");
    running.get_future().wait();
    task.cancel();
    runBlocking(loop.executor(), task.join());
    ASSERT_TRUE(exchange.error);
    EXPECT_THROW(std::rethrow_exception(exchange.error), Cancelled);
    EXPECT_TRUE(exchange.observations.empty());
    EXPECT_EQ(gateway.requestCount(), 0);
    EXPECT_EQ(retainedBytes(), 0);
}

// Form 2 takes the session id as its cache key; form 4 brings its own.
asio::awaitable<void> completeTwoForms(ModelClient* client, Profile profile, std::vector<RequestObservation>* seen)
{
    ModelClient::DeltaReceiver ignore = [](StreamDelta) -> asio::awaitable<void> { co_return; };
    ModelClient::ObservationReceiver keep = [seen](RequestObservation observation) {
        seen->push_back(std::move(observation));
        return []() -> asio::awaitable<void> { co_return; }();
    };
    auto request = std::make_shared<PreparedRequest>();
    request->messages = { ChatMessage("user", { textContentPart("Hi") }) };
    (void)co_await client->complete(profile, gatewayKey, request, "s-2", "t-2", "turn", ignore);
    (void)co_await client->complete(profile, gatewayKey, request, "s-4", "k-4", "t-4", "turn", keep, ignore);
}

TEST_F(ProviderClientDispatch, TheFormsOfTheModelClientNameTheirCacheKeys)
{
    gateway.enqueue(helloReply());
    gateway.enqueue(helloReply());
    std::vector<RequestObservation> seen;
    runBlocking(loop.executor(), completeTwoForms(&client, profile(), &seen));
    ASSERT_EQ(gateway.requestCount(), 2);
    const auto plain = gateway.requests().at(0);
    EXPECT_EQ(plain.header("session_id"), "s-2");
    EXPECT_EQ(plain.header("x-client-request-id"), "s-2");
    EXPECT_EQ(JSON::member(JSON::parse(plain.body), "prompt_cache_key"), JSON("s-2"));
    const auto keyed = gateway.requests().at(1);
    EXPECT_EQ(keyed.header("x-session-id"), "s-4");
    EXPECT_EQ(keyed.header("session_id"), "k-4");
    EXPECT_EQ(keyed.header("x-client-request-id"), "k-4");
    // Only the observed form delivered observations.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().sessionID, "s-4");
}

TEST_F(ProviderClientDispatch, RequestsThatDifferOnlyInTheirIdsShareAConnection)
{
    gateway.enqueue(helloReply());
    gateway.enqueue(helloReply());
    Request first;
    Request second;
    second.sessionID = second.clientRequestID = "s-2";
    second.turnID = "t-2";
    const Exchange a = send(profile(), first);
    const Exchange b = send(profile(), second);
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    EXPECT_NE(a.attemptID(), b.attemptID());
    EXPECT_EQ(gateway.connectionCount(), 1);
}

} // namespace
} // namespace quix
