#pragma once

// A loopback HTTP/1.1 server for the streamable HTTP tests whose answers a
// test computes from each request (the fake gateway's answers are fixed in
// advance, but an MCP response must echo the id of its request). Every
// connection is served on a thread of its own: the request is read, the
// handler's reply is written piece by piece with "connection: close" and no
// length, and the connection is closed, or held open until the client goes
// away when the reply says so. It listens on 127.0.0.1 only.

#include "Values/JSON.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quix::test {

struct ScriptedHTTPRequest {
    std::string method;
    std::string target;
    // Names lower-cased.
    std::map<std::string, std::string> headers;
    std::string body;

    [[nodiscard]] JSON json() const { return JSON::parse(body); }
    [[nodiscard]] bool hasHeader(const std::string& name) const { return headers.contains(name); }
    [[nodiscard]] std::string header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

struct ScriptedHTTPReply {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    // Written one after another.
    std::vector<std::string> body;
    // Keep the connection open after the body, until the client closes it.
    bool holdOpen { false };

    // A JSON body.
    [[nodiscard]] static ScriptedHTTPReply json(const JSON& value, int status = 200);
    // An event stream with one event per message.
    [[nodiscard]] static ScriptedHTTPReply events(const std::vector<JSON>& messages);
    [[nodiscard]] ScriptedHTTPReply withHeader(std::string name, std::string value) &&;
};

class ScriptedHTTPServer {
public:
    using Handler = std::function<ScriptedHTTPReply(const ScriptedHTTPRequest&)>;

    explicit ScriptedHTTPServer(Handler handler);
    // Closes every connection and joins every thread.
    ~ScriptedHTTPServer();

    ScriptedHTTPServer(const ScriptedHTTPServer&) = delete;
    ScriptedHTTPServer& operator=(const ScriptedHTTPServer&) = delete;

    // "http://127.0.0.1:<port>/mcp"
    [[nodiscard]] std::string url() const;
    // The requests in arrival order.
    [[nodiscard]] std::vector<ScriptedHTTPRequest> requests() const;

private:
    void acceptLoop();
    void serve(int socket);

    Handler handler_;
    int listener_ { -1 };
    int port_ { 0 };
    std::atomic<bool> stopping_ { false };
    mutable std::mutex lock_;
    std::vector<ScriptedHTTPRequest> requests_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

} // namespace quix::test
