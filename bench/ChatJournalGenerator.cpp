#include "ChatJournalGenerator.h"

#include "BenchSupport.h"

#include "Conversation/ChatMessage.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/SessionJournal.h"
#include "Journal/SessionStateRecord.h"
#include "Shared/ResponseTimeline.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quix::bench {

namespace {

void appendMessage(SessionJournal& writer, ChatMessage message)
{
    message.timestamp = 1'772'700'000'000.0;
    writer.append(JSON::makeObject({ { "type", "message" }, { "message", message.journalMessage() } }), message.id,
        SessionJournal::Sync::No);
}

ChatMessage textMessage(std::string id, std::string role, std::string text)
{
    ChatMessage message(std::move(role), { textContentPart(std::move(text)) });
    message.id = std::move(id);
    return message;
}

} // namespace

GeneratedChat generateChatJournal(const std::filesystem::path& folder, const std::string& sessionID,
    const std::filesystem::path& cwd, const JSON& binding, std::uint64_t targetBytes)
{
    GeneratedChat made { folder / (sessionID + ".jsonl"), 0 };
    auto writer = SessionJournal::create(made.path, sessionID, cwd, binding);
    Random random(7);
    JournaledCommands journaled;
    SessionStateFields fields;
    fields.steeringMode = "one-at-a-time";
    fields.followUpMode = "one-at-a-time";
    std::vector<std::string> recent;
    auto turn = [&](std::uint64_t n) {
        const std::string id = std::to_string(n);
        appendMessage(*writer, textMessage("u" + id, "user", codeProse(random, 200 + random.below(800))));
        ChatMessage ledger = textMessage("l" + id, "assistant", "");
        ledger.content.clear();
        ledger.kind = "requestLedger";
        ledger.replayEligible = false;
        ledger.detail = "Request completed";
        ledger.responseTimeline = ResponseTimeline();
        ledger.responseTimeline->finish("completed");
        appendMessage(*writer, ledger);
        appendMessage(*writer, textMessage("a" + id, "assistant", codeProse(random, 500 + random.below(4000))));
        ChatMessage tool = textMessage("t" + id, "toolResult", codeProse(random, 1000 + random.below(12000)));
        tool.toolCallId = "call-" + id;
        tool.toolName = "read";
        appendMessage(*writer, tool);
        fields.commands.push_back(JSON::makeObject({ { "commandId", "c" + id }, { "turnId", "turn-" + id },
            { "status", "completed" }, { "state", "idle" } }));
        SessionStateRecord::write(writer.get(), fields, journaled, false);
        recent = { "u" + id, "a" + id, "t" + id };
    };
    std::uint64_t n = 0;
    while (writer->bytes() + 200'000 < targetBytes)
        turn(n++);
    // The context starts at the last turn, then a short tail follows.
    JSON::Array ids(recent.begin(), recent.end());
    writer->append(JSON::makeObject({ { "type", "custom" }, { "customType", "quix-app.native.context.v1" },
                       { "data", JSON::makeObject({ { "ids", JSON(std::move(ids)) } }) } }),
        "context-" + std::to_string(n), SessionJournal::Sync::No);
    for (int tail = 0; tail < 10; ++tail)
        turn(n++);
    writer->synchronize();
    made.size = writer->bytes();

    const auto appliers = std::make_shared<const JournalReplayAppliers>(JournalReplayAppliers::standard());
    JournalReplay replay = JournalReplay::replayAndFinish(*writer, sessionID, binding, false, JournalReplay::Resume::No, appliers);
    if (!replay.captured) {
        std::fprintf(stderr, "the generated journal gave no checkpoint\n");
        std::exit(1);
    }
    JournalCheckpoint::write(*replay.captured, made.path);
    return made;
}

} // namespace quix::bench
