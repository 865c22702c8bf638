#include "ProviderClient/ConnectionProbe.h"

#include "Concurrency/Cancelled.h"
#include "Conversation/ChatMessage.h"
#include "ProviderClient/ModelClient.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quix::ConnectionProbe {

namespace {

constexpr std::int64_t testOutputTokens = 256;

// Line feed to carriage return, next line, line and paragraph separator: each
// begins a character of its own, so finding the scalar is finding a character
// that starts with it.
bool containsLineBreak(std::string_view key)
{
    constexpr std::array<std::string_view, 7> breaks { "\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9" };
    return std::any_of(breaks.begin(), breaks.end(), [key](std::string_view mark) { return key.find(mark) != std::string_view::npos; });
}

Profile testProfile(const Profile& profile)
{
    JSON raw = JSON::isObject(profile.raw) ? profile.raw : JSON(JSON::Object {});
    JSON::setMember(raw, "maxOutputTokens", JSON(std::min(profile.maxOutput, testOutputTokens)));
    JSON::setMember(raw, "outputCap", JSON(testOutputTokens));
    JSON::setMember(raw, "thinkingLevel", JSON("default"));
    JSON::setMember(raw, "reasoning", JSON(false));
    JSON compat = JSON::isObject(JSON::member(raw, "compat")) ? JSON::member(raw, "compat") : JSON(JSON::Object {});
    JSON::setMember(compat, "supportsMaxOutputTokens", JSON(true));
    JSON::setMember(raw, "compat", std::move(compat));
    return Profile::parse(raw);
}

bool hasRedirectStatus(std::string_view message)
{
    constexpr std::string_view marker = "HTTP 3";
    for (std::size_t at = message.find(marker); at != std::string_view::npos; at = message.find(marker, at + 1)) {
        const std::string_view digits = message.substr(at + marker.size(), 2);
        if (digits.size() == 2 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

AgentError httpFailure(std::string_view message)
{
    auto contains = [message](std::string_view text) { return message.find(text) != std::string_view::npos; };
    std::string sentence;
    if (contains("HTTP 401") || contains("HTTP 403"))
        sentence = "The gateway rejected authentication. Check the API key and this model's access permissions.";
    else if (contains("HTTP 404"))
        sentence = "The gateway could not find the Responses endpoint or model. Check the URL and model alias.";
    else if (contains("HTTP 429"))
        sentence = "The gateway rate limit or quota was reached. Check its quota and retry when available.";
    else if (hasRedirectStatus(message))
        sentence = "The gateway redirected the request. Use its final Responses URL; redirects are not followed.";
    else
        sentence = "The gateway rejected the test request. Check its Responses endpoint, model alias and request settings.";
    return AgentError("connection_test_http", sentence + " Details are available in Requests; the test was not retried.");
}

asio::awaitable<ModelReply> sendTestRequest(std::shared_ptr<ModelClient> client, Profile profile, std::string apiKey,
    std::string sessionID)
{
    auto request = std::make_shared<PreparedRequest>();
    request->messages = { ChatMessage("user", { textContentPart("Reply with OK to confirm this connection.") }) };
    request->instructions = "This is a connection test. Reply briefly with OK.";
    ModelClient::DeltaReceiver ignoreDeltas = [](StreamDelta) -> asio::awaitable<void> { co_return; };
    co_return co_await client->complete(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
        randomUUIDText(), "connection-test", std::move(ignoreDeltas));
}

// Steps that can fail after the request has been sent; their failures are
// translated by the caller.
asio::awaitable<JSON> probe(std::shared_ptr<ModelClient> client, Profile profile, std::string apiKey,
    std::string sessionID, Clock::Duration timeLimit, Clock* clock)
{
    const std::string model = profile.model;
    ModelReply reply;
    try {
        reply = co_await withTimeout(*clock, timeLimit,
            sendTestRequest(std::move(client), std::move(profile), std::move(apiKey), std::move(sessionID)));
    } catch (const TimedOut&) {
        throw AgentError("connection_test_timeout",
            "The gateway did not finish the small connection test in time. Check its availability or try a faster "
            "model, then test again.");
    }
    co_await checkCancellation();
    if (reply.truncated)
        throw AgentError("connection_test_truncated",
            "The model reached the connection test's output limit. Choose a model that can return a short answer, "
            "then test again.");
    if (!reply.calls.empty() || Text::trimmedWhitespace(reply.message.text()).empty())
        throw AgentError("connection_test_empty",
            "The gateway returned no usable answer. Check that this model supports Responses text generation, then "
            "test again.");
    const std::vector<std::string> attempts = reply.message.requestAttemptIDs.value_or(std::vector<std::string> {});
    co_return JSON::makeObject({
        { "verified", JSON(true) },
        { "model", JSON(model) },
        { "attemptId", attempts.empty() ? JSON() : JSON(attempts.front()) },
    });
}

} // namespace

asio::awaitable<JSON> run(Profile profile, std::string apiKey, std::string sessionID, std::shared_ptr<ModelClient> client,
    Clock::Duration timeLimit, Clock* clock)
{
    if (apiKey.empty() || containsLineBreak(apiKey))
        throw AgentError("connection_test_key", "Enter a valid API key before testing this connection.");
    Profile test = testProfile(profile);

    try {
        co_return co_await probe(std::move(client), std::move(test), std::move(apiKey), std::move(sessionID), timeLimit, clock);
    } catch (const Cancelled&) {
        throw;
    } catch (const AgentError& error) {
        if (error.code.starts_with("connection_test_"))
            throw;
        if (error.code == "provider_http")
            throw httpFailure(error.message);
        throw AgentError("connection_test_failed",
            "The gateway did not complete a valid Responses answer. Check its URL and model support, then retry. "
            "Details are available in Requests.");
    } catch (...) {
        throw AgentError("connection_test_failed",
            "The connection test failed. Check that the gateway is reachable, then retry. Details are available in "
            "Requests.");
    }
}

} // namespace quix::ConnectionProbe
