#pragma once

// What the queue tests share: submissions, a journal whose writes can be made
// to fail on demand, tools and skill resources whose answers the test
// scripts, and a delivery the test can start, hold and release.

#include "Concurrency/Task.h"
#include "Concurrency/WakeSignal.h"
#include "Session/AgentSession.h"
#include "Session/Resources.h"
#include "ToolCalls/ToolExecuting.h"
#include "SessionHarness.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace quix::test {

inline Submission makeSubmission(std::string turnID, std::string text = "hello")
{
    Submission submission;
    submission.commandID = "cmd-" + turnID;
    submission.turnID = std::move(turnID);
    submission.text = std::move(text);
    return submission;
}

inline FrozenSkill makeSkill(std::string id, std::string name, std::string arguments = "")
{
    FrozenSkill skill;
    skill.id = std::move(id);
    skill.name = std::move(name);
    skill.path = "/skills/" + skill.id + "/SKILL.md";
    skill.baseDir = "/skills/" + skill.id;
    skill.body = "Body of " + skill.name;
    skill.contentHash = "c-" + skill.id;
    skill.metadataHash = "m-" + skill.id;
    skill.arguments = std::move(arguments);
    return skill;
}

inline const JSON emptyObject { JSON::Object {} };

// The harness's profile with the whole object behind it, so that a turn's
// settings can be applied to it (which reads the object again).
inline Profile overridableProfile(bool images = false)
{
    Profile profile = SessionHarness::defaultProfile();
    profile.raw = JSON::makeObject({
        { "id", JSON(profile.id) },
        { "api", JSON("openai-responses") },
        { "modelId", JSON(profile.model) },
        { "providerId", JSON(profile.provider) },
        { "baseUrl", JSON("http://127.0.0.1:4000/v1") },
        { "contextWindow", JSON(profile.contextWindow) },
        { "maxOutputTokens", JSON(profile.maxOutput) },
    });
    if (images)
        JSON::setMember(profile.raw, "input", JSON::makeArray({ JSON("text"), JSON("image") }));
    return profile;
}

// A submission with one real PNG image written into `folder`.
inline Submission imageSubmission(const std::filesystem::path& folder, std::string turnID, std::string text)
{
    const std::filesystem::path file = folder / (turnID + ".png");
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels of " + turnID;
    std::ofstream(file, std::ios::binary) << png;
    Submission submission = makeSubmission(std::move(turnID), std::move(text));
    submission.attachments = { JSON::makeObject({
        { "path", JSON(file.string()) },
        { "bytes", JSON(png.size()) },
        { "sha256", JSON(sha256Hex(png)) },
        { "mimeType", JSON("image/png") },
        { "data", JSON("inline copy") },
    }) };
    return submission;
}

// Switches that make the journal's next appends or synchronizations fail;
// `failStateRecords` refuses only the session's state records (before
// writing), `failWrite` makes the write itself fail, which poisons the
// journal. The synchronization hooks run on the journal's sync worker: tests
// flip the switches only while the harness has let the workers settle.
struct JournalFaults {
    std::shared_ptr<bool> failAppend = std::make_shared<bool>(false);
    std::shared_ptr<bool> failStateRecords = std::make_shared<bool>(false);
    std::shared_ptr<bool> failSynchronize = std::make_shared<bool>(false);
    std::shared_ptr<bool> failWrite = std::make_shared<bool>(false);

    void install(AgentSession::OpenParameters& p) const
    {
        p.journalWrite = [flag = failWrite](int fd, const void* bytes, std::size_t count) -> ssize_t {
            if (*flag) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, bytes, count);
        };
        p.beforeAppend = [all = failAppend, states = failStateRecords](const JSON& record) {
            const bool stateRecord = JSON::member(record, "customType") == JSON("quix-app.native.state.v1");
            if (*all || (*states && stateRecord))
                throw AgentError("write_refused", "The disk refused the record");
        };
        p.beforeSynchronize = [flag = failSynchronize] {
            if (*flag)
                throw AgentError("sync_refused", "The disk refused to synchronize");
        };
    }
};

// Tools whose capability answer the test can hold until it releases them.
class ScriptedTools final : public ToolExecuting {
public:
    asio::awaitable<std::vector<ToolDefinition>> definitions(bool) override { co_return std::vector<ToolDefinition> {}; }
    asio::awaitable<JSON> execute(ToolCall, bool, ProgressCallback) override { co_return JSON(); }
    asio::awaitable<void> settleRetention(std::vector<std::string>, bool) override { co_return; }
    asio::awaitable<std::vector<std::string>> capabilities(bool readOnly) override
    {
        asked += 1;
        lastReadOnly = readOnly;
        if (hold) {
            const std::shared_ptr<WakeSignal> gate = release;
            co_await gate->wait();
        }
        co_return names;
    }

    std::vector<std::string> names { "read", "bash" };
    bool hold { false };
    std::shared_ptr<WakeSignal> release = std::make_shared<WakeSignal>();
    int asked { 0 };
    bool lastReadOnly { false };
};

// Skill resources whose answers the test sets.
class ScriptedResources final : public Resources {
public:
    asio::awaitable<std::vector<FrozenSkill>> selectSkills(
        JSON::Array selections, std::string text, std::vector<std::string> capabilityNames) override
    {
        selected.push_back(selections);
        lastText = text;
        lastNames = capabilityNames;
        if (selectError)
            throw *selectError;
        std::vector<FrozenSkill> skills;
        for (const JSON& selection : selections)
            skills.push_back(makeSkill(*JSON::stringValue(JSON::member(selection, "id")), "Skill " + *JSON::stringValue(JSON::member(selection, "id"))));
        co_return skills;
    }

    asio::awaitable<void> recheckQueuedSkills(std::vector<FrozenSkill> skills, std::vector<std::string>) override
    {
        rechecked += 1;
        std::vector<std::string> changed;
        for (const FrozenSkill& skill : skills) {
            if (std::find(revokedIDs.begin(), revokedIDs.end(), skill.id) != revokedIDs.end())
                changed.push_back(skill.name);
        }
        if (!changed.empty())
            throw AgentError("skill_revoked", quotedNameList({ changed.front() }) + " changed or was removed after it was chosen. Choose it again to use the current version.");
        co_return;
    }

    asio::awaitable<SkillRefresh> refreshQueuedSkills(std::vector<FrozenSkill> skills, std::vector<std::string>) override
    {
        refreshed += 1;
        if (refreshError)
            throw *refreshError;
        SkillRefresh refresh;
        for (const FrozenSkill& skill : skills) {
            if (std::find(removedIDs.begin(), removedIDs.end(), skill.id) != removedIDs.end()) {
                refresh.removed.push_back(skill);
                continue;
            }
            if (std::find(updatedIDs.begin(), updatedIDs.end(), skill.id) != updatedIDs.end()) {
                FrozenSkill current = skill;
                current.metadataHash += "-v" + std::to_string(refreshed);
                current.contentHash += "-v" + std::to_string(refreshed);
                current.body += " (new)";
                refresh.refreshed.push_back(current);
                refresh.updated.push_back(skill.name);
                continue;
            }
            refresh.refreshed.push_back(skill);
        }
        co_return refresh;
    }

    asio::awaitable<ResourceSnapshot> currentSnapshot() override
    {
        co_return ResourceSnapshot { "revision-" + std::to_string(++snapshots) };
    }

    // Skills that the recheck finds changed, and what the refresh finds.
    std::vector<std::string> revokedIDs;
    std::vector<std::string> updatedIDs;
    std::vector<std::string> removedIDs;
    std::optional<AgentError> selectError;
    std::optional<AgentError> refreshError;

    std::vector<JSON::Array> selected;
    std::string lastText;
    std::vector<std::string> lastNames;
    int rechecked { 0 };
    int refreshed { 0 };
    int snapshots { 0 };
};

// A run that goes on after a stop until the test lets it end: it waits for
// the test's signal in a task of its own, which the run's cancellation does
// not reach, the way a run winds down after the stop.
struct StubbornRun {
    std::shared_ptr<WakeSignal> release = std::make_shared<WakeSignal>();
    std::shared_ptr<int> started = std::make_shared<int>(0);

    [[nodiscard]] AgentSession::RunDriver driver() const
    {
        return [release = release, started = started](std::shared_ptr<AgentSession> session) -> asio::awaitable<AgentSession::RunOutcome> {
            return run(session, release, started);
        };
    }

    void finish(SessionHarness& h) const
    {
        release->notifyAll();
        h.runUntilIdle();
    }

private:
    static asio::awaitable<AgentSession::RunOutcome> run(std::shared_ptr<AgentSession> session, std::shared_ptr<WakeSignal> release,
        std::shared_ptr<int> started)
    {
        *started += 1;
        const TaskHandle waiting = spawnTask(session->strand(), [](std::shared_ptr<WakeSignal> release) -> asio::awaitable<void> {
            co_await release->wait();
        }(release),
            "stubborn run");
        co_await waiting.join();
        co_return AgentSession::RunOutcome { RunStatus::cancelled, std::nullopt };
    }
};

// A delivery call started on the session's actor, to be inspected after the
// loop ran.
struct DeliveryCall {
    std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();
    std::shared_ptr<std::exception_ptr> failure = std::make_shared<std::exception_ptr>();

    [[nodiscard]] bool finished() const { return result->has_value() || *failure; }

    // The error the call ended with, as code and message.
    [[nodiscard]] std::pair<std::string, std::string> error() const
    {
        try {
            if (*failure)
                std::rethrow_exception(*failure);
        } catch (const AgentError& error) {
            return { error.code, error.message };
        } catch (const std::exception& error) {
            return { "other", error.what() };
        }
        return {};
    }
};

// Starts deliverFollowUps (or deliverSteering) on the session's actor.
inline DeliveryCall startDelivery(SessionHarness& h, const std::shared_ptr<AgentSession>& session, bool steering = false)
{
    DeliveryCall call;
    (void)spawnTask(session->strand(),
        [](std::shared_ptr<AgentSession> session, bool steering, DeliveryCall call) -> asio::awaitable<void> {
            // Two awaits in one conditional expression both run under g++ 12;
            // each gets a statement of its own.
            try {
                if (steering)
                    *call.result = co_await session->deliverSteering();
                else
                    *call.result = co_await session->deliverFollowUps();
            } catch (...) {
                *call.failure = std::current_exception();
            }
        }(session, steering, call),
        "test delivery");
    h.runUntilIdle();
    return call;
}

// The types of the events published after sequence `after`.
inline std::vector<std::string> eventTypesAfter(const AgentSession& session, std::int64_t after)
{
    std::vector<std::string> types;
    for (const JSON& event : session.events()) {
        if (JSON::integerValue(JSON::member(event, "seq")).value_or(0) > after)
            types.push_back(*JSON::stringValue(JSON::member(event, "type")));
    }
    return types;
}

inline std::vector<std::string> turnIDs(const std::vector<Submission>& lane)
{
    std::vector<std::string> ids;
    for (const Submission& submission : lane)
        ids.push_back(submission.turnID);
    return ids;
}

// The status of the receipt of a turn; none without one.
inline std::optional<std::string> receiptStatus(const AgentSession& session, const std::string& turnID)
{
    for (const JSON& receipt : session.commands()) {
        if (JSON::stringValue(JSON::member(receipt, "turnId")) == turnID)
            return JSON::stringValue(JSON::member(receipt, "status"));
    }
    return std::nullopt;
}

} // namespace quix::test
