#pragma once

// A chat journal written through the real writer, for the replay, checkpoint
// and slimming tests: messages in their journal form, custom records and
// session state records, then replays of the file as a session would run
// them.

#include "Conversation/ChatMessage.h"
#include "Journal/JournalReplay.h"
#include "Journal/JournalSlimming.h"
#include "Journal/SessionJournal.h"
#include "Journal/SessionStateRecord.h"
#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/TempDir.h"
#include "Shared/ResponseTimeline.h"
#include "Values/RandomUUID.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::test {

// This module's appliers, the set every journal test replays with unless it
// adds rules of its own.
inline std::shared_ptr<const JournalReplayAppliers> standardAppliers()
{
    return std::make_shared<const JournalReplayAppliers>(JournalReplayAppliers::standard());
}

inline ChatMessage message(const std::string& id, const std::string& role, const std::string& text)
{
    ChatMessage made(role, { textContentPart(text) });
    made.id = id;
    made.timestamp = 1'700'000'000'000.0;
    return made;
}

// A presentation card ("execution" or "requestLedger"), with a timeline of
// one streaming part at `ordinal` when asked.
inline ChatMessage card(const std::string& id, const std::string& kind, std::optional<std::int64_t> ordinal = std::nullopt)
{
    ChatMessage made = message(id, "assistant", "");
    made.content.clear();
    made.kind = kind;
    made.replayEligible = false;
    if (ordinal) {
        ResponseTimeline timeline;
        ResponsePartEvent event;
        event.attemptID = "A1";
        event.ordinal = *ordinal;
        event.itemID = "item";
        event.kind = "text";
        event.update = "begin";
        event.text = "x";
        event.evidence = "observed";
        timeline.apply(event);
        made.responseTimeline = std::move(timeline);
    }
    return made;
}

inline JSON receipt(int turn, const std::string& status = "accepted")
{
    return JSON::makeObject({
        { "commandId", "c" + std::to_string(turn) },
        { "turnId", "t" + std::to_string(turn) },
        { "status", status },
        { "state", "idle" },
    });
}

// The number of bytes this process has read through system calls so far;
// none where the kernel does not report it.
inline std::optional<std::uint64_t> bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return std::nullopt;
}

class ReplayJournal {
public:
    explicit ReplayJournal(std::string sessionID = "S1")
        : sessionID_(std::move(sessionID))
        , path_(dir_.path() / "Sessions" / (sessionID_ + ".jsonl"))
    {
        writer_ = SessionJournal::create(path_, sessionID_, "/work", binding("m1"));
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const std::filesystem::path& folder() const { return dir_.path(); }
    [[nodiscard]] const std::string& sessionID() const { return sessionID_; }
    [[nodiscard]] SessionJournal& writer() { return *writer_; }
    [[nodiscard]] JSON journalBinding() const { return binding("m1"); }

    void append(const ChatMessage& message)
    {
        writer_->append(JSON::makeObject({ { "type", "message" }, { "message", message.journalMessage(0) } }), message.id,
            SessionJournal::Sync::No);
    }

    std::string custom(const std::string& customType, JSON data, std::optional<std::string> id = std::nullopt)
    {
        std::string recordID = id.value_or(randomUUIDText());
        writer_->append(JSON::makeObject({ { "type", "custom" }, { "customType", customType }, { "data", std::move(data) } }),
            recordID, SessionJournal::Sync::No);
        return recordID;
    }

    // Appends any record payload under the given id.
    void record(JSON payload, const std::string& id) { writer_->append(std::move(payload), id, SessionJournal::Sync::No); }

    void presentationUpdate(const ChatMessage& revised)
    {
        writer_->append(JSON::makeObject({
                            { "type", "custom" },
                            { "customType", "quix-app.presentation.update.v1" },
                            { "data", JSON::makeObject({ { "id", revised.id } }) },
                            { "message", revised.journalMessage(0) },
                        }),
            randomUUIDText(), SessionJournal::Sync::No);
    }

    // A state record through the session's own writer rule (full or delta).
    JSON state(const JSON::Array& commands, const std::string& runStatus = "idle")
    {
        SessionStateFields fields;
        fields.commands = commands;
        fields.steeringMode = "one-at-a-time";
        fields.followUpMode = "one-at-a-time";
        fields.runStatus = runStatus;
        return SessionStateRecord::write(writer_.get(), fields, journaled_, false);
    }

    void nativeContext(const std::vector<std::string>& ids, std::optional<std::vector<std::string>> visible = std::nullopt)
    {
        JSON::Array idValues(ids.begin(), ids.end());
        JSON data = JSON::makeObject({ { "ids", JSON(std::move(idValues)) } });
        if (visible)
            JSON::setMember(data, "visibleIDs", JSON(JSON::Array(visible->begin(), visible->end())));
        custom("quix-app.native.context.v1", std::move(data));
    }

    void sync() { writer_->synchronize(); }

    // Releases the writer and opens the journal again, from `checkpoint` when given.
    void reopen(const std::optional<JournalCheckpoint>& checkpoint = std::nullopt)
    {
        writer_.reset();
        writer_ = SessionJournal::open(path_, sessionID_, binding("m1"), checkpoint);
    }

    void close() { writer_.reset(); }

    [[nodiscard]] JournalReplay replay(JournalReplay::Resume resume = JournalReplay::Resume::No,
        std::shared_ptr<const JournalReplayAppliers> appliers = standardAppliers())
    {
        return JournalReplay::replayAndFinish(*writer_, sessionID_, binding("m1"), false, resume, std::move(appliers));
    }

    [[nodiscard]] std::string bytes() const { return readFile(path_); }

private:
    TempDir dir_;
    std::string sessionID_;
    std::filesystem::path path_;
    std::unique_ptr<SessionJournal> writer_;
    JournaledCommands journaled_;
};

// Whether two finished replays hold the same chat state; the section that
// differs otherwise.
inline ::testing::AssertionResult sameState(const JournalReplay& a, const JournalReplay& b)
{
    if (std::optional<std::string> section = JournalSlimming::compareReplays(a, b))
        return ::testing::AssertionFailure() << "replays differ in " << *section;
    return ::testing::AssertionSuccess();
}

} // namespace quix::test
