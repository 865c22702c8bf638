#pragma once

// An MCP connection over streamable HTTP: every message the host sends is
// one POST to the server's endpoint, answered either with one JSON body or
// with a stream of server-sent events that may carry pings and
// notifications before the response.
//
// The connection keeps the server's session id (learned from any response
// that carries one, normally the answer to "initialize") and the protocol
// version the server agreed to, and sends both with every later message.
// A 404 to a message that carried a session id means the server forgot the
// session: the connection is then expired for good and the manager replaces
// it. Every message races its own deadline; when the deadline comes first
// the exchange is cancelled and nothing is sent to tell the server.
//
// Exchanges go through the host's streaming HTTP client (HTTPStream) with a
// session of their own each, and the event-stream decoder the model requests
// use. Several messages may be in flight at once: each suspends while its
// exchange streams, and the actor serves the others meanwhile.

#include "Tools/MCP/MCPTransport.h"

#include "Concurrency/Actor.h"
#include "Concurrency/Clock.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quix {

class HTTPStream;

class HTTPMCP final : public MCPTransport, public Actor, public std::enable_shared_from_this<HTTPMCP> {
public:
    static constexpr std::int64_t bodyLimit = 4'194'304;
    static constexpr std::size_t sessionIDLimit = 1024;
    static constexpr int pingLimit = 64;
    static constexpr double transportTimeoutSeconds = 60;

    // Nothing is sent. `url` has been validated by the manager; `headers` are
    // the configured extra request headers. Must be owned by a shared_ptr.
    HTTPMCP(asio::any_io_executor executor, std::string url, std::map<std::string, std::string> headers,
        std::chrono::seconds timeout, std::shared_ptr<Clock> clock);

    asio::awaitable<JSON> request(std::string method, JSON params) override;
    asio::awaitable<void> notify(std::string method, JSON params) override;
    // Forgets the session id; nothing is sent and the connection stays usable.
    asio::awaitable<void> close() override;
    // True until the server declared the session unknown.
    asio::awaitable<bool> isOpen() override;
    asio::awaitable<std::int64_t> catalogChanges() override;

    // The session id and protocol version later messages carry.
    asio::awaitable<std::optional<std::string>> session();
    asio::awaitable<std::string> version();

private:
    asio::awaitable<JSON> requestOnStrand(std::string method, JSON params);
    // One message out, the matching result in (an empty object for a
    // message without id), against the deadline.
    asio::awaitable<JSON> post(JSON message, std::optional<std::string> id);
    asio::awaitable<JSON> exchange(JSON message, std::optional<std::string> id, std::shared_ptr<HTTPStream> stream);

    const std::string url_;
    const std::map<std::string, std::string> headers_;
    const std::chrono::seconds timeout_;
    const std::shared_ptr<Clock> clock_;
    std::optional<std::string> session_;
    std::string version_ { "2025-11-25" };
    bool expired_ { false };
    std::int64_t catalogChanges_ { 0 };
};

} // namespace quix
