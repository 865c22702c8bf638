// The commands on a chat's waiting messages: the seven "queue." commands,
// which read, remove, reorder, rewrite, promote to steering and resume the
// follow-ups and set how the lanes drain, and the five "queue.edit." commands,
// which edit one queued message in place under an edit identity of the
// application's choosing.
//
// The host reads and checks the identities; everything else is the session's
// (its lanes, its held edit, its refusals). Each command is one hop to the
// session. A command whose reply acknowledges a change waits until the
// change's journal record is durable, so an acknowledged change survives a
// crash; the two reads do not wait.
//
// Turn and edit ids of queued messages are texts of up to 4,096 bytes; the
// session applies its own, narrower rules to them.

#include "Protocol/NativeHostService.h"

#include "Session/AgentSession.h"
#include "Values/ParameterChecks.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix {

namespace {

constexpr std::int64_t queuedIdentityByteLimit = 4096;

std::string turnIdParameter(const JSON& value)
{
    return boundedStringParameter(value, "turn id", queuedIdentityByteLimit);
}

std::string editIdParameter(const JSON& params)
{
    return boundedStringParameter(JSON::member(params, "editId"), "edit id", queuedIdentityByteLimit);
}

std::string textOrEmpty(const JSON& params)
{
    const std::string* text = JSON::member(params, "text").stringIfAny();
    return text ? *text : std::string();
}

JSON accepted()
{
    return JSON::makeObject({ { "accepted", JSON(true) } });
}

} // namespace

// --- Queue commands ------------------------------------------------------------

asio::awaitable<JSON> NativeHostService::readQueued(const CommandRequest& request)
{
    const std::string turnID = turnIdParameter(JSON::member(request.params, "turnId"));
    co_return co_await request.session->perform([&turnID](AgentSession& s) { return s.readQueued(turnID); });
}

asio::awaitable<JSON> NativeHostService::removeQueued(const CommandRequest& request)
{
    const std::string turnID = turnIdParameter(JSON::member(request.params, "turnId"));
    co_await request.session->performDurably([&turnID](AgentSession& s) { s.removeQueued(turnID); });
    co_return accepted();
}

asio::awaitable<JSON> NativeHostService::reorderQueue(const CommandRequest& request)
{
    // A missing list, or one that is not an array, is an empty order, which
    // the session refuses while anything waits.
    std::vector<std::string> turnIDs;
    if (const JSON::Array* elements = JSON::member(request.params, "turnIds").arrayIfAny()) {
        turnIDs.reserve(elements->size());
        for (const JSON& element : *elements)
            turnIDs.push_back(turnIdParameter(element));
    }
    co_await request.session->performDurably([&turnIDs](AgentSession& s) { s.reorderQueue(turnIDs); });
    co_return accepted();
}

asio::awaitable<JSON> NativeHostService::updateQueued(const CommandRequest& request)
{
    const std::string turnID = turnIdParameter(JSON::member(request.params, "turnId"));
    const std::string text = textOrEmpty(request.params);
    co_await request.session->performDurably([&turnID, &text](AgentSession& s) { s.updateQueued(turnID, text); });
    co_return accepted();
}

asio::awaitable<JSON> NativeHostService::steerQueued(const CommandRequest& request)
{
    const std::string turnID = turnIdParameter(JSON::member(request.params, "turnId"));
    co_await request.session->performDurably([&turnID](AgentSession& s) { s.steerQueued(turnID); });
    co_return accepted();
}

asio::awaitable<JSON> NativeHostService::resumeQueue(const CommandRequest& request)
{
    // Passed as it came, null when missing: the session decides which
    // tokens still stand for the chat as it is.
    const std::optional<JSON> token = JSON::member(request.params, "resumeToken");
    co_await request.session->performDurably([&token](AgentSession& s) { s.resumeQueue(token); });
    co_return accepted();
}

asio::awaitable<JSON> NativeHostService::configureQueue(const CommandRequest& request)
{
    const JSON& params = request.params;
    co_await request.session->performDurably([&params](AgentSession& s) { s.configureQueue(params); });
    co_return accepted();
}

// --- Queued-message edits --------------------------------------------------------

asio::awaitable<JSON> NativeHostService::beginQueueEdit(const CommandRequest& request)
{
    const std::string turnID = turnIdParameter(JSON::member(request.params, "turnId"));
    const std::string editID = editIdParameter(request.params);
    const std::optional<std::int64_t> basis = JSON::integerValue(JSON::member(request.params, "basis"));
    AgentError uncertain = AgentSession::uncertainEditStart();
    co_return co_await request.session->performDurably(
        [&turnID, &editID, basis](AgentSession& s) { return s.beginQueueEdit(turnID, editID, basis); }, std::move(uncertain));
}

asio::awaitable<JSON> NativeHostService::saveQueueEdit(const CommandRequest& request)
{
    // A missing list keeps the message's skills; a list replaces them; any
    // other value, null too, is refused before the edit id is looked at.
    std::optional<JSON::Array> skills;
    const JSON::Object* members = request.params.objectIfAny();
    if (members && members->contains("skills")) {
        const JSON::Array* selections = JSON::member(request.params, "skills").arrayIfAny();
        if (!selections)
            throw AgentError::invalidParams("Skills must be an array of explicit selections");
        skills = *selections;
    }
    std::string editID = editIdParameter(request.params);
    std::string text = textOrEmpty(request.params);
    // The save may wait for the skills to be frozen, so it is not a plain
    // step of the session; the wait for durability follows it.
    const std::shared_ptr<AgentSession> session = request.session;
    JSON result = co_await session->saveQueueEdit(std::move(editID), std::move(text), std::move(skills));
    AgentError uncertain = AgentSession::uncertainEditResolution();
    co_await session->awaitJournalDurable(std::move(uncertain));
    co_return result;
}

asio::awaitable<JSON> NativeHostService::cancelQueueEdit(const CommandRequest& request)
{
    const std::string editID = editIdParameter(request.params);
    AgentError uncertain = AgentSession::uncertainEditResolution();
    co_return co_await request.session->performDurably([&editID](AgentSession& s) { return s.cancelQueueEdit(editID); },
        std::move(uncertain));
}

asio::awaitable<JSON> NativeHostService::removeQueueEdit(const CommandRequest& request)
{
    const std::string editID = editIdParameter(request.params);
    AgentError uncertain = AgentSession::uncertainEditResolution();
    co_return co_await request.session->performDurably([&editID](AgentSession& s) { return s.removeQueueEdit(editID); },
        std::move(uncertain));
}

asio::awaitable<JSON> NativeHostService::queueEditStatus(const CommandRequest& request)
{
    const std::string editID = editIdParameter(request.params);
    co_return co_await request.session->perform([&editID](AgentSession& s) { return s.queueEditStatus(editID); });
}

} // namespace quix
