#include "Session/AgentSession.h"

#include "Concurrency/Task.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace quix {
namespace {

void runUntilIdle(asio::io_context& context)
{
    context.restart();
    while (context.poll() > 0) {
    }
}

struct Change {
    std::string sessionId;
    std::int64_t sequence;
    friend bool operator==(const Change&, const Change&) = default;
};

class Harness {
public:
    Harness()
        : session(std::make_shared<AgentSession>(context.get_executor(), "s-1",
              [this](const std::string& id, std::int64_t sequence) { changes.push_back({ id, sequence }); }))
    {
    }

    // Runs `body` on the session's actor.
    void onSession(std::function<void(AgentSession&)> body)
    {
        (void)spawnTask(session->strand(), [](std::shared_ptr<AgentSession> session, std::function<void(AgentSession&)> body) -> asio::awaitable<void> {
            body(*session);
            co_return;
        }(session, std::move(body)),
            "test step");
        runUntilIdle(context);
    }

    template<class T>
    T read(asio::awaitable<T> reading)
    {
        std::optional<T> value;
        (void)spawnTask(context.get_executor(), [](asio::awaitable<T> reading, std::optional<T>* value) -> asio::awaitable<void> {
            *value = co_await std::move(reading);
        }(std::move(reading), &value),
            "test read");
        runUntilIdle(context);
        EXPECT_TRUE(value.has_value());
        return std::move(*value);
    }

    void await(asio::awaitable<void> step)
    {
        (void)spawnTask(context.get_executor(), std::move(step), "test step");
        runUntilIdle(context);
    }

    asio::io_context context;
    std::vector<Change> changes;
    std::shared_ptr<AgentSession> session;
};

TEST(AgentSessionEvents, NumbersEventsFromOneAndReportsEachChange)
{
    Harness h;
    h.onSession([](AgentSession& s) {
        s.publishEvent("configured", JSON::Object {});
        s.publishEvent("queue.changed", JSON::makeObject({ { "count", JSON(2) } }));
    });
    EXPECT_EQ(h.changes, (std::vector<Change> { { "s-1", 1 }, { "s-1", 2 } }));
    const std::deque<JSON> events = h.read(h.session->events());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(JSON::encodedText(events[0]), R"({"payload":{},"seq":1,"type":"configured"})");
    EXPECT_EQ(JSON::encodedText(events[1]), R"({"payload":{"count":2},"seq":2,"type":"queue.changed"})");
    EXPECT_EQ(h.read(h.session->sequence()), 2);
}

TEST(AgentSessionEvents, TrimsTheLogToTheNewest4096PastThe4608th)
{
    Harness h;
    h.onSession([](AgentSession& s) {
        for (int i = 0; i < 4608; ++i)
            s.publishEvent("tick", JSON::Object {});
    });
    EXPECT_EQ(h.read(h.session->events()).size(), 4608u);
    h.onSession([](AgentSession& s) { s.publishEvent("tick", JSON::Object {}); });
    const std::deque<JSON> events = h.read(h.session->events());
    ASSERT_EQ(events.size(), 4096u);
    EXPECT_EQ(JSON::integerValue(JSON::member(events.front(), "seq")), 514);
    EXPECT_EQ(JSON::integerValue(JSON::member(events.back(), "seq")), 4609);
    EXPECT_EQ(h.changes.back(), (Change { "s-1", 4609 }));
}

TEST(AgentSessionStop, StoppingAnIdleSessionPausesItAndPublishesState)
{
    Harness h;
    h.await(h.session->stopRun(true));
    EXPECT_EQ(h.read(h.session->state()), SessionState::paused);
    EXPECT_EQ(h.read(h.session->stopCount()), 1);
    EXPECT_TRUE(h.read(h.session->isQueuePaused()));
    const std::deque<JSON> events = h.read(h.session->events());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(JSON::encodedText(events[0]), R"({"payload":{},"seq":1,"type":"state"})");

    h.await(h.session->stopRun(false));
    EXPECT_EQ(h.read(h.session->stopCount()), 2);
    EXPECT_EQ(h.read(h.session->sequence()), 2);
    EXPECT_FALSE(h.read(h.session->isClosed()));
}

TEST(AgentSessionStop, CloseStopsTheSessionForGood)
{
    Harness h;
    h.await(h.session->close());
    EXPECT_TRUE(h.read(h.session->isClosed()));
    EXPECT_EQ(h.read(h.session->state()), SessionState::paused);
    EXPECT_EQ(h.read(h.session->stopCount()), 1);
}

TEST(AgentSessionSettings, KeepsTheRetrySettingsItIsGiven)
{
    Harness h;
    EXPECT_EQ(h.read(h.session->retrySettings()), QuixProviderRules::RetrySettings {});
    h.await(h.session->setRetrySettings(QuixProviderRules::RetrySettings { false, 0, 1.5 }));
    EXPECT_EQ(h.read(h.session->retrySettings()), (QuixProviderRules::RetrySettings { false, 0, 1.5 }));
}

} // namespace
} // namespace quix
