#include "Session/AgentSession.h"

#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Values/ParameterChecks.h"
#include "Values/RandomUUID.h"

#include <cassert>

namespace quix {

// Opening a chat.
//
// There are three kinds of opening: a session without journal that starts
// from a given history (a side conversation), a chat with a new journal (with
// a child origin for a delegated child), and a chat with an existing journal.
// Opening with a journal takes the writer (resuming from the checkpoint
// sidecar when one validates), replays the journal into the session, checks
// that its format marker and child origin agree, and takes over spend that the
// journal does not account for; restoring (AgentSession+Restore.cpp) then
// closes honestly what an ended runtime left unfinished. All of it runs before
// the session is handed out, on the session's strand, so nobody can reach a
// half-opened session. Records appended before a later step fails stay in the
// journal; the failed session is dropped with its writer.

asio::awaitable<std::shared_ptr<AgentSession>> AgentSession::open(asio::any_io_executor executor, OpenParameters parameters)
{
    auto session = std::make_shared<AgentSession>(Passkey {}, std::move(executor), parameters);
    if (parameters.history) {
        // A session without journal never touches the disk, even when a
        // journal path is given as well.
        session->openWithHistory(std::move(*parameters.history));
        session->parentInfo_ = std::move(parameters.parentInfo);
        co_return session;
    }
    co_await session->onStrand([](AgentSession* session, OpenParameters* parameters) -> asio::awaitable<void> {
        session->openJournal(*parameters);
        co_return;
    }(session.get(), &parameters));
    co_return session;
}

void AgentSession::openWithHistory(std::vector<ChatMessage> history)
{
    context_.assign(history);
    boundary_ = history;
    visible_ = history;
    history_ = std::move(history);
    toolHistory_ = ToolHistoryIndex(history_);
    ephemeral_ = true;
    for (auto message = history_.rbegin(); message != history_.rend(); ++message) {
        if (message->role == "user") {
            taskRootID_ = message->taskRootID;
            break;
        }
    }
    for (const ChatMessage& message : history_) {
        if (message.role != "assistant")
            continue;
        assistantMessageCount_ += 1;
        latestAssistantMessageID_ = message.id;
    }
}

std::string AgentSession::appendOpeningRecord(JSON record, std::optional<std::string> id)
{
    const std::string recordID = id ? *id : randomUUIDText();
    return journal_->append(std::move(record), recordID, SessionJournal::Sync::Yes);
}

void AgentSession::openJournal(OpenParameters& parameters)
{
    // Where the journal lies. A journal reached through a link counts by its
    // resolved place, and a sibling folder that only shares the name's
    // beginning is outside.
    const bool created = !parameters.journalPath;
    const std::filesystem::path folder = resolvedFileURL(directory_.string());
    const std::filesystem::path file = created ? resolvedFileURL((directory_ / (id_ + ".jsonl")).string())
                                               : resolvedFileURL(*parameters.journalPath);
    if (!isPathInside(file, folder))
        throw AgentError("session_scope", "Writable sessions must be in the app-managed directory");

    assert(parameters.journalAppliers);
    loads_.shared.appliers = parameters.journalAppliers;
    // A child whose family records no replay could apply would be refused
    // at its next opening; it is refused before any file is made.
    if (created && parameters.childOrigin && !parameters.journalAppliers->appliesFamilyRecords())
        throw JournalReplayAppliers::familyRefusal();

    const std::optional<JournalCheckpoint> sidecar = created ? std::nullopt : JournalCheckpoint::read(file);
    const JSON binding = profile_.binding();
    SessionJournal::Hooks hooks { std::move(parameters.beforeAppend), std::move(parameters.beforeSynchronize),
        std::move(parameters.journalWrite), std::move(parameters.journalSynchronize) };
    if (created) {
        const auto marker = parameters.childOrigin ? SessionJournal::Marker::V2 : SessionJournal::Marker::V1;
        journal_ = SessionJournal::create(file, id_, cwd_, binding, marker, std::move(hooks));
    } else {
        journal_ = SessionJournal::open(file, id_, binding, sidecar, std::move(hooks));
    }

    if (created && parameters.childOrigin) {
        const JSON& link = JSON::member(*parameters.childOrigin, "link");
        if (!SubagentJournalState::isValidLink(link)
            || JSON::stringValue(JSON::member(link, "childSessionID")) != id_)
            throw AgentError("subagent_identity", "Invalid child origin");
        appendOpeningRecord(JSON::makeObject({
            { "type", JSON("custom") },
            { "customType", JSON("quix-app.subagent-origin.v1") },
            { "data", *parameters.childOrigin },
        }));
    }

    // A caller's replay counts only when it read exactly the bytes the writer
    // now knows, from the first record on.
    std::shared_ptr<JournalReplayConsumer> consumer;
    if (!created && parameters.replay && !parameters.replay->r.resumed
        && parameters.replay->r.coveredBytes == journal_->bytes())
        consumer = std::make_shared<JournalReplayConsumer>(*parameters.replay);
    else
        consumer = std::make_shared<JournalReplayConsumer>(
            JournalReplay::replay(*journal_, id_, binding, created, JournalReplay::Resume::Yes, parameters.journalAppliers));
    JournalReplay replay = static_cast<const JournalReplayConsumer&>(*consumer).finish();
    display_.durable = consumer;

    history_ = std::move(replay.history);
    visible_ = std::move(replay.visible);
    context_.assign(std::move(replay.context));
    display_.versions = MessageVersionStore { std::move(replay.versionTimelines), std::move(replay.versions) };
    budget_.spend = replay.spend;
    budget_.spendTracked = replay.spendTracked;
    budget_.accounting = AttemptAccounting { std::move(replay.accounting) };
    delegation_.subagents = SubagentJournalState { std::move(replay.subagents) };

    budget_.familyBudgetEnabled = delegation_.subagents.hasPlans() || budget_.accounting.hasFamilyBudgetEntries();

    const std::string& markerKind = journal_->markerKind();
    if (markerKind != "quix-app.native.v3" && markerKind != "quix-app.native.v4") {
        const bool managedChild = markerKind == "quix-app.native.v2";
        if (managedChild != delegation_.subagents.hasOrigin())
            throw AgentError("session_damaged", "Managed child marker and origin must agree");
    }

    assistantMessageCount_ = replay.assistantMessageCount;
    latestAssistantMessageID_ = replay.latestAssistantMessageID;
    pendingRequestLinks_ = std::move(replay.pendingRequestLinks);
    recentTaskPresentations_ = std::move(replay.recentTaskPresentations);
    compaction_.compactionState = std::move(replay.compactionState);
    compaction_.contextRecovery = std::move(replay.contextRecovery);
    compaction_.failedCompactionFingerprint = std::move(replay.failedCompactionFingerprint);
    compaction_.suppressedCompactionTask = std::move(replay.suppressedCompactionTask);
    parentInfo_ = std::move(replay.parentInfo);
    requestContext_.reasoningWithheld = std::move(replay.reasoningWithheld);

    if (!budget_.spendTracked && parameters.spendSeed) {
        JSON data = JSON::makeObject({
            { "usd", JSON(parameters.spendSeed->usd) },
            { "reported", JSON(static_cast<double>(parameters.spendSeed->reported)) },
            { "unreported", JSON(static_cast<double>(parameters.spendSeed->unreported)) },
            { "source", JSON("app-request-log") },
        });
        appendOpeningRecord(JSON::makeObject({
            { "type", JSON("custom") },
            { "customType", JSON(std::string(AttemptAccounting::costType)) },
            { "data", data },
        }));
        budget_.accounting.applyUnkeyedCost(data, budget_.spend);
        budget_.spendTracked = true;
    }

    // FIXME: the side and fork chats whose budget belongs to this chat are
    // recovered by the cost accounting (their listing and their budget
    // records), which this build does not have; no such chat can be made by
    // this build either.

    presentationOrdinal_ = replay.presentationOrdinal;
    display_.rowIndex.rowSpans = std::move(replay.rowSpans);
    display_.olderRows = replay.olderRows;
    if (replay.resumed) {
        const std::optional<JournalCheckpoint>& from = journal_->resumedFrom();
        display_.checkpointLineage = from ? from->lineage : std::nullopt;
        display_.partialHistory = true;
    }
    display_.rowIndex.liveStateSource = replay.stateSource;

    restoreFromState(replay.stateRecord, replay.captured, sidecar.has_value(), replay.resumed);
}

} // namespace quix
