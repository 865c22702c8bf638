#include "Context/CompactionRun.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"
#include "Context/CompactionSummary.h"
#include "Provider/ProviderFailureRules.h"
#include "ProviderClient/ModelClient.h"
#include "ProviderClient/ProviderClient.h"
#include "RunLoop/ReasoningRefusal.h"
#include "RunLoop/RequestPreparation.h"
#include "Session/AgentSession.h"

#include <algorithm>
#include <array>

namespace quix {

namespace {

constexpr std::array<std::string_view, 26> recoverableCodes {
    "compact_unavailable", "compact_budget", "compaction_too_large", "compact_no_progress", "compact_previous_failure",
    "compact_stale", "unsupported_image", "compaction_incompatible", "request_limit", "compaction_refused",
    "compaction_unexpected_tool_call", "compaction_unexpected_output", "compaction_incomplete",
    "compaction_output_exhausted", "compaction_empty_summary", "provider_http", "provider_transport", "provider_failed",
    "provider_incomplete", "provider_incomplete_unexplained", "provider_refused", "invalid_stream", "incomplete_stream",
    "response_limit", "invalid_tool_calls", "tool_argument_limit",
};

AgentError stale(std::string message)
{
    return AgentError("compact_stale", std::move(message));
}

constexpr std::string_view contextChanged
    = "Context changed while summarizing. The previous context is retained; compact again when ready.";

JSON idArray(const std::vector<ChatMessage>& messages)
{
    JSON::Array ids;
    ids.reserve(messages.size());
    for (const ChatMessage& message : messages)
        ids.emplace_back(message.id);
    return JSON(std::move(ids));
}

JSON stringArray(const std::vector<std::string>& values)
{
    JSON::Array elements(values.begin(), values.end());
    return JSON(std::move(elements));
}

JSON optionalString(const std::optional<std::string>& value)
{
    return value ? JSON(*value) : JSON();
}

// What a compaction started from; a change of any of these while it waited
// makes its checkpoint stale.
struct StartValues {
    std::uint64_t mutation { 0 };
    Profile profile;
    std::optional<std::string> taskRoot;
    std::string apiKey;
    std::optional<std::string> appliedRevision;
    std::vector<ChatMessage> source;
    std::string instructions;
};

std::optional<std::string> appliedRevision(const AgentSession& session)
{
    const std::optional<ResourceSnapshot>& snapshot = session.appliedSnapshot();
    return snapshot ? std::optional<std::string>(snapshot->revision) : std::nullopt;
}

void ensureCurrent(const AgentSession& session, const StartValues& start)
{
    if (session.closed() || session.contextMutation() != start.mutation
        || !JSON::equals(effectiveProfile(session).raw, start.profile.raw))
        throw stale(std::string(contextChanged));
}

void ensureConfiguration(const AgentSession& session, const StartValues& start, std::string_view message)
{
    if (session.taskRootID() != start.taskRoot || session.apiKey() != start.apiKey
        || appliedRevision(session) != start.appliedRevision)
        throw stale(std::string(message));
}

JSON compactionInputs(const AgentSession& session, const std::string& trigger, bool recovery)
{
    return JSON::makeObject({
        { "recovery", JSON(recovery || trigger == "context-rejection") },
        { "revision", JSON(static_cast<double>(session.contextMutation())) },
        { "task", optionalString(session.taskRootID()) },
        { "profile", effectiveProfile(session).raw },
        { "resources", optionalString(appliedRevision(session)) },
    });
}

// A task is unfinished while a turn of it is live.
bool taskUnfinished(const AgentSession& session)
{
    return session.activeSubmission().has_value();
}

std::int64_t attemptLimit(const AgentSession& session)
{
    const QuixProviderRules::RetrySettings& retries = session.retrySettings();
    const std::int64_t tries = !retries.enabled || retries.maxRetries < 0 ? 1 : retries.maxRetries + 1;
    return std::min(tries, std::max<std::int64_t>(1, session.compactionPolicy().maximumAttempts));
}

AgentError windowError(const CompactionCount& count, const Profile& profile)
{
    return AgentError("compaction_too_large",
        "The intact history (about " + std::to_string(count.requestTokens) + " tokens), checkpoint instruction and "
            + std::to_string(profile.maxOutput) + "-token summary allowance do not fit this model's "
            + std::to_string(profile.contextWindow)
            + "-token window. Nothing was sent, and the context is unchanged. Use a larger context window or start a "
              "new chat.");
}

// One compaction's state on the way: what the failure path needs to know.
struct RunState {
    bool dispatched { false };
    std::optional<std::string> fingerprint;
};

class SummaryRequest {
public:
    SummaryRequest(std::shared_ptr<AgentSession> session, std::shared_ptr<Clock> clock, const StartValues& start,
        RunState& run, bool automatic)
        : session_(std::move(session))
        , clock_(std::move(clock))
        , start_(start)
        , run_(run)
        , automatic_(automatic)
    {
    }

    // The summary text, trimmed. Never changes the chat's context.
    asio::awaitable<std::string> request(std::vector<ChatMessage> messages, Profile profile, bool recovery)
    {
        const CompactionPolicy policy = session_->compactionPolicy();
        CompactionCount count = CompactionCount::of(messages, start_.instructions, profile);
        if (!count.fitsInputBudget()) {
            const std::int64_t available = (count.contextWindow - safetyMargin(count.contextWindow)) - count.requestTokens;
            const std::int64_t floor = std::min(policy.minimumSummaryTokens, profile.maxOutput);
            if (available >= floor) {
                profile = CompactionMath::summaryProfile(profile, std::min(available, profile.maxOutput));
                count = CompactionCount::of(messages, start_.instructions, profile);
                setState("outputAllowance", JSON(profile.maxOutput));
                setState("allowedOutputTokens", JSON(profile.maxOutput));
                if (!count.fitsInputBudget() && !recovery)
                    throw windowError(count, profile);
            } else if (recovery) {
                profile = CompactionMath::summaryProfile(profile, floor);
                count = CompactionCount::of(messages, start_.instructions, profile);
                setState("outputAllowance", JSON(profile.maxOutput));
                setState("allowedOutputTokens", JSON(profile.maxOutput));
                setState("overWindow", JSON(true));
            } else {
                throw windowError(count, profile);
            }
        }
        setState("summaryInput", count.json());
        const std::optional<std::int64_t> wire = profile.requestOutputLimit();
        setState("wireCap", wire ? JSON(*wire) : JSON());

        const std::int64_t limit = attemptLimit(*session_);
        std::exception_ptr failure;
        try {
            co_return co_await checkedSummary(std::move(messages), std::move(profile), limit, recovery);
        } catch (const AgentError& error) {
            if (!QuixProviderRules::isContextOverflowFailure(error))
                throw;
            AgentError converted("compaction_too_large",
                "The gateway rejected the intact summary request as longer than the model's window. The context is "
                "unchanged; no alternate summary was sent.");
            converted.attemptID = error.attemptID;
            failure = std::make_exception_ptr(converted);
        }
        std::rethrow_exception(failure);
    }

private:
    // The reply's checkpoint, asking once more when a cleanly completed
    // reply held none.
    asio::awaitable<std::string> checkedSummary(std::vector<ChatMessage> messages, Profile profile, std::int64_t limit,
        bool recovery)
    {
        ModelReply reply = co_await attempts(messages, profile, limit);
        std::optional<AgentError> refused;
        try {
            co_return CompactionSummary::checkpointText(reply, profile.maxOutput);
        } catch (const AgentError& error) {
            if (!CompactionSummary::mayAskAgain(reply, error))
                throw;
            refused = error;
        }
        std::vector<ChatMessage> followUp = messages;
        followUp.emplace_back("user", std::vector<JSON> { textContentPart(std::string(CompactionSummary::correctiveText)) });
        if (!CompactionCount::of(followUp, start_.instructions, profile).fitsInputBudget() && !recovery)
            throw *refused;
        session_->updateCompactionPresentation("Summary reply was not a checkpoint ("
                + std::string(refused->code == "compaction_empty_summary" ? "no text" : "a tool call") + "); asking once more",
            std::nullopt, true);
        setState("askedAgain", JSON(true));
        ModelReply second = co_await attempts(followUp, profile, limit);
        co_return CompactionSummary::checkpointText(second, profile.maxOutput);
    }

    void setState(std::string key, JSON value)
    {
        JSON& state = session_->compaction().compactionState;
        if (!JSON::isObject(state))
            state = JSON(JSON::Object {});
        JSON::setMember(state, std::move(key), std::move(value));
    }

    // Sends the request up to `limit` times, waiting between transient
    // failures as a turn's request does; every attempt is re-checked against
    // the chat it started from.
    asio::awaitable<ModelReply> attempts(std::vector<ChatMessage> messages, Profile profile, std::int64_t limit)
    {
        const QuixProviderRules::RetrySettings settings = session_->retrySettings();
        SessionCompaction& compaction = session_->compaction();
        setState("phase", JSON("summarizing"));
        setState("outputAllowance", JSON(profile.maxOutput));
        setState("allowedOutputTokens", JSON(profile.maxOutput));
        session_->publishEvent("compaction_progress", JSON(JSON::Object {}));
        // One request for every attempt: a retry sends the same one again.
        const auto summaryRequest
            = std::make_shared<const PreparedRequest>(PreparedRequest { messages, start_.instructions, {}, nullptr });
        for (std::int64_t attempt = 1;; ++attempt) {
            ensureCurrent(*session_, start_);
            const std::shared_ptr<ModelClient> client = session_->modelClient();
            if (!client)
                throw AgentError("model_unavailable", "This chat has no model connection");
            run_.dispatched = true;
            compaction.compactionDispatched = true;
            compaction.compactionPhysicalAttempts += 1;
            setState("httpAttempts", JSON(compaction.compactionPhysicalAttempts));
            session_->updateCompactionPresentation(
                "Summary request \xC2\xB7 attempt " + std::to_string(compaction.compactionPhysicalAttempts), std::nullopt, true);
            if (automatic_)
                compaction.automaticSummarySpent = true;
            session_->setModelActive(true);
            Profile sent = profile;
            std::string apiKey = start_.apiKey;
            std::shared_ptr<const PreparedRequest> request = summaryRequest;
            std::string sessionID = session_->id();
            std::string turnID = session_->currentTurnID();
            std::string purpose = "compaction";
            // The summary streams many small deltas: the application hears
            // of them at most four times a second.
            ModelClient::DeltaReceiver progress = [session = session_, clock = clock_, last = lastProgress_](
                                                      StreamDelta) -> asio::awaitable<void> {
                co_await session->perform([&](AgentSession& s) {
                    const Clock::TimePoint now = clock->now();
                    if (*last && now - **last < std::chrono::milliseconds(250))
                        return;
                    *last = now;
                    s.publishEvent("compaction_progress", JSON(JSON::Object {}));
                });
            };
            std::optional<AgentError> failure;
            // The summary's attempts are the compaction's: their ids are
            // kept in the order they were first seen.
            ModelClient::ObservationReceiver observe = [session = session_](RequestObservation observation)
                -> asio::awaitable<void> {
                co_await session->perform([&](AgentSession& s) {
                    s.noteRequestObservation(observation);
                    if (observation.purpose != "compaction" || observation.attemptID.empty())
                        return;
                    std::vector<std::string>& ids = s.compaction().compactionAttemptIDs;
                    if (std::find(ids.begin(), ids.end(), observation.attemptID) == ids.end())
                        ids.push_back(observation.attemptID);
                });
            };
            try {
                // A chat in a family budget has its summary admitted and
                // settled on its budget owner like any other request.
                std::shared_ptr<const RequestLifecycle> lifecycle = session_->makeRequestLifecycle(turnID, purpose);
                std::string cacheKey = sessionID;
                ModelReply reply = co_await client->complete(std::move(sent), std::move(apiKey), std::move(request),
                    std::move(sessionID), std::move(cacheKey), std::move(turnID), std::move(purpose), std::move(lifecycle),
                    std::move(observe), std::move(progress));
                session_->setModelActive(false);
                for (const std::string& id : reply.message.requestAttemptIDs.value_or(std::vector<std::string> {})) {
                    if (std::find(compaction.compactionAttemptIDs.begin(), compaction.compactionAttemptIDs.end(), id)
                        == compaction.compactionAttemptIDs.end())
                        compaction.compactionAttemptIDs.push_back(id);
                }
                session_->updateCompactionPresentation("Summary HTTP response completed", std::nullopt, true);
                const JSON outcome = CompactionSummary::attemptOutcome(reply, profile.maxOutput);
                setState("lastAttempt", outcome);
                JSON outcomes = JSON::member(session_->compactionState(), "attemptOutcomes");
                if (!outcomes.arrayIfAny())
                    outcomes = JSON(JSON::Array {});
                outcomes.arrayIfAny()->push_back(outcome);
                setState("attemptOutcomes", std::move(outcomes));
                ensureCurrent(*session_, start_);
                co_return reply;
            } catch (const AgentError& error) {
                failure = error;
            }
            session_->setModelActive(false);
            session_->updateCompactionPresentation("Summary request failed: " + failure->message, std::nullopt, true);
            if (failure->attemptID
                && std::find(compaction.compactionAttemptIDs.begin(), compaction.compactionAttemptIDs.end(), *failure->attemptID)
                    == compaction.compactionAttemptIDs.end())
                compaction.compactionAttemptIDs.push_back(*failure->attemptID);
            if (attempt >= limit || !QuixProviderRules::isRetryableFailure(*failure) || co_await isCancelled())
                throw *failure;
            setState("phase", JSON("retrying"));
            session_->publishEvent("compaction_progress", JSON(JSON::Object {}));
            co_await clock_->sleepFor(settings.delayBeforeRetry(attempt));
            setState("phase", JSON("summarizing"));
        }
    }

    std::shared_ptr<AgentSession> session_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<std::optional<Clock::TimePoint>> lastProgress_ { std::make_shared<std::optional<Clock::TimePoint>>() };
    const StartValues& start_;
    RunState& run_;
    bool automatic_;
};

} // namespace

SessionCompactor::SessionCompactor(std::shared_ptr<Clock> clock, std::shared_ptr<RequestPreparation> preparation)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>())
    , preparation_(std::move(preparation))
{
}

bool SessionCompactor::canCompact(const AgentSession& session) const
{
    try {
        const CompactionPlan::Basis basis = CompactionPlan::basis(session.context(), session.taskRootID(), true);
        if (basis.previous && basis.keptAlready >= basis.groupCount())
            return false;
        return !CompactionPlan::make(basis, basis.startingCut()).replacedMessages().empty();
    } catch (const AgentError&) {
        return false;
    }
}

bool SessionCompactor::isAtTaskStart(const std::vector<ChatMessage>& context, const std::optional<std::string>& taskRootID)
{
    if (!taskRootID)
        return false;
    for (auto it = context.rbegin(); it != context.rend(); ++it) {
        if (!it->replayEligible)
            continue;
        if (it->role == "assistant")
            return false;
        if (it->id == *taskRootID)
            return true;
        if (it->taskRootID != *taskRootID)
            return false;
    }
    return false;
}

bool SessionCompactor::isRecoverableFailure(const AgentError& error)
{
    return std::find(recoverableCodes.begin(), recoverableCodes.end(), error.code) != recoverableCodes.end();
}

std::int64_t SessionCompactor::threshold(const std::vector<ChatMessage>& messages, std::string_view instructions,
    const Profile& profile, const CompactionPolicy& policy, const std::optional<std::string>& taskRootID, bool atTaskStart)
{
    const CompactionPlan::Basis basis = CompactionPlan::basis(messages, taskRootID, true);
    const CompactionPlan plan = CompactionPlan::make(basis, basis.earliestCut);
    const std::vector<ChatMessage> eligible = replayEligibleMessages(messages);
    const ProviderInput input = providerInput(eligible, instructions, profile);
    const std::int64_t aim = CompactionMath::aimTokens(CompactionMath::summaryOutputCap(profile));
    const std::int64_t budget = CompactionPlan::instructionBudget(plan, eligible, input, std::nullopt, aim, profile, policy);
    if (atTaskStart)
        return CompactionMath::share(budget, policy.taskStartShare);
    return budget - CompactionMath::growthReserve(policy, profile, budget);
}

asio::awaitable<bool> SessionCompactor::compactAtThreshold(std::shared_ptr<AgentSession> session,
    std::vector<ChatMessage> messages, std::string instructions)
{
    if (!session->autoCompaction() || session->titleTask())
        co_return false;
    if (session->taskRootID() && session->taskRootID() == session->suppressedCompactionTask())
        co_return false;
    if (session->compaction().automaticSummarySpent)
        co_return false;
    // A request whose messages travel in its encoded input alone is the
    // chat's context as it stands.
    if (messages.empty())
        messages = session->context();
    const Profile profile = effectiveProfile(*session);
    const std::vector<ChatMessage> sent = replayEligibleMessages(messages);
    const CompactionCount count = CompactionCount::of(sent, instructions, profile);
    std::int64_t limit = 0;
    try {
        limit = threshold(messages, instructions, profile, session->compactionPolicy(), session->taskRootID(),
            isAtTaskStart(session->context(), session->taskRootID()));
    } catch (const AgentError& error) {
        if (isRecoverableFailure(error))
            co_return false;
        throw;
    }
    if (count.requestTokens < limit || !canCompact(*session))
        co_return false;
    co_return co_await compactAutomatically(session, "threshold", !count.fitsInputBudget());
}

asio::awaitable<bool> SessionCompactor::compact(std::shared_ptr<AgentSession> session, std::string reason)
{
    if (reason == "manual")
        co_return co_await run(std::move(session), std::move(reason), false);
    co_return co_await compactAutomatically(std::move(session), std::move(reason), false);
}

asio::awaitable<bool> SessionCompactor::compactAutomatically(std::shared_ptr<AgentSession> session, std::string trigger,
    bool recovery)
{
    if (session->taskRootID() && session->taskRootID() == session->suppressedCompactionTask())
        co_return false;
    if (session->compaction().automaticSummarySpent)
        co_return false;
    const JSON inputs = compactionInputs(*session, trigger, recovery);
    if (session->compaction().unavailableCompaction && JSON::equals(*session->compaction().unavailableCompaction, inputs))
        co_return false;

    std::optional<AgentError> failure;
    try {
        co_return co_await run(session, trigger, recovery);
    } catch (const AgentError& error) {
        failure = error;
    }
    const bool tolerated = isRecoverableFailure(*failure) && !session->costPaused() && !(co_await isCancelled())
        && !isReasoningRefusal(*session, *failure);
    if (!tolerated)
        throw *failure;
    if (!session->compaction().compactionDispatched) {
        session->compaction().unavailableCompaction = inputs;
        co_return false;
    }
    // The task in hand compacts no more by itself.
    const std::optional<std::string> task = session->taskRootID();
    if (task && session->suppressedCompactionTask() != task) {
        if (SessionJournal* journal = session->journal()) {
            JSON data = JSON::makeObject({ { "taskRootId", JSON(*task) } });
            if (const std::optional<std::string>& fingerprint = session->failedCompactionFingerprint())
                JSON::setMember(data, "fingerprint", JSON(*fingerprint));
            journal->append(JSON::makeObject({
                                { "type", JSON("custom") },
                                { "customType", JSON("quix-app.compaction-failure.v1") },
                                { "data", std::move(data) },
                            }),
                ChatMessage("system", {}).id, SessionJournal::Sync::Yes);
        }
        session->compaction().suppressedCompactionTask = task;
    }
    co_return false;
}

asio::awaitable<bool> SessionCompactor::run(std::shared_ptr<AgentSession> session, std::string trigger, bool recovery)
{
    recovery = recovery || trigger == "context-rejection";
    const bool manual = trigger == "manual";
    SessionCompaction& compaction = session->compaction();
    std::optional<std::string> focus = compaction.compactionFocus;
    compaction.compactionFocus.reset();
    if (!manual)
        focus.reset();

    StartValues start { .mutation = session->contextMutation(), .profile = effectiveProfile(*session),
        .taskRoot = session->taskRootID(), .apiKey = session->apiKey(), .appliedRevision = appliedRevision(*session),
        .source = replayEligibleMessages(session->context()), .instructions = {} };
    if (preparation_)
        start.instructions = preparation_->prepare(*session).instructions;

    const SessionState priorState = session->state();
    const RunStatus priorStatus = session->runStatus();
    compaction.compactionAttemptIDs.clear();
    compaction.compactionPhysicalAttempts = 0;
    compaction.compactionDispatched = false;
    JSON state = JSON::makeObject({
        { "operationId", JSON(ChatMessage("system", {}).id) },
        { "phase", JSON("planning") },
        { "reason", JSON(trigger) },
        { "httpAttempts", JSON(0) },
        { "durable", JSON(session->journal() != nullptr) },
    });
    if (trigger == "context-rejection")
        JSON::setMember(state, "recovery", session->contextRecovery());
    const std::string operationID = *JSON::member(state, "operationId").stringIfAny();
    compaction.compactionState = std::move(state);
    session->beginCompactionPresentation(operationID);
    session->updateCompactionPresentation("Preparing \xC2\xB7 " + trigger, std::nullopt, true);
    session->setRunState(priorState, RunStatus::compacting);
    session->publishEvent("compaction_start", JSON(JSON::Object {}));

    RunState run;
    std::exception_ptr failure;
    try {
        PreparedCompaction prepared = prepareCompaction(CompactionRequestInputs {
            .context = session->context(),
            .profile = start.profile,
            .instructions = start.instructions,
            .sessionID = session->id(),
            .policy = session->compactionPolicy(),
            .taskRootID = start.taskRoot,
            .keepTask = !manual || taskUnfinished(*session),
            .trigger = trigger,
            .focus = focus,
            .recovery = recovery,
        });
        co_await checkCancellation();
        ensureCurrent(*session, start);
        if (!manual && session->failedCompactionFingerprint() == prepared.fingerprint)
            throw AgentError("compact_previous_failure",
                "Automatic compaction already failed for this unchanged context. Change its input/settings or explicitly "
                "retry compaction.");
        run.fingerprint = prepared.fingerprint;
        JSON::setMember(compaction.compactionState, "sourceFingerprint", JSON(prepared.fingerprint));
        JSON::setMember(compaction.compactionState, "outputAllowanceSource",
            JSON(prepared.profile.requestOutputLimit() ? "summary-generation-cap" : "local-reserve-only"));
        const std::string* effort = JSON::member(prepared.profile.raw, "thinkingLevel").stringIfAny();
        JSON::setMember(compaction.compactionState, "reasoningEffort", JSON(effort ? *effort : std::string("default")));

        SummaryRequest summaryRequest(session, clock_, start, run, !manual);
        std::vector<ChatMessage> summaryMessages = prepared.messages;
        Profile summaryProfile = prepared.profile;
        const std::string summary = co_await summaryRequest.request(std::move(summaryMessages), std::move(summaryProfile), recovery);

        // Validation: nothing below suspends until the checkpoint is adopted.
        co_await checkCancellation();
        ensureCurrent(*session, start);
        ensureConfiguration(*session, start, "Resources or task configuration changed while summarizing. Original context is retained.");

        const std::vector<ChatMessage> retained = prepared.plan.retainedMessages();
        JSON completed = JSON::isObject(session->compactionState()) ? session->compactionState() : JSON(JSON::Object {});
        JSON::setMember(completed, "version", JSON(2));
        JSON::setMember(completed, "phase", JSON("completed"));
        JSON::setMember(completed, "sourceContextRevision", JSON(prepared.fingerprint));
        JSON::setMember(completed, "taskRootId", optionalString(session->taskRootID()));
        if (prepared.continuationText)
            JSON::setMember(completed, "continuationText", JSON(*prepared.continuationText));
        JSON::setMember(completed, "sourceIDs", idArray(start.source));
        JSON::setMember(completed, "summarySourceIDs", stringArray(prepared.replacedIDs));
        JSON::setMember(completed, "dependencyIDs", idArray(start.source));
        JSON::setMember(completed, "protectedIDs", idArray(prepared.plan.protectedMessages));
        JSON::setMember(completed, "readFiles", JSON(JSON::Array {}));
        JSON::setMember(completed, "modifiedFiles", JSON(JSON::Array {}));
        JSON::setMember(completed, "keptIDs", idArray(retained));
        JSON::setMember(completed, "before", prepared.before.json());
        JSON::setMember(completed, "recovery", session->contextRecovery());
        JSON::setMember(completed, "summaryAttemptIds", stringArray(compaction.compactionAttemptIDs));

        const std::int64_t tokensBefore = CompactionCount::of(start.source, "", start.profile).requestTokens;
        JSON record = JSON::makeObject({
            { "type", JSON("compaction") },
            { "id", JSON(ChatMessage("system", {}).id) },
            { "nativeCompactionVersion", JSON(2) },
            { "summary", JSON(summary) },
            { "firstKeptEntryId", retained.empty() ? JSON() : JSON(retained.front().id) },
            { "tokensBefore", JSON(tokensBefore) },
            { "nativeKeptIDs", idArray(retained) },
            { "nativeRequestAttemptIds", stringArray(compaction.compactionAttemptIDs) },
            { "details", JSON::makeObject({ { "readFiles", JSON(JSON::Array {}) }, { "modifiedFiles", JSON(JSON::Array {}) } }) },
        });

        // The candidate as the next request would carry it.
        std::vector<ChatMessage> candidate;
        {
            JSON draft = record;
            JSON::setMember(draft, "nativeCompaction", completed);
            candidate.push_back(CompactionPlan::checkpointMessage(draft));
        }
        candidate.insert(candidate.end(), retained.begin(), retained.end());
        const JSON body = ProviderClient::requestBody(start.profile, candidate, start.instructions, {}, session->id(),
            std::nullopt, false, false);
        CompactionPlan::checkProviderReplay(body);
        if (static_cast<std::int64_t>(JSON::encodedData(body).size()) > session->compactionPolicy().maximumRequestBytes)
            throw AgentError("compact_budget",
                "The completed checkpoint and retained messages exceed the 32 MiB request limit. Original context is "
                "unchanged; no repair request was sent.");
        const CompactionCount after = CompactionCount::of(candidate, start.instructions, start.profile);
        if (!after.fitsInputBudget())
            throw AgentError("compact_budget",
                "The completed checkpoint and retained messages need about " + std::to_string(after.requestTokens)
                    + " tokens, exceeding the continuation input budget of " + std::to_string(after.inputBudget())
                    + ". Original context is unchanged; no repair request was sent.");
        const std::int64_t freed = prepared.before.requestTokens - after.requestTokens;
        bool progress = freed >= 1;
        if (progress && !manual) {
            progress = freed >= safetyMargin(after.contextWindow)
                && (prepared.recoveryOnly || !prepared.replacementTarget || *prepared.replacementTarget >= after.requestTokens);
        }
        if (!progress)
            throw AgentError("compact_no_progress",
                "The completed checkpoint did not free sufficient context (before "
                    + std::to_string(prepared.before.requestTokens) + ", after " + std::to_string(after.requestTokens)
                    + " estimated tokens). Original context is unchanged; no repair request was sent.");

        session->updateCompactionPresentation("Candidate summary validated", std::nullopt, true);
        JSON::setMember(completed, "after", after.json());
        JSON::setMember(record, "nativeCompaction", completed);
        ChatMessage checkpoint = CompactionPlan::checkpointMessage(record);
        checkpoint.requestAttemptIDs = compaction.compactionAttemptIDs;

        ensureCurrent(*session, start);
        ensureConfiguration(*session, start, "Task configuration changed during validation. Original context is retained.");
        session->adoptCompactionCheckpoint(std::move(record), std::move(checkpoint), retained, std::move(completed));
        session->updateCompactionPresentation("Checkpoint durably adopted", std::string("completed"), true);
        (void)session->writeNativeState(std::nullopt, true);
        session->publishEvent("context.compacted", JSON(JSON::Object {}));
    } catch (...) {
        failure = std::current_exception();
    }

    session->setModelActive(false);
    session->setRunState(session->state(), priorStatus == RunStatus::compacting ? RunStatus::running : priorStatus);
    if (failure) {
        // What a failed compaction leaves: its state says so, and a summary
        // that was paid for is not asked for again on the same context.
        std::string code = "cancelled";
        std::string message = "Compaction interrupted; original context retained.";
        std::optional<AgentError> agentError;
        try {
            std::rethrow_exception(failure);
        } catch (const AgentError& error) {
            code = error.code;
            message = error.message;
            agentError = error;
        } catch (...) {
        }
        const bool cancelled = !agentError || co_await isCancelled();
        JSON& failed = compaction.compactionState;
        if (!JSON::isObject(failed))
            failed = JSON(JSON::Object {});
        // A checkpoint already adopted stays adopted, and its state with it.
        const bool committed = JSON::member(failed, "phase") == JSON("completed");
        if (!committed) {
            JSON::setMember(failed, "phase", JSON(cancelled ? "cancelled" : "failed"));
            JSON::setMember(failed, "errorCode", JSON(code));
            JSON::setMember(failed, "error", JSON(message));
            try {
                session->updateCompactionPresentation(message, std::string(cancelled ? "cancelled" : "failed"), true);
            } catch (const std::exception&) {
                // The row only shows the failure; the failure itself stands.
            }
        }
        if (!committed && run.dispatched && run.fingerprint && !cancelled && !session->costPaused()
            && !isReasoningRefusal(*session, *agentError)) {
            compaction.failedCompactionFingerprint = run.fingerprint;
            if (SessionJournal* journal = session->journal()) {
                try {
                    journal->append(JSON::makeObject({
                                        { "type", JSON("custom") },
                                        { "customType", JSON("quix-app.compaction-failure.v1") },
                                        { "data", JSON::makeObject({ { "fingerprint", JSON(*run.fingerprint) } }) },
                                    }),
                        ChatMessage("system", {}).id, SessionJournal::Sync::Yes);
                } catch (const std::exception&) {
                    // The fingerprint stays in memory; the journal's own
                    // failure surfaces at its next write.
                }
            }
        }
        session->publishEvent("compaction_end", JSON(JSON::Object {}));
        std::rethrow_exception(failure);
    }
    session->publishEvent("compaction_end", JSON(JSON::Object {}));
    co_return true;
}

} // namespace quix
