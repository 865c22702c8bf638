#pragma once

// Shared pieces of the tools' tests: a loop to run executors on, and readers
// of tool results.

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "Values/JSON.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace quix::test {

// A real loop: the tools under test wait for real processes and threads.
class ToolLoop {
public:
    template<class T>
    T run(asio::awaitable<T> body)
    {
        return runBlocking(loop_.executor(), std::move(body));
    }
    void run(asio::awaitable<void> body) { runBlocking(loop_.executor(), std::move(body)); }

    [[nodiscard]] asio::any_io_executor executor() { return loop_.executor(); }

private:
    EventLoop loop_ { 2 };
};

// The text of a result's first content part.
inline std::string resultText(const JSON& result)
{
    const JSON::Array& content = JSON::arrayElements(JSON::member(result, "content"));
    if (content.empty())
        return {};
    return JSON::stringValue(JSON::member(content.front(), "text")).value_or("");
}

inline bool resultIsError(const JSON& result)
{
    return JSON::member(result, "isError") == JSON(true);
}

} // namespace quix::test
