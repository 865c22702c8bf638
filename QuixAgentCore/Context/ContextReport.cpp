#include "Context/ContextReport.h"

#include "Capture/CaptureCredentials.h"
#include "ProviderValues/Profile.h"
#include "RunLoop/ReasoningRefusal.h"
#include "Session/AgentSession.h"
#include "Session/SessionTime.h"
#include "Concurrency/Clock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

namespace quix::ContextReport {

namespace {

std::string normalizedName(std::string_view name)
{
    std::string folded;
    folded.reserve(name.size());
    for (const char c : name) {
        if (c == '-' || c == '_' || c == '.' || c == ' ')
            continue;
        folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return folded;
}

JSON withoutSensitive(const JSON& value)
{
    if (const JSON::Object* object = value.objectIfAny()) {
        JSON::Object kept;
        for (const JSONMember& member : *object) {
            if (!isSensitiveName(member.key))
                kept.set(member.key, withoutSensitive(member.value));
        }
        return JSON(std::move(kept));
    }
    if (const JSON::Array* elements = value.arrayIfAny()) {
        JSON::Array kept;
        kept.reserve(elements->size());
        for (const JSON& element : *elements)
            kept.push_back(withoutSensitive(element));
        return JSON(std::move(kept));
    }
    return value;
}

// The key and the configured header values, as a request of the chat would
// carry them.
CaptureCredentials sessionCredentials(const AgentSession& session)
{
    CaptureCredentials::HeaderFields fields;
    std::set<std::string> configured;
    if (const JSON::Object* headers = JSON::member(session.profile().raw, "headers").objectIfAny()) {
        for (const JSONMember& header : *headers) {
            configured.insert(header.key);
            if (const std::string* text = header.value.stringIfAny())
                fields.emplace_back(header.key, *text);
        }
    }
    if (!session.apiKey().empty())
        fields.emplace_back("Authorization", "Bearer " + session.apiKey());
    return CaptureCredentials(fields, configured, session.profile().endpoint, session.apiKey());
}

} // namespace

bool isSensitiveName(std::string_view name)
{
    static const std::array<std::string_view, 9> sensitive {
        "headers", "apikey", "xapikey", "key", "token", "authorization", "accesstoken", "secret", "password",
    };
    const std::string folded = normalizedName(name);
    return std::find(sensitive.begin(), sensitive.end(), folded) != sensitive.end();
}

JSON publicProfile(const JSON& raw)
{
    if (!JSON::isObject(raw))
        return JSON(JSON::Object {});
    return withoutSensitive(raw);
}

JSON headerNames(const JSON& raw)
{
    JSON::Array names;
    if (const JSON::Object* headers = JSON::member(raw, "headers").objectIfAny()) {
        std::vector<std::string> keys;
        for (const JSONMember& header : *headers)
            keys.push_back(header.key);
        std::sort(keys.begin(), keys.end());
        for (std::string& key : keys)
            names.emplace_back(std::move(key));
    }
    return JSON(std::move(names));
}

JSON pendingCount(const Profile& profile)
{
    const std::optional<std::int64_t> cap = profile.requestOutputLimit();
    return JSON::makeObject({
        { "tokens", JSON() },
        { "contextWindow", JSON(profile.contextWindow) },
        { "source", JSON("Prepared request calculation pending") },
        { "state", JSON("pending") },
        { "estimated", JSON(true) },
        { "outputReserve", JSON(profile.maxOutput) },
        { "outputBudget", JSON(profile.maxOutput) },
        { "outputCap", cap ? JSON(*cap) : JSON() },
    });
}

JSON contextInfo(const AgentSession& session)
{
    if (const std::optional<JSON>& count = session.currentContextCount())
        return *count;
    // FIXME: counting the context without a request needs the context
    // counter of the accounting module, which does not exist yet; until it
    // does, a chat without a counted request shows the pending figure.
    return pendingCount(effectiveProfile(session));
}

JSON report(const AgentSession& session, std::string captureMode)
{
    const Profile profile = effectiveProfile(session);
    const CaptureCredentials credentials = sessionCredentials(session);
    const JSON& raw = session.profile().raw;
    const JSON& thinking = JSON::member(profile.raw, "thinkingLevel");
    const std::optional<std::string>& applied = session.appliedRevision();
    // FIXME: the trace store keeps no per-chat newest record yet, so the
    // three "latest" figures stay null.
    return JSON::makeObject({
        { "context", credentials.redactJSON(contextInfo(session), false) },
        { "contextSource", JSON(std::string(contextSource)) },
        { "profile", credentials.redactJSON(publicProfile(raw), true) },
        { "headerNames", headerNames(raw) },
        { "effectiveThinkingLevel", credentials.redactJSON(thinking, false) },
        { "effectiveModel", JSON(credentials.redactText(profile.model)) },
        { "outputReserve", JSON(profile.maxOutput) },
        { "run", session.timing().turnMetrics(uptimeMilliseconds()) },
        { "captureMode", JSON(std::move(captureMode)) },
        { "latestAttemptId", JSON() },
        { "latestUsage", JSON() },
        { "latestMetrics", JSON() },
        { "cumulative", session.cumulativeUsage().jsonValue() },
        { "provenance", credentials.redactJSON(session.parentInfo(), false) },
        { "liveTokenRate", JSON() },
        { "resources", JSON::makeObject({ { "appliedRevision", applied ? JSON(*applied) : JSON() } }) },
    });
}

std::string contextPhase(RunStatus status, bool modelActive, const JSON& publishedObservation, bool running)
{
    if (status == RunStatus::compacting)
        return "compacting";
    if (modelActive) {
        const std::string* phase = JSON::member(publishedObservation, "phase").stringIfAny();
        return phase && *phase == "preparing" ? "preparing" : "current-request";
    }
    if (status == RunStatus::waitingTool || status == RunStatus::retrying)
        return "last-request";
    return running ? "preparing" : "next-input";
}

std::string contextPhase(const AgentSession& session)
{
    return contextPhase(session.runStatus(), session.modelActive(), session.observation().publishedObservation,
        session.hasRunTask());
}

std::string contextStateRevision(const AgentSession& session)
{
    return session.displayEpoch() + ":" + std::to_string(session.contextMutation()) + ":"
        + std::to_string(session.observationRevision()) + ":" + contextPhase(session);
}

JSON contextState(const AgentSession& session)
{
    const SessionObservation& observation = session.observation();
    const std::string* published = JSON::member(observation.publishedObservation, "phase").stringIfAny();
    const bool settled = published && (*published == "final" || *published == "interrupted");
    return JSON::makeObject({
        { "version", JSON(1) },
        { "sessionID", JSON(session.id()) },
        { "runtimeEpoch", JSON(session.displayEpoch()) },
        { "replayRevision", JSON(session.contextMutation()) },
        { "generation", JSON(session.observationGeneration()) },
        { "phase", JSON(contextPhase(session)) },
        { "turnID", JSON(session.currentTurnID()) },
        { "reason", JSON(session.contextResetReason()) },
        { "count", contextInfo(session) },
        { "currentRequest", session.modelActive() ? observation.publishedObservation : JSON() },
        { "lastRequest", settled ? observation.publishedObservation : observation.lastRequestObservation },
    });
}

} // namespace quix::ContextReport
