#include "Journal/SessionStateRecord.h"

#include "Journal/SessionJournal.h"
#include "Conversation/CommandReceipts.h"
#include "Values/AgentError.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <utility>

namespace quix {

namespace {

JSON optionalText(const std::optional<std::string>& text)
{
    return text ? JSON(*text) : JSON(nullptr);
}

JSON optionalNumber(const std::optional<double>& number)
{
    return number ? JSON(*number) : JSON(nullptr);
}

JSON textArray(const std::vector<std::string>& texts)
{
    JSON::Array elements;
    elements.reserve(texts.size());
    for (const auto& text : texts)
        elements.emplace_back(text);
    return JSON(std::move(elements));
}

// The newest receipts, oldest first.
JSON::Array newestReceipts(const JSON::Array& commands)
{
    const std::size_t keep = std::min(commands.size(), SessionStateRecord::fullListReceipts);
    return JSON::Array(commands.end() - static_cast<std::ptrdiff_t>(keep), commands.end());
}

} // namespace

void JournaledCommands::branchStateWritten(JSON::Array fullCommands)
{
    journaledCommands = std::move(fullCommands);
    wholeCommandsDue = false;
    journaledCommandsUncertain = false;
    commandChangeRecords = 0;
}

void JournaledCommands::appendFailed()
{
    wholeCommandsDue = true;
    journaledCommandsUncertain = true;
}

namespace SessionStateRecord {

// Written by hand rather than by a field table: whether a member is written
// depends on other fields (an error code, a revision, a pause), and the reader
// of this object is the journal replay.
JSON stateData(const SessionStateFields& fields)
{
    JSON::Object data;
    data.set("active", JSON(fields.active.value_or(fields.hasRunTask)));
    data.set("queue", JSON(fields.queue));
    data.set("steering", JSON(fields.steering));
    data.set("commands", JSON(newestReceipts(fields.commands)));
    data.set("queuePaused", JSON(fields.queuePaused));
    data.set("steeringMode", JSON(fields.steeringMode));
    data.set("followUpMode", JSON(fields.followUpMode));
    data.set("runStatus", JSON(fields.runStatus));
    data.set("errorMessage", optionalText(fields.errorMessage));
    data.set("errorCode", optionalText(fields.errorCode));
    data.set("timing",
        JSON::makeObject({
            { "modelMs", optionalNumber(fields.cumulativeModelMs) },
            { "toolMs", optionalNumber(fields.cumulativeToolMs) },
        }));

    if (fields.delivering) {
        data.set("delivering",
            JSON::makeObject({
                { "lane", fields.delivering->lane },
                { "submission", fields.delivering->submission },
            }));
    }
    if (fields.queueEdit)
        data.set("queueEdit", *fields.queueEdit);
    if (fields.queueEditOutcomes)
        data.set("queueEditOutcomes", *fields.queueEditOutcomes);
    if (fields.queueEditRevision > 0) {
        data.set("queueEditSequence", JSON(static_cast<long long>(fields.queueEditSequence)));
        data.set("queueEditRevision", JSON(static_cast<long long>(fields.queueEditRevision)));
    }
    if (fields.queueEditForgottenRevision > 0)
        data.set("queueEditForgottenRevision", JSON(static_cast<long long>(fields.queueEditForgottenRevision)));
    if (fields.errorCode == "skill_updated" && fields.skillUpdatedTurnID)
        data.set("skillUpdatedTurnId", JSON(*fields.skillUpdatedTurnID));
    if (fields.errorCode == "reasoning_rejected" && fields.reasoningRejection)
        data.set("reasoningRejection", *fields.reasoningRejection);
    if (fields.reasoningRetry)
        data.set("reasoningRetry", *fields.reasoningRetry);
    if (fields.costPaused || fields.costResumePending)
        data.set("costPaused", JSON(true));
    if (fields.costPendingCompaction) {
        data.set("costPendingCompaction", JSON(true));
        if (fields.costPendingCompactionFocus)
            data.set("costPendingCompactionFocus", JSON(*fields.costPendingCompactionFocus));
    }
    if (!fields.costPendingCalls.empty())
        data.set("costPendingCalls", textArray(fields.costPendingCalls));
    if (!fields.costPausedMembers.empty())
        data.set("costPausedMembers", textArray(fields.costPausedMembers));
    if (!fields.costPendingSidePauses.empty())
        data.set("costPendingSidePauses", textArray(fields.costPendingSidePauses));
    if (fields.costPendingMembership) {
        data.set("costPendingMembership",
            JSON::makeObject({
                { "id", fields.costPendingMembership->id },
                { "paused", fields.costPendingMembership->paused },
            }));
    }

    // The task presentation is bounded by its own record rules and does not
    // count against the queue's limit.
    if (JSON::objectEncodedSize(data, {}) > dataLimit)
        throw AgentError("queue_limit", "Queued content exceeds 8 MiB");
    if (fields.taskPresentation)
        data.set("taskPresentation", fields.taskPresentation->jsonValue());
    return JSON(std::move(data));
}

JSON write(SessionJournal* journal, const SessionStateFields& fields, JournaledCommands& journaled, bool sync)
{
    JSON data = stateData(fields);
    if (!journal)
        return data;

    JSON::Array fullCommands = JSON::arrayElements(JSON::member(data, "commands"));
    std::optional<JSON::Array> delta;
    if (!journaled.wholeCommandsDue && journaled.commandChangeRecords < deltasPerFullList)
        delta = CommandReceipts::delta(journaled.journaledCommands, fullCommands);

    JSON payload = JSON::makeObject({
        { "type", "custom" },
        { "customType", std::string(customType) },
        { "data", std::move(data) },
    });
    JSON::Object& recordData = *payload.objectIfAny()->find("data")->objectIfAny();
    if (delta) {
        recordData.set("commands", JSON(std::move(*delta)));
        recordData.set("commandsDelta", JSON(true));
    }

    try {
        const bool durable = sync || !fields.hasRunTask;
        journal->append(payload, randomUUIDText(), durable ? SessionJournal::Sync::Deferred : SessionJournal::Sync::No);
    } catch (...) {
        journaled.appendFailed();
        throw;
    }

    if (delta) {
        ++journaled.commandChangeRecords;
        journaled.journaledCommands = fullCommands;
        recordData.erase("commandsDelta");
        recordData.set("commands", JSON(std::move(fullCommands)));
    } else {
        journaled.journaledCommands = std::move(fullCommands);
        journaled.wholeCommandsDue = false;
        journaled.journaledCommandsUncertain = false;
        journaled.commandChangeRecords = 0;
    }
    return JSON(std::move(recordData));
}

JSON checkpointHelper(const CheckpointHelperFields& fields)
{
    JSON::Object helper;
    helper.set("accounting", fields.accounting);
    helper.set("subagents", fields.subagents);
    helper.set("spend",
        JSON::makeObject({
            { "usd", fields.spend.usd },
            { "reported", fields.spend.reported },
            { "unreported", fields.spend.unreported },
        }));
    helper.set("spendTracked", JSON(fields.spendTracked));
    helper.set("failedCompactionFingerprint", optionalText(fields.failedCompactionFingerprint));
    helper.set("contextRecovery", fields.contextRecovery);
    helper.set("compactionState", fields.compactionState);
    helper.set("parentInfo", fields.parentInfo);
    helper.set("presentationOrdinal", JSON(static_cast<long long>(fields.presentationOrdinal)));
    if (fields.suppressedCompactionTask)
        helper.set("suppressedCompactionTask", JSON(*fields.suppressedCompactionTask));
    if (!fields.reasoningWithheld.empty()) {
        JSON::Object withheld;
        for (const auto& [route, replies] : fields.reasoningWithheld) {
            JSON::Array ids(replies.begin(), replies.end());
            withheld.set(route, JSON(std::move(ids)));
        }
        helper.set("reasoningWithheld", JSON(std::move(withheld)));
    }
    if (fields.hasFamilyState || fields.hasSubagentOrigin || fields.hasSubagentPlans) {
        helper.set("subagentEffortVersion", JSON(1));
        helper.set("subagentCodexVersion", JSON(4));
    }
    return JSON(std::move(helper));
}

std::optional<JSON> presentationUpdate(
    const std::string& messageID, const std::optional<std::string>& kind, JSON journalMessage)
{
    // Only the presentation rows of a task are revised after they were journaled.
    if (kind != "execution" && kind != "requestLedger")
        return std::nullopt;
    return JSON::makeObject({
        { "type", "custom" },
        { "customType", std::string(presentationUpdateType) },
        { "data", JSON::makeObject({ { "id", messageID } }) },
        { "message", std::move(journalMessage) },
    });
}

bool writePresentationUpdate(SessionJournal& journal, const std::string& messageID,
    const std::optional<std::string>& kind, JSON journalMessage, bool hasRunTask)
{
    std::optional<JSON> payload = presentationUpdate(messageID, kind, std::move(journalMessage));
    if (!payload)
        return false;
    journal.append(*payload, randomUUIDText(), hasRunTask ? SessionJournal::Sync::No : SessionJournal::Sync::Deferred);
    return true;
}

} // namespace SessionStateRecord

} // namespace quix
