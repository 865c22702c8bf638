#pragma once

// Drives AgentSession in tests: one io_context run by the test's own thread
// until it has nothing left to do, so every step is deterministic. Sessions
// are opened through AgentSession::open (with a history, or on a journal in a
// temporary sessions folder), and operations run on the session's actor
// through `perform`.

#include "Concurrency/Task.h"
#include "Concurrency/WakeSignal.h"
#include "Journal/JournalSyncWorker.h"
#include "Session/AgentSession.h"
#include "SessionJournalAppliers.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::test {

struct Change {
    std::string sessionId;
    std::int64_t sequence { 0 };
    friend bool operator==(const Change&, const Change&) = default;
};

class SessionHarness {
public:
    SessionHarness() = default;

    // Runs the loop until it has no more work, letting the journals' sync
    // workers finish in between: a reply that awaits durability is answered
    // by a worker thread, and its wake-up is loop work again.
    void runUntilIdle()
    {
        do
            test::runUntilIdle(context);
        while (JournalSyncWorker::settleAll());
    }

    // The parameters the host passes for a chat of this harness, with the
    // change handler recording into `changes`.
    [[nodiscard]] AgentSession::OpenParameters parameters(std::string sessionID = "s-1")
    {
        AgentSession::OpenParameters p;
        p.sessionID = std::move(sessionID);
        p.profile = defaultProfile();
        p.apiKey = "key";
        p.cwd = folder.path();
        p.directory = folder.path() / "Sessions";
        p.journalAppliers = journalAppliers;
        p.utilityPurpose = "";
        p.displayClock = [] { return 0.0; };
        p.changed = [this](const std::string& id, std::int64_t sequence) { changes.push_back({ id, sequence }); };
        return p;
    }

    [[nodiscard]] static Profile defaultProfile()
    {
        Profile profile;
        profile.id = "p-1";
        profile.model = "model-a";
        profile.provider = "gateway";
        profile.endpoint = "http://127.0.0.1:4000/v1/responses";
        profile.contextWindow = 200000;
        profile.maxOutput = 8192;
        return profile;
    }

    // Opens a session; rethrows what open throws.
    std::shared_ptr<AgentSession> open(AgentSession::OpenParameters p)
    {
        std::shared_ptr<AgentSession> opened;
        std::exception_ptr failure;
        bool finished = false;
        (void)spawnTask(context.get_executor(),
            [](asio::any_io_executor executor, AgentSession::OpenParameters p, std::shared_ptr<AgentSession>* opened,
                std::exception_ptr* failure, bool* finished) -> asio::awaitable<void> {
                try {
                    *opened = co_await AgentSession::open(executor, std::move(p));
                } catch (...) {
                    *failure = std::current_exception();
                }
                *finished = true;
            }(context.get_executor(), std::move(p), &opened, &failure, &finished),
            "test open");
        runUntilIdle();
        EXPECT_TRUE(finished);
        if (failure)
            std::rethrow_exception(failure);
        return opened;
    }

    // A session without journal, starting from `history`.
    std::shared_ptr<AgentSession> openWithHistory(std::vector<ChatMessage> history = {}, std::string sessionID = "s-1")
    {
        AgentSession::OpenParameters p = parameters(std::move(sessionID));
        p.history = std::move(history);
        return open(std::move(p));
    }

    // Runs `operation` on the session's actor; rethrows what it throws.
    template<class Operation>
    auto on(const std::shared_ptr<AgentSession>& session, Operation operation)
    {
        using Result = std::invoke_result_t<Operation&, AgentSession&>;
        std::exception_ptr failure;
        bool finished = false;
        if constexpr (std::is_void_v<Result>) {
            (void)spawnTask(context.get_executor(),
                [](std::shared_ptr<AgentSession> session, Operation operation, std::exception_ptr* failure, bool* finished) -> asio::awaitable<void> {
                    try {
                        co_await session->perform(std::move(operation));
                    } catch (...) {
                        *failure = std::current_exception();
                    }
                    *finished = true;
                }(session, std::move(operation), &failure, &finished),
                "test step");
            runUntilIdle();
            EXPECT_TRUE(finished);
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<Result> result;
            (void)spawnTask(context.get_executor(),
                [](std::shared_ptr<AgentSession> session, Operation operation, std::optional<Result>* result, std::exception_ptr* failure, bool* finished) -> asio::awaitable<void> {
                    try {
                        result->emplace(co_await session->perform(std::move(operation)));
                    } catch (...) {
                        *failure = std::current_exception();
                    }
                    *finished = true;
                }(session, std::move(operation), &result, &failure, &finished),
                "test step");
            runUntilIdle();
            EXPECT_TRUE(finished);
            if (failure)
                std::rethrow_exception(failure);
            return std::move(*result);
        }
    }

    // Runs `operation` through performDurably, as the host acknowledges a
    // change; rethrows what it throws (with `uncertain` for a failed
    // synchronization).
    template<class Operation>
    auto durably(const std::shared_ptr<AgentSession>& session, Operation operation,
        AgentError uncertain = AgentSession::uncertainStateWrite())
    {
        using Result = std::invoke_result_t<Operation&, AgentSession&>;
        using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
        std::optional<Stored> result;
        std::exception_ptr failure;
        (void)spawnTask(context.get_executor(),
            [](std::shared_ptr<AgentSession> session, Operation operation, AgentError uncertain, std::optional<Stored>* result,
                std::exception_ptr* failure) -> asio::awaitable<void> {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        co_await session->performDurably(std::move(operation), std::move(uncertain));
                        result->emplace(true);
                    } else {
                        result->emplace(co_await session->performDurably(std::move(operation), std::move(uncertain)));
                    }
                } catch (...) {
                    *failure = std::current_exception();
                }
            }(session, std::move(operation), std::move(uncertain), &result, &failure),
            "test durable step");
        runUntilIdle();
        EXPECT_TRUE(result || failure);
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*result);
    }

    // Runs an awaitable to its end on the loop.
    template<class T>
    T await(asio::awaitable<T> work)
    {
        std::optional<T> result;
        (void)spawnTask(context.get_executor(), [](asio::awaitable<T> work, std::optional<T>* result) -> asio::awaitable<void> {
            result->emplace(co_await std::move(work));
        }(std::move(work), &result),
            "test await");
        runUntilIdle();
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }

    void await(asio::awaitable<void> work)
    {
        bool finished = false;
        (void)spawnTask(context.get_executor(), [](asio::awaitable<void> work, bool* finished) -> asio::awaitable<void> {
            co_await std::move(work);
            *finished = true;
        }(std::move(work), &finished),
            "test await");
        runUntilIdle();
        EXPECT_TRUE(finished);
    }

    // A run that waits until the test releases it, then ends as `outcome`
    // says. `started` counts the runs that began.
    struct ScriptedRun {
        std::shared_ptr<WakeSignal> release = std::make_shared<WakeSignal>();
        std::shared_ptr<int> started = std::make_shared<int>(0);
        std::shared_ptr<AgentSession::RunOutcome> outcome = std::make_shared<AgentSession::RunOutcome>();

        [[nodiscard]] AgentSession::RunDriver driver() const
        {
            return [release = release, started = started, outcome = outcome](std::shared_ptr<AgentSession>) -> asio::awaitable<AgentSession::RunOutcome> {
                return run(release, started, outcome);
            };
        }

    private:
        static asio::awaitable<AgentSession::RunOutcome> run(std::shared_ptr<WakeSignal> release, std::shared_ptr<int> started,
            std::shared_ptr<AgentSession::RunOutcome> outcome)
        {
            *started += 1;
            co_await release->wait();
            co_return *outcome;
        }
    };

    // Starts a scripted run on the session.
    ScriptedRun startScriptedRun(const std::shared_ptr<AgentSession>& session)
    {
        ScriptedRun run;
        on(session, [driver = run.driver()](AgentSession& s) {
            s.setRunDriver(driver);
            s.startRun();
        });
        return run;
    }

    void finish(ScriptedRun& run, AgentSession::RunOutcome outcome = {})
    {
        *run.outcome = std::move(outcome);
        run.release->notifyAll();
        runUntilIdle();
    }

    TempDir folder;
    // The appliers the harness's chats are opened with; a test may replace them.
    std::shared_ptr<const JournalReplayAppliers> journalAppliers = sessionJournalAppliers();
    asio::io_context context;
    std::vector<Change> changes;
};

} // namespace quix::test
