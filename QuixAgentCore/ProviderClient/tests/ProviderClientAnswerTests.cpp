// The gateway's answers and how each request ends: the streamed reply with
// its deltas, trace and observations; every failure class with its code,
// kind and text; the whole JSON answer; the size limits; cancellation.

#include "ProviderClientHarness.h"

#include "Concurrency/Cancelled.h"
#include "Provider/ProviderFailureRules.h"
#include "ProviderClient/UnexplainedIncompleteCancellation.h"
#include "Text/Text.h"

#include <gmock/gmock.h>

namespace quix {
namespace {

using fakegateway::Ending;
using fakegateway::ErrorBody;
using fakegateway::Reply;
using fakegateway::ResponsesStream;
using fakegateway::Step;
using fakegateway::Usage;
using test::Accounting;
using test::Exchange;
using test::gatewayKey;
using test::ProviderClientTest;
using test::Request;

std::vector<std::string> phases(const Exchange& exchange)
{
    std::vector<std::string> seen;
    for (const RequestObservation& observation : exchange.observations)
        seen.push_back(observation.phase + "/" + observation.sourceEvent);
    return seen;
}

// The reply held after the body write that contains `marker`, until the
// gateway stops: a cancellation then meets a running exchange.
Reply holdingAfter(Reply reply, std::string_view marker)
{
    for (auto step = reply.steps.begin(); step != reply.steps.end(); ++step) {
        if (step->kind == Step::Kind::Write && step->bytes.find(marker) != std::string::npos) {
            reply.steps.insert(step + 1, Step::stall("hold", std::chrono::minutes(1)));
            return reply;
        }
    }
    ADD_FAILURE() << "no write holds " << marker;
    return reply;
}

using ProviderClientAnswer = ProviderClientTest;

TEST_F(ProviderClientAnswer, StreamsAReplyWithItsDeltasTraceAndObservations)
{
    gateway.enqueue(ResponsesStream()
                        .reasoningSummary("Reading first.", 2)
                        .text("Hello there", 3)
                        .toolCall("call_1", "read", R"({"path":"a.txt"})", 2)
                        .usage(Usage { .inputTokens = 120, .outputTokens = 30 })
                        .reply(Ending::done()));
    const Exchange exchange = send(profile(R"({"reasoning":true})"));
    ASSERT_FALSE(exchange.error);
    const ModelReply& reply = *exchange.reply;
    const std::string attempt = exchange.attemptID();
    EXPECT_EQ(attempt.size(), 36u);

    EXPECT_EQ(reply.message.text(), "Hello there");
    EXPECT_EQ(reply.message.thinkingText(), "Reading first.");
    ASSERT_EQ(reply.calls.size(), 1u);
    EXPECT_EQ(reply.calls.front().id, "call_1");
    EXPECT_EQ(reply.calls.front().arguments, JSON::parse(R"({"path":"a.txt"})"));
    EXPECT_EQ(JSON::member(reply.usage, "input"), JSON(120));
    EXPECT_EQ(reply.message.usage, reply.usage);
    EXPECT_FALSE(reply.truncated);

    // The reply message carries the attempt's evidence.
    EXPECT_EQ(reply.message.requestAttemptIDs, std::vector<std::string> { attempt });
    ASSERT_TRUE(reply.message.responseTimeline);
    EXPECT_EQ(reply.message.responseTimeline->terminal, "completed");
    EXPECT_FALSE(reply.message.responseTimeline->segments().empty());
    ASSERT_TRUE(reply.message.providerIdentity);
    EXPECT_EQ(JSON::member(*reply.message.providerIdentity, "requestedAlias"), JSON("gpt-5"));
    EXPECT_EQ(reply.message.providerBinding, profile().routingBinding());
    ASSERT_TRUE(reply.message.contextUsageBinding);
    EXPECT_EQ(reply.message.contextUsageBinding->size(), 64u);
    EXPECT_EQ(reply.message.reasoningReplay, true);

    // Part deltas come before the accumulator's deltas of the same event;
    // the text deltas make up the text.
    EXPECT_EQ(exchange.text(), "Hello there");
    const auto firstText = std::find_if(exchange.deltas.begin(), exchange.deltas.end(),
        [](const StreamDelta& d) { return std::holds_alternative<StreamDelta::Text>(d.value); });
    ASSERT_NE(firstText, exchange.deltas.begin());
    EXPECT_TRUE(std::holds_alternative<ResponsePartEvent>(std::prev(firstText)->value));

    const Trace t = trace(attempt);
    EXPECT_EQ(t.outcome, "completed");
    EXPECT_EQ(t.modelOutcome, "completed");
    EXPECT_EQ(t.transportOutcome, "eof");
    EXPECT_EQ(t.status, 200);
    EXPECT_TRUE(t.dispatch && t.firstContent && t.firstText && t.completed && t.eof);
    EXPECT_LE(*t.firstContent, *t.firstText);
    EXPECT_EQ(JSON::member(t.usage, "output"), JSON(30));
    EXPECT_EQ(t.rawEventCount, static_cast<std::int64_t>(t.rawEvents.size()));
    ASSERT_FALSE(t.rawEvents.empty());
    EXPECT_EQ(JSON::member(t.rawEvents.entry(t.rawEvents.size() - 1), "type"), JSON("message"));
    EXPECT_EQ(t.responseObserved, static_cast<std::int64_t>(t.response.size()));

    const std::vector<std::string> seen = phases(exchange);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0], "preparing/capture.ready");
    EXPECT_EQ(seen[1], "awaiting/dispatch");
    EXPECT_EQ(seen[2], "awaiting/dispatch");
    EXPECT_EQ(seen[3], "interim/response.created");
    EXPECT_EQ(seen.back(), "final/response.completed");
    EXPECT_EQ(JSON::member(exchange.observations.back().monitoring, "outcome"), JSON("completed"));
    EXPECT_EQ(JSON::member(exchange.observations.back().fields, "input"), JSON(120));
}

TEST_F(ProviderClientAnswer, WithoutAnObserverNothingIsDeliveredAndTheReplyIsTheSame)
{
    gateway.enqueue(ResponsesStream().text("Same", 2).reply());
    Request plain;
    plain.observe = false;
    const Exchange exchange = send(profile(), plain);
    ASSERT_FALSE(exchange.error);
    EXPECT_TRUE(exchange.observations.empty());
    EXPECT_EQ(exchange.reply->message.text(), "Same");
}

TEST_F(ProviderClientAnswer, EachFailureClassHasItsCodeKindAndText)
{
    struct Case {
        const char* name;
        Reply reply;
        std::string code;
        // "{A}" stands for the attempt id.
        std::string message;
        std::optional<ProviderFailure> failure;
        std::optional<std::string> providerMessage;
        bool retryable;
        const char* modelOutcome;
    };
    const Case cases[] = {
        { "authentication", Reply::error(401, ErrorBody { "Invalid API key", "auth_error", {}, {} }), "provider_http",
            "Provider returned HTTP 401. Invalid API key (auth_error). The gateway rejected the API key or this "
            "model's access; check the key in Settings.",
            ProviderFailure::authentication,
            R"(OpenAI API error (401): {"code":null,"message":"Invalid API key","param":null,"type":"auth_error"})",
            false, "interrupted" },
        { "rate limit", Reply::error(429, ErrorBody { "Rate limit reached, try later", "rate_limit_error", {}, {} }),
            "provider_http",
            "Provider returned HTTP 429. Rate limit reached, try later (rate_limit_error). The gateway is rate "
            "limiting or out of quota; try again shortly.",
            ProviderFailure::rateLimited,
            R"(OpenAI API error (429): {"code":null,"message":"Rate limit reached, try later","param":null,"type":"rate_limit_error"})",
            true, "interrupted" },
        { "quota", Reply::error(429, ErrorBody { "You exceeded your current quota", "insufficient_quota", {}, {} }),
            "provider_http",
            "Provider returned HTTP 429. You exceeded your current quota (insufficient_quota). The gateway is rate "
            "limiting or out of quota; try again shortly.",
            ProviderFailure::rateLimited,
            R"(OpenAI API error (429): {"code":null,"message":"You exceeded your current quota","param":null,"type":"insufficient_quota"})",
            false, "interrupted" },
        { "context overflow",
            Reply::error(400, ErrorBody { "Input exceeds the context window", "invalid_request_error", {}, "context_length_exceeded" }),
            "provider_http",
            "Provider returned HTTP 400. Input exceeds the context window (context_length_exceeded).",
            ProviderFailure::inputContextExceeded,
            R"(OpenAI API error (400): {"code":"context_length_exceeded","message":"Input exceeds the context window","param":null,"type":"invalid_request_error"})",
            false, "interrupted" },
        { "body too large", Reply::text(413, "text/plain", ""), "provider_http",
            "Provider returned HTTP 413. Inspect request {A} for the captured body.", ProviderFailure::requestBodyTooLarge,
            "OpenAI API error (413): 413 status code (no body)", false, "interrupted" },
        { "no such route", Reply::text(404, "text/html", "<h1>nope</h1>"), "provider_http",
            "Provider returned HTTP 404. The gateway has no such route or model; check the base URL and the model alias "
            "in Settings. Inspect request {A} for the captured body.",
            ProviderFailure::other, "OpenAI API error (404): 404 <h1>nope</h1>", false, "interrupted" },
        { "connection lost mid-stream", ResponsesStream().text("Hello there", 4).reply().closeAfterBodyBytes(200),
            "provider_transport",
            "The gateway could not be reached; check the base URL, that the gateway is running, and your network. "
            "Inspect request {A}.",
            ProviderFailure::transientTransport, "terminated", true, "interrupted" },
        { "connection closed before the head", Reply::closeBeforeHead(), "provider_transport",
            "The gateway could not be reached; check the base URL, that the gateway is running, and your network. "
            "Inspect request {A}.",
            ProviderFailure::transientTransport, "Connection error.", true, "interrupted" },
        { "incomplete stream", ResponsesStream().text("Half", 2).noTerminal().reply(), "incomplete_stream",
            "The stream ended without its terminal event. No tool arguments were executed.", std::nullopt,
            "OpenAI Responses stream ended before a terminal response event", true, "interrupted" },
        { "incomplete response", ResponsesStream().text("Half", 2).incomplete("content_filter").reply(),
            "provider_incomplete", "Response incomplete: content_filter", std::nullopt,
            "Response incomplete: content_filter", false, "interrupted" },
        { "error event", ResponsesStream().text("Hi", 1).errorEvent("server_error", "Upstream exploded").reply(),
            "provider_failed", "Upstream exploded (server_error)", ProviderFailure::other,
            "Error Code server_error: Upstream exploded", true, "failed" },
        { "failed response", ResponsesStream().text("Hi", 1).failed("server_error", "Model crashed").reply(),
            "provider_failed", "Model crashed (server_error)", ProviderFailure::other, "server_error: Model crashed",
            true, "failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway.enqueue(c.reply);
        const Exchange exchange = send(profile());
        const AgentError error = exchange.agentError();
        ASSERT_TRUE(error.attemptID);
        const std::string attempt = *error.attemptID;
        std::string message = c.message;
        if (const auto at = message.find("{A}"); at != std::string::npos)
            message.replace(at, 3, attempt);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(error.failure, c.failure);
        EXPECT_EQ(error.providerMessage, c.providerMessage);
        EXPECT_FALSE(error.discardIncompleteReply);
        EXPECT_EQ(QuixProviderRules::isRetryableFailure(error), c.retryable);

        const Trace t = trace(attempt);
        EXPECT_EQ(t.outcome, "failed");
        EXPECT_EQ(t.modelOutcome, c.modelOutcome);
        EXPECT_NE(t.transportOutcome, "pending");
        ASSERT_FALSE(exchange.observations.empty());
        EXPECT_EQ(exchange.observations.back().phase, "interrupted");
        EXPECT_EQ(exchange.observations.back().sourceEvent, "transport.interrupted");
    }
}

TEST_F(ProviderClientAnswer, AnAnswerOfATruncatedReplyIsAReply)
{
    gateway.enqueue(ResponsesStream().text("Cut", 1).incomplete("max_output_tokens").reply());
    const Exchange exchange = send(profile());
    ASSERT_FALSE(exchange.error);
    EXPECT_TRUE(exchange.reply->truncated);
    const Trace t = trace(exchange.attemptID());
    EXPECT_EQ(t.outcome, "truncated");
    EXPECT_EQ(t.modelOutcome, "truncated");
}

// The trace names the request's messages (a merged one by its sources,
// those not sent included) whether the request holds them or its encoded
// input carries them; the body is the same.
TEST_F(ProviderClientAnswer, TheTraceNamesTheMessagesTheInputCarries)
{
    ChatMessage merged("user", { textContentPart("Two prompts") });
    merged.id = "m-merged";
    merged.sourceMessageIDs = std::vector<std::string> { "m-1", "m-2" };
    ChatMessage notice("user", { textContentPart("Model switched.") });
    notice.id = "m-notice";
    notice.replayEligible = false;
    std::vector<std::string> bodies;
    for (const bool carried : { false, true }) {
        SCOPED_TRACE(carried ? "carried by the input" : "held by the request");
        gateway.enqueue(ResponsesStream().text("Hi", 1).reply());
        Request request;
        request.messages = { merged, notice };
        request.carriedByInput = carried;
        const Exchange exchange = send(profile(), std::move(request));
        ASSERT_FALSE(exchange.error);
        EXPECT_EQ(trace(exchange.attemptID()).messageIDs, (std::vector<std::string> { "m-1", "m-2", "m-notice" }));
        bodies.push_back(gateway.requests().back().body);
    }
    EXPECT_EQ(bodies[0], bodies[1]);
}

TEST_F(ProviderClientAnswer, ProviderWordingIsMaskedForTheUser)
{
    gateway.enqueue(Reply::error(401, ErrorBody { "Key " + gatewayKey + " is revoked", "auth_error", {}, {} }));
    const AgentError error = send(profile()).agentError();
    const std::string stars(gatewayKey.size(), '*');
    EXPECT_EQ(error.message.find(gatewayKey), std::string::npos);
    EXPECT_THAT(error.message, ::testing::StartsWith("Provider returned HTTP 401. Key " + stars + " is revoked"));
    ASSERT_TRUE(error.providerMessage);
    EXPECT_EQ(error.providerMessage->find(gatewayKey), std::string::npos);
    EXPECT_THAT(*error.providerMessage, ::testing::HasSubstr(stars));
}

// A profile that asks for a compressed answer gets its stream decoded: a
// gzip stream is read as the events it holds, never refused as invalid.
TEST_F(ProviderClientAnswer, ACompressedStreamItAskedForIsReadDecoded)
{
    // In gzip's format, each piece flushed so that it decodes on arrival:
    //   data: {"type":"response.output_text.delta","output_index":0,"delta":"Hi"}
    //   data: {"type":"response.completed","response":{"status":"completed",
    //          "output":[{"type":"message","content":[{"type":"output_text","text":"Hi"}]}]}}
    const std::vector<std::string> compressed {
        std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4a\x49\x2c\x49\xb4\x52\xa8\x56\x2a\xa9\x2c\x48\x55\xb2"
                    "\x52\x2a\x4a\x2d\x2e\xc8\xcf\x2b\x4e\xd5\xcb\x2f\x2d\x29\x28\x2d\x89\x2f\x49\xad\x28\xd1\x4b\x49"
                    "\xcd\x29\x49\x54\xd2\x51\x82\x8a\x65\xe6\xa5\xa4\x56\x28\x59\x19\xe8\x28\x41\x24\xac\x94\x3c\x32"
                    "\x95\x6a\xb9\xb8\x00\x00\x00\x00\xff\xff",
            82),
        std::string("\x4b\xc1\x61\x54\x72\x7e\x6e\x41\x4e\x6a\x49\x6a\x0a\xd0\x08\x98\xa0\x92\x55\xb5\x52\x71\x49\x62"
                    "\x49\x69\x31\x50\x25\xb2\x02\x88\x1d\x4a\x56\xd1\x70\x73\x72\x53\x8b\x8b\x13\xd3\x53\x81\x72\xc9"
                    "\xf9\x79\x25\xa9\x79\x28\x92\x48\xce\x04\x2a\x00\x53\x10\xe7\xc4\x02\x21\xd0\x4d\x00\x6f\xda\x86"
                    "\xf7\xdf\x00\x00\x00",
            77),
    };
    gateway.enqueue(Reply::eventStream(compressed).withHeader("Content-Encoding", "gzip"));
    const Exchange exchange = send(profile(R"({"headers":{"Accept-Encoding":"gzip"}})"));
    ASSERT_FALSE(exchange.error);
    EXPECT_EQ(exchange.text(), "Hi");
    ASSERT_EQ(gateway.requestCount(), 1);
    EXPECT_EQ(gateway.requests().at(0).header("accept-encoding"), "gzip");
}

TEST_F(ProviderClientAnswer, AnErrorEventStopsTheDeltasOfLaterEvents)
{
    const std::vector<std::string> pieces = ResponsesStream().text("Hi", 1).errorEvent("server_error", "first").pieces();
    std::vector<std::string> withLater = pieces;
    withLater.push_back("event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"late\"}\n\n");
    withLater.push_back("data: {\"type\":\"error\",\"code\":\"again\",\"message\":\"second\"}\n\n");
    gateway.enqueue(Reply::eventStream(withLater));
    const Exchange exchange = send(profile());
    const AgentError error = exchange.agentError();
    // The second error event replaced the first.
    EXPECT_EQ(error.code, "provider_failed");
    EXPECT_EQ(error.message, "second (again)");
    EXPECT_EQ(exchange.text(), "Hi");
    const Trace t = trace(*error.attemptID);
    EXPECT_EQ(t.rawEventCount, static_cast<std::int64_t>(withLater.size() - 2 + 2));
    EXPECT_EQ(t.modelOutcome, "failed");
}

TEST_F(ProviderClientAnswer, AnUnreadableEventEndsTheRequest)
{
    gateway.enqueue(Reply::eventStream({ "data: {\"type\":\"response.created\"\n\n" }));
    const AgentError error = send(profile()).agentError();
    EXPECT_EQ(error.code, "invalid_json");
    ASSERT_TRUE(error.attemptID);
    EXPECT_EQ(trace(*error.attemptID).outcome, "failed");
}

TEST_F(ProviderClientAnswer, TakesAWholeJSONReply)
{
    const JSON response = ResponsesStream().reasoningSummary("Think.").text("Whole answer").responseObject();
    Reply whole = Reply::json(200, response);
    for (auto& header : whole.headers) {
        if (Text::lowercased(header.name) == "content-type")
            header.value = "Application/JSON; charset=utf-8";
    }
    gateway.enqueue(whole);
    const Exchange exchange = send(profile());
    ASSERT_FALSE(exchange.error);
    EXPECT_EQ(exchange.reply->message.text(), "Whole answer");
    // Part deltas, then exactly one text delta with the whole text.
    ASSERT_FALSE(exchange.deltas.empty());
    EXPECT_EQ(exchange.deltas.back(), StreamDelta::text("Whole answer"));
    for (std::size_t i = 0; i + 1 < exchange.deltas.size(); ++i)
        EXPECT_TRUE(std::holds_alternative<ResponsePartEvent>(exchange.deltas[i].value));
    const Trace t = trace(exchange.attemptID());
    EXPECT_EQ(t.outcome, "completed");
    EXPECT_TRUE(t.firstText && t.completed);
    EXPECT_EQ(exchange.observations.back().phase, "final");
    EXPECT_EQ(exchange.observations.back().sourceEvent, "response.json");
}

TEST_F(ProviderClientAnswer, AWholeJSONReplyThatFailedOrDoesNotParse)
{
    gateway.enqueue(Reply::json(200, JSON::parse(R"({"status":"failed","error":{"message":"Overloaded"},"output":[]})")));
    AgentError error = send(profile()).agentError();
    EXPECT_EQ(error.code, "provider_failed");
    EXPECT_EQ(error.message, "Overloaded");
    EXPECT_EQ(trace(*error.attemptID).transportOutcome, "eof");

    gateway.enqueue(Reply::jsonText(200, "{\"status\":"));
    error = send(profile()).agentError();
    EXPECT_EQ(error.code, "invalid_json");
}

TEST_F(ProviderClientAnswer, CutsAJSONAnswerOver16MiB)
{
    // A whole reply of exactly 16 MiB passes.
    const std::string head = R"({"output":[{"content":[{"text":")";
    const std::string tail = R"(","type":"output_text"}],"type":"message"}],"status":"completed"})";
    const std::string exact = head + std::string(16'777'216 - head.size() - tail.size(), 'x') + tail;
    gateway.enqueue(Reply::jsonText(200, exact));
    const Exchange fits = send(profile());
    ASSERT_FALSE(fits.error);
    EXPECT_EQ(fits.reply->message.text().size(), 16'777'216 - head.size() - tail.size());

    gateway.enqueue(Reply::jsonText(200, exact + " "));
    const AgentError error = send(profile()).agentError();
    EXPECT_EQ(error.code, "response_limit");
    EXPECT_EQ(error.message, "JSON response exceeds 16 MiB");
    ASSERT_TRUE(error.attemptID);
    EXPECT_FALSE(error.failure);
    EXPECT_EQ(trace(*error.attemptID).outcome, "failed");
}

TEST_F(ProviderClientAnswer, CutsAResponseOver64MiB)
{
    // Comment lines make no events, so the stream itself reads without end.
    const std::string line = ": " + std::string(1022, 'c') + "\n";
    Reply flood;
    flood.status = 200;
    flood.headers = { { "content-type", "text/event-stream" } };
    flood.framing = fakegateway::Framing::Chunked;
    flood.steps = { Step::head(), Step::flood("flood", line, 65'536), Step::write("x") };
    gateway.enqueue(flood);
    const AgentError error = send(profile()).agentError();
    EXPECT_EQ(error.code, "response_limit");
    EXPECT_EQ(error.message, "Response exceeded the 64 MiB safety limit; capture is explicitly partial");
    ASSERT_TRUE(error.attemptID);
    const Trace t = trace(*error.attemptID);
    // The chunk that crossed the limit is in the capture.
    EXPECT_GT(t.responseCaptureBytes, 67'108'864);
    EXPECT_LE(t.responseCaptureBytes, 67'108'864 + 32'768);
    EXPECT_EQ(t.outcome, "failed");
}

TEST_F(ProviderClientAnswer, AnErrorAnswerOfExactly64MiBIsReadWhole)
{
    Reply large;
    large.status = 500;
    large.headers = { { "content-type", "text/plain" } };
    large.steps = { Step::head(), Step::flood("error", std::string(1024, 'e'), 65'536) };
    gateway.enqueue(large);
    const AgentError error = send(profile()).agentError();
    EXPECT_EQ(error.code, "provider_http");
    EXPECT_EQ(error.failure, ProviderFailure::other);
    ASSERT_TRUE(error.attemptID);
    // Only the first 64 KiB are kept for the message.
    ASSERT_TRUE(error.providerMessage);
    EXPECT_EQ(error.providerMessage->size(), std::string("OpenAI API error (500): 500 ").size() + 65'536);
    EXPECT_EQ(trace(*error.attemptID).responseObserved, 67'108'864);
}

TEST_F(ProviderClientAnswer, ACancelledPermitEndsTheRequestAsCancelled)
{
    gateway.enqueue(holdingAfter(ResponsesStream().text("Hello there", 4).reply(Ending::done()), "response.output_text.delta"));
    auto accounting = std::make_shared<Accounting>();
    Request request;
    request.lifecycle = Accounting::lifecycle(accounting);
    const Exchange exchange = send(profile(), request, [accounting](const StreamDelta& delta) {
        if (std::holds_alternative<StreamDelta::Text>(delta.value))
            accounting->permit->cancel();
    });
    ASSERT_TRUE(exchange.error);
    EXPECT_THROW(std::rethrow_exception(exchange.error), Cancelled);
    const std::string attempt = accounting->settlements.at(0).observation.attemptID;
    const Trace t = trace(attempt);
    EXPECT_EQ(t.outcome, "cancelled");
    EXPECT_EQ(t.modelOutcome, "interrupted");
    EXPECT_EQ(t.transportOutcome, "cancelled");
    EXPECT_TRUE(accounting->settlements.front().dispatched);
    EXPECT_EQ(accounting->settlements.front().observation.phase, "interrupted");
}

TEST_F(ProviderClientAnswer, ACancellationAfterAnUnexplainedIncompleteResponseSaysSo)
{
    gateway.enqueue(holdingAfter(ResponsesStream().text("Half", 1).incomplete("").reply(Ending::done()), "response.incomplete"));
    auto accounting = std::make_shared<Accounting>();
    Request request;
    request.lifecycle = Accounting::lifecycle(accounting);
    const Exchange exchange = send(profile(), request, [accounting](const StreamDelta& delta) {
        const auto* part = std::get_if<ResponsePartEvent>(&delta.value);
        if (part && part->evidence == "canonical")
            accounting->permit->cancel();
    });
    ASSERT_TRUE(exchange.error);
    try {
        std::rethrow_exception(exchange.error);
    } catch (const UnexplainedIncompleteCancellation& cancellation) {
        EXPECT_EQ(cancellation.attemptID(), accounting->settlements.at(0).observation.attemptID);
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    EXPECT_EQ(trace(accounting->settlements.at(0).observation.attemptID).outcome, "cancelled");
}

TEST_F(ProviderClientAnswer, AnAccountingErrorOfTheDeltaReceiverPassesUnchanged)
{
    gateway.enqueue(ResponsesStream().text("Hello", 1).reply());
    const Exchange exchange = send(profile(), Request {}, [](const StreamDelta&) {
        throw AgentError("accounting_limit", "The family budget is spent");
    });
    const AgentError error = exchange.agentError();
    EXPECT_EQ(error.code, "accounting_limit");
    EXPECT_EQ(error.message, "The family budget is spent");
    EXPECT_FALSE(error.attemptID);
}

TEST_F(ProviderClientAnswer, ASettlementFailureAfterASuccessfulReplyDropsTheReply)
{
    gateway.enqueue(ResponsesStream().text("Hello", 1).reply());
    auto accounting = std::make_shared<Accounting>();
    accounting->settleFailure = AgentError("budget_closed", "The budget closed");
    Request request;
    request.lifecycle = Accounting::lifecycle(accounting);
    const Exchange exchange = send(profile(), request);
    const AgentError error = exchange.agentError();
    EXPECT_EQ(error.code, "budget_closed");
    EXPECT_EQ(error.message, "The budget closed");
    ASSERT_TRUE(error.attemptID);
    EXPECT_FALSE(exchange.reply);
    // The trace keeps its outcome.
    EXPECT_EQ(trace(*error.attemptID).outcome, "completed");
}

// What a delta says, without the attempt id and arrival time a part event
// carries, which differ from one request to the next.
std::vector<std::string> described(const std::vector<StreamDelta>& deltas)
{
    std::vector<std::string> seen;
    for (const StreamDelta& delta : deltas) {
        if (const auto* text = std::get_if<StreamDelta::Text>(&delta.value)) {
            seen.push_back("text " + text->text);
        } else if (const auto* thinking = std::get_if<StreamDelta::Thinking>(&delta.value)) {
            seen.push_back("thinking " + thinking->text);
        } else if (const auto* tool = std::get_if<StreamDelta::Tool>(&delta.value)) {
            seen.push_back("tool " + tool->callID + " " + tool->name + " " + tool->arguments);
        } else if (const auto* part = std::get_if<ResponsePartEvent>(&delta.value)) {
            seen.push_back("part " + std::to_string(part->ordinal) + " " + part->itemID + " " + part->kind + " "
                + part->update + " " + part->text + " " + part->callID.value_or("") + " " + part->evidence);
        }
    }
    return seen;
}

TEST_F(ProviderClientAnswer, DeltasReadTogetherReachABatchReceiverTogetherInOrder)
{
    const ResponsesStream stream = ResponsesStream()
                                       .reasoningSummary("Weighing ✓ options", 4)
                                       .text("naïve café — déjà vu ✓ done", 12)
                                       .toolCall("call-1", "read", "{\"path\":\"é.txt\"}", 5);
    const std::string body = stream.body(Ending::done());
    // Inside the three bytes of the first "✓" of the text.
    const std::size_t check = body.find("\xE2\x9C\x93", body.find("output_text.delta"));
    ASSERT_NE(check, std::string::npos);

    // What a receiver of single deltas sees of the stream.
    gateway.enqueue(stream.reply(Ending::done()));
    const Exchange single = send(profile());
    ASSERT_TRUE(single.reply);
    const std::vector<std::string> expected = described(single.deltas);
    ASSERT_GT(expected.size(), 20U);

    struct Case {
        const char* name;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases {
        { "the whole body in one write", { body } },
        { "a write per event", stream.pieces(Ending::done()) },
        { "writes of 7 bytes", fakegateway::splitEvery(body, 7) },
        { "a write cut inside a UTF-8 sequence", fakegateway::splitAt(body, { static_cast<std::int64_t>(check) + 1 }) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        gateway.enqueue(Reply::eventStream(test.writes));
        Request request;
        request.batched = true;
        const Exchange batched = send(profile(), request);
        ASSERT_TRUE(batched.reply);
        EXPECT_EQ(described(batched.deltas), expected);
        EXPECT_EQ(batched.reply->message.text(), single.reply->message.text());
        EXPECT_EQ(batched.text(), "naïve café — déjà vu ✓ done");
        // A read holds no more than what was written, and each batch is one
        // read; no batch is empty.
        EXPECT_LE(batched.batches.size(), test.writes.size());
        EXPECT_THAT(batched.batches, ::testing::Each(::testing::Gt(0U)));
    }
}

TEST_F(ProviderClientAnswer, ABatchReceiverThatThrowsFailsTheRequestWithItsError)
{
    gateway.enqueue(ResponsesStream().text("Hello", 3).reply());
    Request request;
    request.batched = true;
    const Exchange exchange = send(profile(), request, [](const StreamDelta&) {
        throw AgentError("accounting_limit", "The family budget is spent");
    });
    const AgentError error = exchange.agentError();
    EXPECT_EQ(error.code, "accounting_limit");
    EXPECT_EQ(error.message, "The family budget is spent");
}

} // namespace
} // namespace quix
