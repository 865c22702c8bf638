#pragma once

// Shared pieces of the MCP client's tests: a loop to run the client on, a
// virtual clock for every time limit, the scripted stdio server, and small
// readers of results and logs.

#include "Tools/MCP/MCPManager.h"
#include "Tools/MCP/MCPOutcomeMarker.h"
#include "Tools/MCP/StdioMCP.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "Values/JSON.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quix::test {

inline std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of `lines` that hold `needle`.
inline std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& needle)
{
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.find(needle) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// The text of the first content part of a tool result.
inline std::string textOf(const JSON& result)
{
    const auto* content = JSON::member(result, "content").arrayIfAny();
    if (!content || content->empty())
        return {};
    return JSON::stringValue(JSON::member(content->front(), "text")).value_or("");
}

inline JSON callParams(const std::string& tool, JSON arguments = JSON::Object {})
{
    return JSON::makeObject({ { "arguments", std::move(arguments) }, { "name", tool } });
}

// The threads of this process that read a stdio connection's output.
inline int readerThreadCount()
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "quix.mcp.read")
            ++count;
    }
    return count;
}

class MCPTest : public ::testing::Test {
protected:
    // The loop goes only once every connection's reader thread has ended. A
    // reader holds its connection while it handles a line and resumes the
    // caller from there, so the caller, and the test, may finish while the
    // thread is still inside its post to the loop; when the last reference
    // goes on that thread, it ends on its own, unjoined.
    ~MCPTest() override
    {
        EXPECT_TRUE(waitUntil([] { return readerThreadCount() == 0; }));
    }

    template<class T>
    T run(asio::awaitable<T> body)
    {
        return runBlocking(loop.executor(), std::move(body));
    }
    void run(asio::awaitable<void> body) { runBlocking(loop.executor(), std::move(body)); }

    // The scripted server with `arguments`, logging what it receives to `log`.
    std::shared_ptr<StdioMCP> startScripted(std::vector<std::string> arguments = {},
        std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        arguments.push_back("--log");
        arguments.push_back(log.string());
        return StdioMCP::start(loop.executor(), QUIX_MCP_SCRIPTED_SERVER, std::move(arguments), temp.path(),
            ManagedChild::environment(), timeout, clock);
    }

    // Advances the virtual clock once `sleepers` time limits are waiting on it.
    void advanceWhenSleeping(std::size_t sleepers, std::chrono::nanoseconds duration)
    {
        ASSERT_TRUE(waitUntil([&] { return clock->sleeperCount() >= sleepers; }));
        clock->advance(duration);
    }

    // Advances the virtual clock once the server has received `tool`'s call
    // (named in `logFile`) and its time limit is the only one waiting.
    void advanceWhenCallWaits(const std::filesystem::path& logFile, const std::string& tool, std::chrono::nanoseconds duration)
    {
        const std::string call = "\"name\":\"" + tool + "\"";
        ASSERT_TRUE(waitUntil([&] { return !linesWith(readLines(logFile), call).empty() && clock->sleeperCount() == 1; }));
        clock->advance(duration);
    }

    EventLoop loop { 2 };
    std::shared_ptr<VirtualClock> clock { std::make_shared<VirtualClock>() };
    TempDir temp;
    std::filesystem::path log { temp.path() / "server.log" };
};

// A manager on the test loop, with its marker in the temporary folder.
class MCPManagerTest : public MCPTest {
protected:
    std::shared_ptr<MCPManager> makeManager()
    {
        return std::make_shared<MCPManager>(loop.executor(), temp.path(), std::vector<std::filesystem::path> {}, marker, clock);
    }

    // The entry of a scripted stdio server that logs to `logFile`.
    static JSON scripted(const std::filesystem::path& logFile, std::vector<std::string> arguments = {}, JSON extra = JSON::Object {})
    {
        JSON::Array args;
        for (auto& argument : arguments)
            args.push_back(JSON(std::move(argument)));
        args.push_back(JSON("--log"));
        args.push_back(JSON(logFile.string()));
        JSON entry = extra;
        JSON::setMember(entry, "command", QUIX_MCP_SCRIPTED_SERVER);
        JSON::setMember(entry, "args", JSON(std::move(args)));
        return entry;
    }

    void configure(MCPManager& manager, JSON servers)
    {
        run(manager.configure(JSON::makeObject({ { "servers", std::move(servers) } })));
    }

    JSON execute(MCPManager& manager, JSON arguments, bool readOnly = false,
        std::optional<std::string> retentionKey = std::nullopt, std::optional<JSON> policy = std::nullopt)
    {
        return run(manager.execute(std::move(arguments), readOnly, std::move(retentionKey), std::move(policy)));
    }

    static JSON invocation(const std::string& server, const std::string& tool, JSON arguments = JSON::Object {})
    {
        return JSON::makeObject({ { "action", "invoke" }, { "arguments", std::move(arguments) }, { "server", server }, { "tool", tool } });
    }

    std::filesystem::path marker { temp.path() / MCPOutcomeMarker::fileName };
};

} // namespace quix::test
