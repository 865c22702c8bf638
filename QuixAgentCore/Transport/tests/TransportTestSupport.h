#pragma once

// Shared pieces of the transport's tests: a loop to run the consumer on, a
// loopback fake gateway, and a consumer that reads a whole exchange.

#include "Transport/HTTPPartSequence.h"
#include "Transport/HTTPRequest.h"
#include "Transport/HTTPStream.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace quix::test {

// Everything a consumer saw of one exchange.
struct Received {
    std::optional<HTTPPart::Head> head;
    std::string body;
    std::vector<std::size_t> partSizes;
    std::vector<double> partTimes;
    std::exception_ptr error;

    [[nodiscard]] int status() const { return head ? static_cast<int>(head->status) : 0; }
};

// Reads parts to the end, reporting each body part consumed at once. A
// failure of the sequence is kept in `error`.
inline asio::awaitable<void> readAll(HTTPStream* stream, HTTPPartSequence* parts, Received* out)
{
    try {
        while (auto part = co_await parts->next()) {
            if (const auto* head = part->head()) {
                out->head = *head;
                continue;
            }
            const auto& bytes = *part->bytes();
            out->body += bytes.data;
            out->partSizes.push_back(bytes.data.size());
            out->partTimes.push_back(bytes.at);
            stream->consume(static_cast<std::int64_t>(bytes.data.size()));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
}

inline HTTPRequest getRequest(std::string url)
{
    HTTPRequest request;
    request.url = std::move(url);
    return request;
}

inline HTTPRequest postRequest(std::string url, std::string body)
{
    HTTPRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "text/event-stream");
    return request;
}

inline const JSON& mark(const JSON& observed, const char* key)
{
    return JSON::member(observed, key);
}

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override { gateway.start(); }

    template<class T>
    T run(asio::awaitable<T> body)
    {
        return runBlocking(loop.executor(), std::move(body));
    }
    void run(asio::awaitable<void> body) { runBlocking(loop.executor(), std::move(body)); }

    // Opens the request and reads the whole exchange.
    Received exchange(HTTPRequest request, std::shared_ptr<HTTPSessionPool> pool = nullptr,
        std::optional<std::string> key = std::nullopt)
    {
        auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
        auto parts = stream->open(std::move(request), std::move(pool), std::move(key));
        Received received;
        run(readAll(stream.get(), &parts, &received));
        lastObserved = run(stream->endObservation());
        return received;
    }

    EventLoop loop { 2 };
    fakegateway::FakeGateway gateway;
    JSON lastObserved;
};

} // namespace quix::test
