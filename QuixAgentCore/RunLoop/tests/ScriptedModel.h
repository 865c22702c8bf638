#pragma once

// A model client whose every attempt a test scripts, for the run loop's
// tests: each step streams what it likes to the receiver and
// returns a reply or throws. Each attempt is reported as dispatched (attempt
// ids "attempt-1", "attempt-2", ...), and the request, messages and profile
// it was sent with are kept.

#include "Concurrency/Clock.h"
#include "ProviderClient/ModelClient.h"
#include "ProviderClient/ModelReply.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::test {

class ScriptedModel final : public ModelClient {
public:
    using Step = std::function<asio::awaitable<ModelReply>(DeltaReceiver onDelta)>;

    using ModelClient::complete;

    asio::awaitable<ModelReply> complete(Profile profile, std::string, std::shared_ptr<const PreparedRequest> request,
        std::string, std::string, std::string, DeltaReceiver onDelta) override
    {
        co_return co_await next(std::move(profile), requestMessages(*request), std::move(onDelta));
    }

    asio::awaitable<ModelReply> complete(Profile profile, std::string, std::shared_ptr<const PreparedRequest> request,
        std::string sessionID, std::string turnID, std::string purpose, ObservationReceiver observe,
        DeltaReceiver onDelta) override
    {
        offered.push_back(request->definitions);
        prepared.push_back(request);
        // The request path reports each attempt as dispatched before its
        // reply streams.
        RequestObservation dispatched;
        dispatched.sessionID = std::move(sessionID);
        dispatched.turnID = std::move(turnID);
        dispatched.attemptID = "attempt-" + std::to_string(requests.size() + 1);
        dispatched.purpose = std::move(purpose);
        co_await observe(std::move(dispatched));
        co_return co_await next(std::move(profile), requestMessages(*request), std::move(onDelta));
    }

    // The prompt cache key of each attempt sent with one; the other forms
    // send none.
    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey, std::shared_ptr<const PreparedRequest> request,
        std::string sessionID, std::string cacheKey, std::string turnID, std::string purpose, ObservationReceiver observe,
        DeltaReceiver onDelta) override
    {
        cacheKeys.push_back(std::move(cacheKey));
        co_return co_await complete(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
            std::move(turnID), std::move(purpose), std::move(observe), std::move(onDelta));
    }

    std::deque<Step> steps;
    std::vector<std::string> cacheKeys;
    // The request each attempt that reports its dispatch was given.
    std::vector<std::shared_ptr<const PreparedRequest>> prepared;
    std::vector<std::vector<ChatMessage>> requests;
    std::vector<Profile> profiles;
    // The tool definitions of each attempt that reports its dispatch.
    std::vector<std::vector<ToolDefinition>> offered;

private:
    asio::awaitable<ModelReply> next(Profile profile, std::vector<ChatMessage> messages, DeltaReceiver onDelta)
    {
        requests.push_back(std::move(messages));
        profiles.push_back(std::move(profile));
        if (steps.empty())
            throw AgentError("test_unscripted", "No reply was scripted for this attempt");
        Step step = std::move(steps.front());
        steps.pop_front();
        co_return co_await step(std::move(onDelta));
    }
};

inline ModelReply replyOf(std::string text,
    std::optional<ModelTerminalOutcome> terminal = ModelTerminalOutcome { "completed", std::nullopt, false })
{
    ModelReply reply;
    reply.message = ChatMessage("assistant", { textContentPart(std::move(text)) });
    reply.message.usage = JSON::makeObject({ { "input", JSON(10) }, { "output", JSON(5) } });
    reply.terminal = std::move(terminal);
    return reply;
}

// Streams the pieces, then returns their text as the reply.
inline ScriptedModel::Step streaming(std::vector<std::string> pieces,
    std::optional<ModelTerminalOutcome> terminal = ModelTerminalOutcome { "completed", std::nullopt, false })
{
    return [pieces, terminal](ModelClient::DeltaReceiver onDelta) -> asio::awaitable<ModelReply> {
        std::string text;
        for (const std::string& piece : pieces) {
            StreamDelta delta = StreamDelta::text(piece);
            co_await onDelta(std::move(delta));
            text += piece;
        }
        co_return replyOf(text, terminal);
    };
}

// Streams the pieces, then fails with `error`.
inline ScriptedModel::Step failing(AgentError error, std::vector<std::string> pieces = {})
{
    return [error, pieces](ModelClient::DeltaReceiver onDelta) -> asio::awaitable<ModelReply> {
        for (const std::string& piece : pieces) {
            StreamDelta delta = StreamDelta::text(piece);
            co_await onDelta(std::move(delta));
        }
        throw error;
    };
}

// Waits `delay` on the clock, then returns `text` as the reply.
inline ScriptedModel::Step after(std::shared_ptr<VirtualClock> clock, Clock::Duration delay, std::string text)
{
    return [clock, delay, text](ModelClient::DeltaReceiver) -> asio::awaitable<ModelReply> {
        co_await clock->sleepFor(delay);
        co_return replyOf(text);
    };
}

// Streams the pieces, then waits on the clock for longer than any test runs.
inline ScriptedModel::Step stalling(std::shared_ptr<VirtualClock> clock, std::vector<std::string> pieces)
{
    return [clock, pieces](ModelClient::DeltaReceiver onDelta) -> asio::awaitable<ModelReply> {
        for (const std::string& piece : pieces) {
            StreamDelta delta = StreamDelta::text(piece);
            co_await onDelta(std::move(delta));
        }
        co_await clock->sleepFor(std::chrono::hours(24));
        co_return replyOf("never");
    };
}

inline std::string textOf(const ChatMessage& message)
{
    std::string text;
    for (const JSON& part : message.content) {
        if (JSON::member(part, "type") == JSON("text"))
            text += JSON::stringValue(JSON::member(part, "text")).value_or("");
    }
    return text;
}

} // namespace quix::test
