// The road of a user's message into a chat: "turn.submit" (a new message),
// "turn.steer" (a message for the run in progress) and "turn.edit" (the
// replacement of an earlier message).
//
// All three prepare one Submission in a fixed order, and the first failure is
// the reply: the stop mark, the test hook, the text, the tool names the chat
// offers, the frozen skill selection, the per-turn overrides, the turn id,
// the attachments, and the subagent model grants. The session is reached three
// times: once for the stop mark, once to check the grants, and once for the
// step that takes the message.
//
// The stop mark is the chat's stop count read before anything that waits. A
// "turn.stop" that lands while the skills are being frozen raises the count,
// and the session then refuses the message ("submission_stopped") instead of
// queueing it behind the user's back.
//
// Grants are checked during preparation and applied in the same session step
// that takes the message, right after the session accepted it, so a refused
// message leaves the chat's grants as they were. Checking again in that step
// keeps the apply from failing after the message was taken.

#include "Protocol/NativeHostService.h"

#include "Branching/SentMessageEdit.h"
#include "Context/WorkspaceResources.h"
#include "ProviderValues/TurnOverrides.h"
#include "Session/AgentSession.h"
#include "Session/Resources.h"
#include "Session/SubagentModelGrant.h"
#include "Session/Submission.h"
#include "Tools/NativeTools.h"
#include "Values/ParameterChecks.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix {

namespace {

std::string textOrEmpty(const JSON& params)
{
    const std::string* text = JSON::member(params, "text").stringIfAny();
    return text ? *text : std::string();
}

JSON::Array arrayOrEmpty(const JSON& value)
{
    const JSON::Array* elements = value.arrayIfAny();
    return elements ? *elements : JSON::Array {};
}

} // namespace

struct NativeHostService::PreparedTurn {
    std::int64_t stopMark { 0 };
    Submission submission;
    std::optional<std::vector<SubagentModelGrant>> grants;
};

asio::awaitable<NativeHostService::PreparedTurn> NativeHostService::prepareTurn(const CommandRequest& request)
{
    const std::shared_ptr<AgentSession> session = request.session;
    const JSON& params = request.params;
    PreparedTurn turn;

    turn.stopMark = co_await session->perform([](AgentSession& s) { return s.stopCount(); });
    if (hooks_.beforeSubmissionPreflight)
        co_await hooks_.beforeSubmissionPreflight();

    std::string text = textOrEmpty(params);
    // The built-in tools of the chat's mode, then "mcp:" and each configured
    // server's name: the names a skill's dependencies are checked against.
    std::vector<std::string> toolNames = co_await request.workspace->nativeTools->capabilities(session->readOnly());
    JSON::Array selections = arrayOrEmpty(JSON::member(params, "skills"));
    std::vector<FrozenSkill> skills
        = co_await request.workspace->resources->selectSkills(std::move(selections), text, std::move(toolNames));
    const ProfileOverride overrides = turnOverrides(params);
    std::string turnID = validateIdentity(JSON::member(params, "clientTurnId"));
    JSON::Array attachments = arrayOrEmpty(JSON::member(params, "attachments"));

    Submission& submission = turn.submission;
    submission.commandID = request.commandId;
    submission.turnID = std::move(turnID);
    submission.text = std::move(text);
    submission.attachments = std::move(attachments);
    submission.skills = std::move(skills);
    submission.model = overrides.model;
    submission.thinkingLevel = overrides.thinkingLevel;
    submission.contextWindow = overrides.contextWindow;
    submission.maxOutputTokens = overrides.maxOutputTokens;
    submission.modelOutputLimit = overrides.modelOutputLimit;
    submission.input = overrides.input;

    const JSON& grants = JSON::member(params, "subagentModels");
    if (!JSON::isNull(grants)) {
        std::vector<SubagentModelGrant> decoded = SubagentModelGrant::decodeList(grants);
        co_await session->perform([&decoded](AgentSession& s) { s.checkSubagentModelGrants(decoded); });
        submission.subagentModels = decoded;
        turn.grants = std::move(decoded);
    }
    co_return turn;
}

asio::awaitable<JSON> NativeHostService::takeTurn(const CommandRequest& request, bool steer)
{
    PreparedTurn turn = co_await prepareTurn(request);
    co_return co_await request.session->performDurably([&turn, steer](AgentSession& s) {
        s.refuseManagedSubagentControl();
        s.refuseWithoutSteering();
        if (turn.grants)
            s.checkSubagentModelGrants(*turn.grants);
        JSON result = s.submit(turn.submission, steer, turn.stopMark);
        if (turn.grants)
            s.applySubagentModelGrants(std::move(*turn.grants));
        return result;
    });
}

asio::awaitable<JSON> NativeHostService::submitTurn(const CommandRequest& request)
{
    co_return co_await takeTurn(request, false);
}

asio::awaitable<JSON> NativeHostService::steerTurn(const CommandRequest& request)
{
    co_return co_await takeTurn(request, true);
}

asio::awaitable<JSON> NativeHostService::editTurn(const CommandRequest& request)
{
    PreparedTurn turn = co_await prepareTurn(request);
    SentMessageEdit::Request edit;
    edit.messageID = validateIdentity(JSON::member(request.params, "messageId"));
    // The three edit-source texts are read leniently: another type is absent.
    edit.sourceTimeline = JSON::stringValue(JSON::member(request.params, "editSourceTimeline"));
    edit.sourceTextDigest = JSON::stringValue(JSON::member(request.params, "editSourceTextDigest"));
    edit.sourcePrefix = JSON::stringValue(JSON::member(request.params, "editSourcePrefix"));
    edit.stopMark = turn.stopMark;
    edit.submission = std::move(turn.submission);
    edit.beforeCommit = hooks_.beforeEditCommit;
    const std::shared_ptr<AgentSession> session = request.session;
    edit.admission = co_await session->perform([&edit](AgentSession& s) { return SentMessageEdit::admit(s, edit.stopMark); });
    // The plan needs the whole timeline; the final step checks that nothing
    // moved while it was loaded.
    if (edit.admission.partialHistory)
        co_await session->ensureFullHistory();
    co_return co_await session->performDurably([&edit, &turn](AgentSession& s) {
        if (turn.grants)
            s.checkSubagentModelGrants(*turn.grants);
        JSON result = SentMessageEdit::finish(s, std::move(edit));
        if (turn.grants)
            s.applySubagentModelGrants(std::move(*turn.grants));
        return result;
    });
}

} // namespace quix
