#include "Accounting/RequestObservation.h"

#include "Capture/CaptureCredentials.h"
#include "Concurrency/Clock.h"
#include "ProviderValues/Profile.h"
#include "Text/Text.h"
#include "Values/CumulativeUsage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace quix {

namespace {

constexpr std::size_t reportedTextLimit = 512;

constexpr std::array<std::string_view, 5> observedTypes { "response.created", "response.in_progress",
    "response.completed", "response.incomplete", "response.failed" };

constexpr std::array<std::string_view, 6> figureNames { "input", "output", "cacheRead", "cacheWrite", "reasoning",
    "total" };

double uptimeMilliseconds()
{
    return std::chrono::duration<double, std::milli>(uptimeNow()).count();
}

// The first 512 characters (grapheme clusters) of the masked text.
std::string reportedText(const std::string& text, const CaptureCredentials& credentials)
{
    const std::string masked = credentials.redactText(text);
    return std::string(Text::graphemePrefix(masked, reportedTextLimit));
}

bool isTerminal(std::string_view type)
{
    return type == "response.completed" || type == "response.incomplete" || type == "response.failed"
        || type == "response.json";
}

} // namespace

RequestObservation RequestObservation::make(std::string sessionID, std::string turnID, std::string attemptID,
    std::string purpose, std::string requestFingerprint, const Profile& profile)
{
    RequestObservation observation;
    observation.sessionID = std::move(sessionID);
    observation.turnID = std::move(turnID);
    observation.attemptID = std::move(attemptID);
    observation.purpose = std::move(purpose);
    observation.requestFingerprint = std::move(requestFingerprint);
    observation.requestedModel = profile.model;
    observation.configuredContextWindow = profile.contextWindow;
    observation.receivedAt = uptimeMilliseconds();
    return observation;
}

JSON RequestObservation::jsonValue() const
{
    JSON::Object object;
    object.set("sessionID", JSON(sessionID));
    object.set("turnID", JSON(turnID));
    object.set("attemptID", JSON(attemptID));
    object.set("purpose", JSON(purpose));
    object.set("requestFingerprint", JSON(requestFingerprint));
    object.set("requestedModel", JSON(requestedModel));
    object.set("contextWindow", JSON(static_cast<long long>(configuredContextWindow)));
    object.set("responseID", responseID ? JSON(*responseID) : JSON());
    object.set("eventSequence", eventSequence ? JSON(static_cast<long long>(*eventSequence)) : JSON());
    object.set("effectiveModel", effectiveModel ? JSON(*effectiveModel) : JSON());
    object.set("usage", fields);
    object.set("status", fieldStatus);
    object.set("fieldPhase", fieldPhase);
    object.set("phase", JSON(phase));
    object.set("sourceEvent", JSON(sourceEvent));
    object.set("receivedAt", JSON(receivedAt));
    return JSON(std::move(object));
}

bool RequestObservation::observe(const JSON& event, bool streamed, const CaptureCredentials& credentials,
    double eventReceivedAt)
{
    std::string type = "response.json";
    const JSON* response = &event;
    if (streamed) {
        const std::string* eventType = JSON::member(event, "type").stringIfAny();
        if (!eventType || std::find(observedTypes.begin(), observedTypes.end(), *eventType) == observedTypes.end())
            return false;
        type = *eventType;
        response = &JSON::member(event, "response");
    }

    // A repeated or late event changes nothing else.
    if (const auto sequence = JSON::integerValue(JSON::member(event, "sequence_number"))) {
        if (eventSequence && *eventSequence >= *sequence)
            return false;
        eventSequence = *sequence;
    }
    if (phase == "final" || phase == "interrupted")
        return false;

    const RequestObservation before = *this;
    sourceEvent = type;
    receivedAt = eventReceivedAt;

    if (const std::string* id = JSON::member(*response, "id").stringIfAny())
        responseID = reportedText(*id, credentials);
    if (const std::string* routed = JSON::member(*response, "router_model_name").stringIfAny())
        effectiveModel = reportedText(*routed, credentials);
    else if (const std::string* model = JSON::member(*response, "model").stringIfAny())
        effectiveModel = reportedText(*model, credentials);

    const std::string* status = JSON::member(*response, "status").stringIfAny();
    if (!isTerminal(type))
        phase = "interim";
    else if (type == "response.failed" || type == "response.incomplete"
        || (status && (*status == "incomplete" || *status == "failed")))
        phase = "interrupted";
    else
        phase = "final";

    const JSON usage = CumulativeUsage::normalize(JSON::member(*response, "usage"), "openai-responses");
    const JSON& statuses = JSON::member(usage, "status");
    for (std::string_view name : figureNames) {
        const std::string key(name);
        const std::string* figureStatus = JSON::member(statuses, name).stringIfAny();
        const std::string word = figureStatus ? *figureStatus : "unreported";
        if (word == "unreported") {
            // A figure reported earlier is never taken back.
            if (!JSON::isNull(JSON::member(fields, name)))
                continue;
            JSON::setMember(fieldStatus, key, JSON(word));
            JSON::setMember(fieldPhase, key, JSON(phase));
            continue;
        }
        JSON::setMember(fields, key, JSON::member(usage, name));
        JSON::setMember(fieldStatus, key, JSON(word));
        JSON::setMember(fieldPhase, key, JSON(phase));
    }

    return !JSON::equals(fields, before.fields) || !JSON::equals(fieldStatus, before.fieldStatus)
        || !JSON::equals(fieldPhase, before.fieldPhase) || phase != before.phase || responseID != before.responseID
        || effectiveModel != before.effectiveModel;
}

} // namespace quix
