#include "Tools/MCP/HTTPMCP.h"

#include "Tools/MCP/MCPMessages.h"

#include "Concurrency/Cancelled.h"
#include "Transport/HTTPPartSequence.h"
#include "Transport/HTTPRequest.h"
#include "Transport/HTTPStream.h"
#include "Transport/SSEParser.h"
#include "Values/AgentError.h"

#include <algorithm>
#include <cctype>

namespace quix {

namespace {

bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

std::string lowercased(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool hasID(const JSON& message, const std::string& id)
{
    const auto value = JSON::stringValue(JSON::member(message, "id"));
    return value && *value == id;
}

// The result of a response object, or its error.
JSON validated(const JSON& response)
{
    if (!JSON::isObject(response) || JSON::stringValue(JSON::member(response, "jsonrpc")) != "2.0")
        throw AgentError("mcp_protocol", "Invalid JSON-RPC response");
    const JSON& error = JSON::member(response, "error");
    if (!JSON::isNull(error))
        throw MCPMessages::remoteError(error);
    const auto* object = response.objectIfAny();
    if (const JSON* result = object->find("result"))
        return *result;
    throw AgentError("mcp_protocol", "Missing MCP result");
}

AgentError statusError(std::int64_t status)
{
    const std::string code = std::to_string(status);
    if (status == 400 || status == 401 || status == 403 || status == 404 || status == 405 || status == 429)
        return AgentError("mcp_rejected", "MCP server rejected the request with HTTP " + code + "; it was not executed. No automatic replay.");
    return AgentError("mcp_http", "MCP HTTP " + code + "; invocation outcome may be unknown. No automatic reconnection or invocation replay");
}

} // namespace

HTTPMCP::HTTPMCP(asio::any_io_executor executor, std::string url, std::map<std::string, std::string> headers,
    std::chrono::seconds timeout, std::shared_ptr<Clock> clock)
    : Actor(std::move(executor))
    , url_(std::move(url))
    , headers_(std::move(headers))
    , timeout_(timeout)
    , clock_(std::move(clock))
{
}

asio::awaitable<JSON> HTTPMCP::request(std::string method, JSON params)
{
    auto self = shared_from_this();
    // Cancelled before the POST began: the server saw nothing, so the
    // request did not run.
    if (co_await isCancelled())
        throw CancelledBeforeSending();
    co_return co_await onStrand(requestOnStrand(std::move(method), std::move(params)));
}

asio::awaitable<JSON> HTTPMCP::requestOnStrand(std::string method, JSON params)
{
    const std::string id = MCPMessages::newRequestID();
    JSON message = MCPMessages::request(id, method, std::move(params));
    JSON result = co_await post(std::move(message), id);
    if (method == "initialize") {
        if (auto version = JSON::stringValue(JSON::member(result, "protocolVersion")))
            version_ = *version;
    }
    co_return result;
}

asio::awaitable<void> HTTPMCP::notify(std::string method, JSON params)
{
    auto self = shared_from_this();
    JSON message = MCPMessages::notification(method, std::move(params));
    (void)co_await onStrand(post(std::move(message), std::nullopt));
}

asio::awaitable<void> HTTPMCP::close()
{
    auto self = shared_from_this();
    auto body = [](HTTPMCP* mcp) -> asio::awaitable<void> {
        mcp->session_.reset();
        co_return;
    };
    co_await onStrand(body(this));
}

asio::awaitable<bool> HTTPMCP::isOpen()
{
    auto self = shared_from_this();
    auto body = [](HTTPMCP* mcp) -> asio::awaitable<bool> { co_return !mcp->expired_; };
    co_return co_await onStrand(body(this));
}

asio::awaitable<std::int64_t> HTTPMCP::catalogChanges()
{
    auto self = shared_from_this();
    auto body = [](HTTPMCP* mcp) -> asio::awaitable<std::int64_t> { co_return mcp->catalogChanges_; };
    co_return co_await onStrand(body(this));
}

asio::awaitable<std::optional<std::string>> HTTPMCP::session()
{
    auto self = shared_from_this();
    auto body = [](HTTPMCP* mcp) -> asio::awaitable<std::optional<std::string>> { co_return mcp->session_; };
    co_return co_await onStrand(body(this));
}

asio::awaitable<std::string> HTTPMCP::version()
{
    auto self = shared_from_this();
    auto body = [](HTTPMCP* mcp) -> asio::awaitable<std::string> { co_return mcp->version_; };
    co_return co_await onStrand(body(this));
}

asio::awaitable<JSON> HTTPMCP::post(JSON message, std::optional<std::string> id)
{
    auto stream = std::make_shared<HTTPStream>(bodyLimit);
    try {
        auto work = exchange(std::move(message), std::move(id), stream);
        JSON result = co_await withTimeout(*clock_, timeout_, std::move(work));
        // A response found inside an event stream leaves the rest unread.
        stream->cancel();
        co_return result;
    } catch (const TimedOut&) {
        stream->cancel();
        throw MCPMessages::timeoutError();
    } catch (...) {
        stream->cancel();
        throw;
    }
}

asio::awaitable<JSON> HTTPMCP::exchange(JSON message, std::optional<std::string> id, std::shared_ptr<HTTPStream> stream)
{
    co_await checkCancellation();
    const bool isInitialize = JSON::stringValue(JSON::member(message, "method")) == "initialize";

    HTTPRequest request;
    request.method = "POST";
    request.url = url_;
    request.timeout = transportTimeoutSeconds;
    request.body = JSON::encodedData(message);
    for (const auto& [name, value] : headers_)
        request.setHeader(name, value);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json, text/event-stream");
    const bool carriedSession = session_.has_value();
    if (session_)
        request.setHeader("Mcp-Session-Id", *session_);
    if (!isInitialize)
        request.setHeader("MCP-Protocol-Version", version_);

    auto parts = stream->open(std::move(request));
    bool isEventStream = false;
    std::int64_t status = 0;
    std::string body;
    SSEParser parser;
    int pings = 0;
    while (true) {
        co_await checkCancellation();
        auto part = co_await parts.next();
        if (!part)
            break;
        if (const auto* head = part->head()) {
            status = head->status;
            if (auto type = head->headers.find("content-type"); type != head->headers.end())
                isEventStream = lowercased(type->second).find("text/event-stream") != std::string::npos;
            if (auto session = head->headers.find("mcp-session-id"); session != head->headers.end()) {
                if (session->second.size() <= sessionIDLimit)
                    session_ = session->second;
            }
            if (!id && (status == 202 || status == 204))
                co_return JSON(JSON::Object {});
            if (status >= 200 && status <= 299)
                continue;
            if (status == 404 && carriedSession && !isInitialize) {
                session_.reset();
                expired_ = true;
                throw AgentError("mcp_session_expired", "MCP server no longer knows this session (HTTP 404); the request was not processed");
            }
            throw statusError(status);
        }

        const std::string& chunk = part->bytes()->data;
        stream->consume(static_cast<std::int64_t>(chunk.size()));
        if (!isEventStream) {
            body += chunk;
            if (static_cast<std::int64_t>(body.size()) > bodyLimit)
                throw AgentError("mcp_limit", "MCP body exceeds 4 MiB");
            continue;
        }
        for (const auto& event : parser.feed(chunk)) {
            if (isBlank(event.data))
                continue;
            JSON value = JSON::parse(event.data);
            if (id && hasID(value, *id))
                co_return validated(value);
            const JSON& method = JSON::member(value, "method");
            const JSON& serverID = JSON::member(value, "id");
            if (!JSON::isNull(method) && !JSON::isNull(serverID)) {
                if (JSON::stringValue(method) != "ping")
                    throw AgentError("mcp_capability", "Server requested an unsupported client capability");
                pings += 1;
                if (pings > pingLimit)
                    throw AgentError("mcp_server_flood", "MCP server sent more than 64 pings during one request; invocation outcome may be unknown. No replay attempted.");
                JSON reply = MCPMessages::pingReply(serverID);
                (void)co_await post(std::move(reply), std::nullopt);
                continue;
            }
            if (JSON::stringValue(method) == "notifications/tools/list_changed")
                catalogChanges_ += 1;
        }
    }

    if (!id && status >= 200)
        co_return JSON(JSON::Object {});
    if (!isEventStream && !body.empty()) {
        JSON value = JSON::parse(body);
        if (!JSON::isObject(value) || !hasID(value, *id))
            throw AgentError("mcp_protocol", "Mismatched MCP response identity");
        co_return validated(value);
    }
    throw AgentError("mcp_incomplete", "MCP stream ended without its response; invocation outcome is unknown");
}

} // namespace quix
