#pragma once

// A service with a workspace open on real folders, for the commands and
// callbacks that change which runtimes are loaded: a fake subagent
// coordinator made by the environment, journal appliers that restore a
// managed child's origin, and a probe into the runtime table.

#include "ServiceHarness.h"

#include "Accounting/RequestPermit.h"
#include "Concurrency/WakeSignal.h"
#include "Journal/JournalReplayAppliers.h"
#include "Protocol/NativeHostService.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"
#include "Session/AgentSession.h"
#include "Session/AgentSteeringCoordinator.h"
#include "Session/SubagentCoordinator.h"
#include "Session/UnkeyedCostReplay.h"
#include "Values/ParameterChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::test {

// The service's runtime table and private operations, as these tests look
// at them.
struct ReleaseProbe {
    static std::shared_ptr<AgentSession> loaded(NativeHostService& service, const std::string& id)
    {
        const auto found = service.sessions_.find(id);
        return found == service.sessions_.end() ? nullptr : found->second;
    }
    static void markReader(NativeHostService& service, const std::string& id) { service.subagentReaders_.insert(id); }
    static bool gateLocked(NativeHostService& service) { return service.runtimeGate_.isLocked(); }
    static asio::awaitable<void> closeSession(std::shared_ptr<NativeHostService> service, std::string id,
        std::shared_ptr<AgentSession> session)
    {
        co_await service->onStrand([](std::shared_ptr<NativeHostService> service, std::string id,
                                       std::shared_ptr<AgentSession> session) -> asio::awaitable<void> {
            co_await service->withRuntimeGate<void>([&]() -> asio::awaitable<void> { co_await service->closeSession(id, session); });
        }(service, std::move(id), std::move(session)));
    }
    static AgentError sideBudgetBusyError(const std::string& id, const JSON& names)
    {
        return NativeHostService::sideBudgetBusyError(id, names);
    }
};

// The coordinator the environment makes: it keeps the host's callbacks for
// the test to call, and counts how often it was made.
struct FakeCoordinator final : SubagentCoordinator {
    asio::awaitable<void> forgetParent(std::string parentID, std::string) override
    {
        forgotten.push_back(std::move(parentID));
        co_return;
    }
    SubagentCoordinatorCallbacks callbacks;
    int made { 0 };
    std::vector<std::string> forgotten;
};

// A parent's steering coordinator: opens children with `openChild` and
// records the retired turns it is given.
struct FakeSteering final : AgentSteeringCoordinator {
    asio::awaitable<void> haltForCostPause(std::shared_ptr<AgentSession>, CostPauseGeneration, bool) override { co_return; }
    asio::awaitable<void> stopJobsOfOwner(std::shared_ptr<AgentSession>) override { co_return; }
    asio::awaitable<std::shared_ptr<WakeSignal>> wakeSignal(std::string) override { co_return std::make_shared<WakeSignal>(); }
    asio::awaitable<std::shared_ptr<AgentSession>> openChild(SubagentPlan plan, SubagentEnvironment environment) override
    {
        co_return co_await open(std::move(plan), std::move(environment));
    }
    asio::awaitable<void> recordRetiredTurn(AgentChildTurn turn, SubagentPlan, std::filesystem::path directory) override
    {
        recorded.emplace_back(turn.childID, directory);
        co_return;
    }
    asio::awaitable<void> retireChildTurn(std::shared_ptr<AgentSession> child, AgentChildTurn) override
    {
        retiredLoaded.push_back(child);
        co_return;
    }

    std::function<asio::awaitable<std::shared_ptr<AgentSession>>(SubagentPlan, SubagentEnvironment)> open;
    std::vector<std::pair<std::string, std::filesystem::path>> recorded;
    std::vector<std::shared_ptr<AgentSession>> retiredLoaded;
};

// The host's appliers, with a family observer that restores a managed
// child's origin, as the delegation subsystem will.
inline std::shared_ptr<const JournalReplayAppliers> originRestoringAppliers()
{
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    addUnkeyedCostObserver(appliers);
    appliers.setFamilyObserver([](JournalReplayConsumer& consumer, const ReplayRecord& record) {
        if (JSON::stringValue(JSON::member(record.record, "customType")) == "quix-app.subagent-origin.v1")
            JSON::setMember(consumer.r.subagents, "origin", JSON::member(record.record, "data"));
    });
    return std::make_shared<const JournalReplayAppliers>(std::move(appliers));
}

inline JSON profileJSON(const std::string& model = "model-a")
{
    return JSON::makeObject({
        { "id", JSON("p-1") },
        { "api", JSON("openai-responses") },
        { "modelId", JSON(model) },
        { "providerId", JSON("litellm") },
        { "baseUrl", JSON("http://127.0.0.1:4000/v1") },
        { "contextWindow", JSON(200000) },
        { "maxOutputTokens", JSON(8192) },
    });
}

// The origin of a managed child of `ownerID`.
inline JSON childOrigin(const std::string& childID, const std::string& ownerID, std::optional<JSON> model = std::nullopt)
{
    JSON origin = JSON::makeObject({
        { "link", JSON::makeObject({
                      { "version", JSON(1) },
                      { "delegationID", JSON("d-" + childID) },
                      { "childSessionID", JSON(childID) },
                      { "budgetOwnerSessionID", JSON(ownerID) },
                      { "call", JSON::makeObject({
                                    { "parentSessionID", JSON(ownerID) },
                                    { "assistantMessageID", JSON("a-1") },
                                    { "toolCallID", JSON("call-1") },
                                }) },
                      { "parentTurnID", JSON("t-1") },
                      { "parentExecutionID", JSON("e-1") },
                      { "depth", JSON(1) },
                  }) },
        { "description", JSON("task") },
    });
    if (model)
        JSON::setMember(origin, "model", std::move(*model));
    return origin;
}

// Made before the service, which is made with it.
struct CoordinatorHolder {
    std::shared_ptr<FakeCoordinator> coordinator { std::make_shared<FakeCoordinator>() };
};

class ReleaseHarness : public CoordinatorHolder, public ServiceHarness {
public:
    explicit ReleaseHarness(NativeHostService::Environment::Hooks hooks = {})
        : ServiceHarness(environment(coordinator, std::move(hooks)))
    {
        std::filesystem::create_directories(project);
        handshake();
        const JSON opened = command("workspace.open",
            JSON::makeObject({ { "cwd", JSON(project.native()) }, { "directory", JSON(sessions.native()) } }));
        EXPECT_EQ(JSON::member(opened, "ok"), JSON(true)) << JSON::encodedText(opened);
    }

    static NativeHostService::Environment environment(const std::shared_ptr<FakeCoordinator>& coordinator,
        NativeHostService::Environment::Hooks hooks)
    {
        NativeHostService::Environment environment;
        environment.hooks = std::move(hooks);
        environment.journalAppliers = originRestoringAppliers();
        environment.subagentCoordinator = [coordinator](SubagentCoordinatorCallbacks callbacks) {
            coordinator->callbacks = std::move(callbacks);
            coordinator->made += 1;
            return coordinator;
        };
        return environment;
    }

    // Sends one command and returns its reply; events written meanwhile stay
    // in `events`.
    JSON command(const std::string& method, JSON params = JSON::Object {})
    {
        send(commandFrame("c-" + std::to_string(++commands), method, std::move(params)));
        std::optional<JSON> reply;
        EXPECT_TRUE(waitUntil([&] {
            run();
            for (JSON& frame : take()) {
                if (text(frame, "kind") == "reply")
                    reply = std::move(frame);
                else
                    events.push_back(std::move(frame));
            }
            return reply.has_value();
        }));
        return reply.value_or(JSON());
    }

    JSON openChat(const std::string& sessionId, JSON extra = JSON::Object {})
    {
        JSON params = JSON::makeObject({ { "sessionId", JSON(sessionId) }, { "profile", profileJSON() }, { "apiKey", JSON("key-1") } });
        for (const JSONMember& member : JSON::objectMembers(extra).members())
            JSON::setMember(params, member.key, member.value);
        return command("session.open", std::move(params));
    }

    // Opens a runtime the way the steering coordinator does, outside the
    // host's table: a managed child of `ownerID` when one is given.
    std::shared_ptr<AgentSession> openRuntime(const std::string& sessionId, std::optional<std::string> ownerID = std::nullopt,
        std::optional<JSON> model = std::nullopt)
    {
        std::shared_ptr<AgentSession> opened;
        EXPECT_TRUE(finish([](asio::any_io_executor executor, AgentSession::OpenParameters parameters,
                               std::shared_ptr<AgentSession>* opened) -> asio::awaitable<void> {
            *opened = co_await AgentSession::open(executor, std::move(parameters));
        }(context.get_executor(), runtimeParameters(sessionId, std::move(ownerID), std::move(model)), &opened)));
        return opened;
    }

    [[nodiscard]] AgentSession::OpenParameters runtimeParameters(const std::string& sessionId, std::optional<std::string> ownerID,
        std::optional<JSON> model = std::nullopt) const
    {
        AgentSession::OpenParameters parameters;
        parameters.sessionID = sessionId;
        parameters.profile = Profile::parse(profileJSON());
        parameters.apiKey = "key-1";
        parameters.cwd = project;
        parameters.directory = sessions;
        parameters.journalAppliers = originRestoringAppliers();
        parameters.displayClock = [] { return 0.0; };
        // A journal already there is reopened.
        if (const std::filesystem::path journal = sessions / (sessionId + ".jsonl"); std::filesystem::exists(journal))
            parameters.journalPath = journal.native();
        else if (ownerID)
            parameters.childOrigin = childOrigin(sessionId, *ownerID, std::move(model));
        return parameters;
    }

    // Runs `body` to its end, letting work on the journal pool finish; false
    // when it never ends.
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

    // The error `body` throws, as "code: message"; "none" when it throws none.
    template<class T>
    std::string failureOf(asio::awaitable<T> body)
    {
        return failureOf([](asio::awaitable<T> body) -> asio::awaitable<void> { (void)co_await std::move(body); }(std::move(body)));
    }
    std::string failureOf(asio::awaitable<void> body)
    {
        auto failure = std::make_shared<std::string>("none");
        EXPECT_TRUE(finish([](asio::awaitable<void> body, std::shared_ptr<std::string> failure) -> asio::awaitable<void> {
            try {
                co_await std::move(body);
            } catch (const AgentError& error) {
                *failure = error.code + ": " + error.message;
            }
        }(std::move(body), failure)));
        return *failure;
    }

    std::shared_ptr<AgentSession> loaded(const std::string& id) { return ReleaseProbe::loaded(*service, id); }

    template<class Operation>
    auto on(const std::shared_ptr<AgentSession>& session, Operation operation)
    {
        using Result = std::invoke_result_t<Operation&, AgentSession&>;
        if constexpr (std::is_void_v<Result>) {
            EXPECT_TRUE(finish([](std::shared_ptr<AgentSession> session, Operation operation) -> asio::awaitable<void> {
                co_await session->perform(std::move(operation));
            }(session, std::move(operation))));
        } else {
            std::optional<Result> result;
            EXPECT_TRUE(finish([](std::shared_ptr<AgentSession> session, Operation operation, std::optional<Result>* result) -> asio::awaitable<void> {
                result->emplace(co_await session->perform(std::move(operation)));
            }(session, std::move(operation), &result)));
            return std::move(*result);
        }
    }

    // The "session.unloaded" events written so far, taken.
    std::vector<JSON> takeUnloaded()
    {
        std::vector<JSON> unloaded;
        for (JSON& event : events)
            if (text(event, "type") == "session.unloaded")
                unloaded.push_back(std::move(event));
        events.clear();
        return unloaded;
    }

    TempDir folder;
    std::filesystem::path base { resolvedFileURL(folder.path().native()) };
    std::filesystem::path project { base / "project" };
    std::filesystem::path sessions { base / "state" / "sessions" };
    std::vector<JSON> events;
    int commands { 0 };
};

inline JSON resultOfReply(const JSON& reply)
{
    EXPECT_EQ(JSON::member(reply, "ok"), JSON(true)) << JSON::encodedText(reply);
    return JSON::member(reply, "result");
}

inline JSON withSession(const std::string& sessionId, JSON params = JSON::Object {})
{
    JSON::setMember(params, "sessionId", JSON(sessionId));
    return params;
}

} // namespace quix::test
