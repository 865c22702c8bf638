#pragma once

// The protocol service on a loop that the test drives by hand, with virtual
// time and a capturing output: handlers run only inside run(), and time moves
// only with advance(). No test waits for real time to pass.

#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"
#include "Context/WorkspaceResources.h"
#include "Journal/JournalSyncWorker.h"
#include "Protocol/NativeHostService.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::test {

// Runs `body` on the loop until it ends; true when it ended while the loop
// ran out of work.
inline bool runToEnd(asio::io_context& context, asio::awaitable<void> body)
{
    auto finished = std::make_shared<bool>(false);
    (void)spawnTask(context.get_executor(), [](asio::awaitable<void> body, std::shared_ptr<bool> finished) -> asio::awaitable<void> {
        co_await std::move(body);
        *finished = true;
    }(std::move(body), finished),
        "test body");
    runUntilIdle(context);
    return *finished;
}

class ServiceHarness {
public:
    ServiceHarness() : ServiceHarness(NativeHostService::Environment {}) { }

    // With the parts of the environment a test gives (journal appliers, a
    // model client, hooks); the clock and the diagnostics are the harness's.
    explicit ServiceHarness(NativeHostService::Environment environment)
    {
        environment.clock = clock;
        environment.writeDiagnostic = [this](std::string_view line) { diagnostics.emplace_back(line); };
        service = NativeHostService::create(
            context.get_executor(), [this](HostOutput output) { outputs.push_back(std::move(output)); },
            std::move(environment));
    }

    // Lets the journals' sync workers and the resource builds finish in
    // between: a reply that awaits durability, or a turn that waits for the
    // workspace's instructions and skills, is woken from a worker's thread.
    void run()
    {
        do
            runUntilIdle(context);
        while (JournalSyncWorker::settleAll() | settleResourceBuilds());
    }

    // Runs `body` to its end, letting work that waits for a process, a
    // socket or the journal pool finish; false when it never ends.
    bool finish(asio::awaitable<void> body)
    {
        auto finished = std::make_shared<bool>(false);
        (void)spawnTask(context.get_executor(), [](asio::awaitable<void> body, std::shared_ptr<bool> finished) -> asio::awaitable<void> {
            co_await std::move(body);
            *finished = true;
        }(std::move(body), finished),
            "test body");
        return waitUntil([&] {
            run();
            return *finished;
        });
    }

    void advance(Clock::Duration duration)
    {
        clock->advance(duration);
        run();
    }

    // Hands the frame to the service and runs the loop until nothing is left
    // to do.
    void send(JSON frame)
    {
        (void)spawnTask(context.get_executor(), service->handleFrame(std::move(frame)), "test frame");
        run();
    }

    // Hands the frames to the service one after another from a task on the
    // service's own strand, which keeps the strand until the last frame is
    // handed over: every frame is admitted before the first command's task
    // gets its turn, as when frames arrive faster than commands finish.
    void sendTogether(std::vector<JSON> frames)
    {
        (void)spawnTask(service->strand(), [](std::shared_ptr<NativeHostService> service, std::vector<JSON> frames) -> asio::awaitable<void> {
            for (JSON& frame : frames)
                co_await service->handleFrame(std::move(frame));
        }(service, std::move(frames)),
            "test frames");
        run();
    }

    [[nodiscard]] JSON commandFrame(const std::string& commandId, const std::string& method,
        std::optional<JSON> params = std::nullopt) const
    {
        JSON frame = JSON::makeObject({
            { "v", JSON(1) },
            { "kind", JSON("command") },
            { "hostEpoch", JSON(service->hostEpoch()) },
            { "commandId", JSON(commandId) },
            { "method", JSON(method) },
        });
        if (params)
            JSON::setMember(frame, "params", *params);
        return frame;
    }

    // Completes the handshake and drops its "ready" frame.
    void handshake(bool displayTransfers = true)
    {
        send(JSON::makeObject({ { "v", JSON(1) }, { "kind", JSON("hello") }, { "major", JSON(1) },
            { "displayTransfers", JSON(displayTransfers) }, { "unknownToolOutcomes", JSON(true) } }));
        EXPECT_EQ(take().size(), 1u);
    }

    // Every output since the last take, decoded.
    std::vector<JSON> take()
    {
        std::vector<JSON> frames;
        for (const HostOutput& output : outputs) {
            if (const JSON* frame = output.frameIfAny())
                frames.push_back(*frame);
            else
                frames.push_back(JSON::parse(output.encodedIfAny()->bytes));
        }
        outputs.clear();
        return frames;
    }

    // The one output since the last take.
    JSON takeOne()
    {
        std::vector<JSON> frames = take();
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? JSON() : frames.front();
    }

    // Declared first so that it is destroyed last: the handlers it still
    // holds refer to the members below.
    asio::io_context context;
    std::shared_ptr<VirtualClock> clock { std::make_shared<VirtualClock>() };
    std::vector<HostOutput> outputs;
    std::vector<std::string> diagnostics;
    std::shared_ptr<NativeHostService> service;
};

inline std::string text(const JSON& value, std::string_view key)
{
    return JSON::stringValue(JSON::member(value, key)).value_or("<not a string>");
}

// The {"code", "message"} of a failed reply, as "code: message".
inline std::string failureOf(const JSON& reply)
{
    const JSON& error = JSON::member(reply, "error");
    return text(error, "code") + ": " + text(error, "message");
}

} // namespace quix::test
