#pragma once

// Journals for session tests: a chat's journal made by opening a new session,
// and records appended to it afterwards by a writer of the test's own, the way
// an earlier runtime would have left them.

#include "Journal/SessionJournal.h"
#include "Session/AgentSession.h"
#include "SessionHarness.h"
#include "Values/RandomUUID.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quix::test {

// The journal of chat `sessionID` in the harness's sessions folder.
inline std::filesystem::path journalFile(SessionHarness& h, const std::string& sessionID = "s-1")
{
    return h.folder.path() / "Sessions" / (sessionID + ".jsonl");
}

// Makes a new chat's journal through the session and releases it.
inline std::filesystem::path createChat(SessionHarness& h, const std::string& sessionID = "s-1")
{
    auto session = h.open(h.parameters(sessionID));
    h.await(session->close());
    return journalFile(h, sessionID);
}

// Appends payloads to a journal with a writer of its own, released after.
class JournalAppender {
public:
    explicit JournalAppender(const std::filesystem::path& file, const std::string& sessionID = "s-1")
        : journal_(SessionJournal::open(file, sessionID, SessionHarness::defaultProfile().binding()))
    {
    }

    std::string append(JSON payload, std::string id = randomUUIDText())
    {
        return journal_->append(std::move(payload), id, SessionJournal::Sync::Yes);
    }

    std::string message(const ChatMessage& message)
    {
        return append(JSON::makeObject({ { "type", JSON("message") }, { "message", message.journalMessage() } }), message.id);
    }

    std::string state(JSON data)
    {
        return append(JSON::makeObject({
            { "type", JSON("custom") },
            { "customType", JSON("quix-app.native.state.v1") },
            { "data", std::move(data) },
        }));
    }

    [[nodiscard]] SessionJournal& journal() { return *journal_; }

private:
    std::unique_ptr<SessionJournal> journal_;
};

// A message with a fixed id.
inline ChatMessage message(std::string id, std::string role, std::string text)
{
    ChatMessage m(std::move(role), { textContentPart(std::move(text)) });
    m.id = std::move(id);
    m.timestamp = 1'700'000'000'000.0;
    return m;
}

// An assistant message that calls tools with the given ids.
inline ChatMessage assistantCalling(std::string id, const std::vector<std::string>& callIDs)
{
    ChatMessage m("assistant", {});
    m.id = std::move(id);
    m.timestamp = 1'700'000'000'000.0;
    for (const std::string& callID : callIDs) {
        m.content.push_back(JSON::makeObject({
            { "type", JSON("toolCall") },
            { "id", JSON(callID) },
            { "name", JSON("read") },
            { "arguments", JSON::makeObject({ { "path", JSON("a.txt") } }) },
        }));
    }
    return m;
}

inline ChatMessage toolResult(std::string id, std::string callID)
{
    ChatMessage m("toolResult", { textContentPart("done") });
    m.id = std::move(id);
    m.toolCallId = std::move(callID);
    m.toolName = "read";
    m.timestamp = 1'700'000'000'000.0;
    return m;
}

// The full coding of a queued submission.
inline JSON submission(std::string turnID)
{
    return JSON::makeObject({
        { "commandID", JSON("c-" + turnID) },
        { "turnID", JSON(std::move(turnID)) },
        { "text", JSON("hello") },
        { "attachments", JSON(JSON::Array {}) },
        { "skills", JSON(JSON::Array {}) },
    });
}

// A state data object with the members every record carries.
inline JSON stateData(std::initializer_list<std::pair<std::string, JSON>> members = {})
{
    JSON data = JSON::makeObject({
        { "active", JSON(false) },
        { "queue", JSON(JSON::Array {}) },
        { "steering", JSON(JSON::Array {}) },
        { "commands", JSON(JSON::Array {}) },
        { "queuePaused", JSON(false) },
        { "steeringMode", JSON("one-at-a-time") },
        { "followUpMode", JSON("one-at-a-time") },
        { "runStatus", JSON("idle") },
    });
    for (const auto& [key, value] : members)
        JSON::setMember(data, key, value);
    return data;
}

inline std::uintmax_t fileSize(const std::filesystem::path& file)
{
    return std::filesystem::file_size(file);
}

} // namespace quix::test
