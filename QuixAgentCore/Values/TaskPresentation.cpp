#include "Values/TaskPresentation.h"

#include "Values/AgentError.h"
#include "Values/Digest.h"
#include "Values/RecordCoding.h"
#include "Text/Text.h"

#include <array>
#include <cmath>
#include <set>
#include <string_view>

namespace quix {

using RecordCoding::MemberReader;
using RecordCoding::ObjectBuilder;
using RecordCoding::textsEqual;

namespace {

constexpr std::size_t recentLimit = 64;

constexpr std::array<std::string_view, 5> outcomeWords {
    "completed", "failed", "cancelled", "interrupted", "output-limited",
};

bool isOutcomeWord(std::string_view word)
{
    for (std::string_view known : outcomeWords) {
        if (word == known)
            return true;
    }
    return false;
}

bool isFiniteNonNegative(double value)
{
    return std::isfinite(value) && value >= 0;
}

bool hasBytesBetween(const std::string& text, std::size_t minimum, std::size_t maximum)
{
    return text.size() >= minimum && text.size() <= maximum;
}

bool isAbsentOrBetween(const std::optional<std::string>& text, std::size_t minimum, std::size_t maximum)
{
    return !text || hasBytesBetween(*text, minimum, maximum);
}

bool numbersEqual(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

} // namespace

// --- TaskPresentationRecord ---------------------------------------------------

TaskPresentationRecord::TaskPresentationRecord(std::string rootID_, std::string executionID_, double startedAt_,
    std::optional<double> startedAtUnixMs_)
    : rootID(std::move(rootID_))
    , executionID(std::move(executionID_))
    , startedAt(startedAt_)
    , startedAtUnixMs(startedAtUnixMs_)
    , phase("preparing")
    , anchorSourceID(rootID)
{
}

std::string TaskPresentationRecord::identityKey() const
{
    return lengthPrefixed(rootID, executionID);
}

bool TaskPresentationRecord::isValid() const
{
    if (!hasBytesBetween(rootID, 1, 256) || !hasBytesBetween(executionID, 1, 256))
        return false;
    if (!isFiniteNonNegative(startedAt))
        return false;
    if (endedAt && !(std::isfinite(*endedAt) && *endedAt >= startedAt))
        return false;
    if (startedAtUnixMs && !isFiniteNonNegative(*startedAtUnixMs))
        return false;
    if (endedAtUnixMs && !isFiniteNonNegative(*endedAtUnixMs))
        return false;
    if (issuedCalls < 0 || preparingCalls < 0 || replies < 0)
        return false;
    if (!isFiniteNonNegative(modelMs) || !isFiniteNonNegative(toolMs))
        return false;
    for (const auto* id : { &activeInputID, &anchorSourceID, &assistantID, &attemptID, &operationID, &lastSourceID }) {
        if (!isAbsentOrBetween(*id, 1, 512))
            return false;
    }
    if (!isAbsentOrBetween(detail, 0, 8192) || !isAbsentOrBetween(currentTool, 0, 1024) || phase.size() > 64)
        return false;
    // An ended task has an outcome and an end time; a running one has neither.
    if (!outcome)
        return !endedAt;
    return isOutcomeWord(*outcome) && endedAt.has_value();
}

std::optional<double> TaskPresentationRecord::elapsed(std::optional<double> now) const
{
    // An interrupted task never saw its end, so no duration is claimed for it.
    if (outcome == "interrupted")
        return std::nullopt;
    std::optional<double> end = endedAt ? endedAt : now;
    if (!end)
        return std::nullopt;
    if (!isFiniteNonNegative(startedAt) || !std::isfinite(*end))
        return std::nullopt;
    if (startedAt > *end)
        return std::nullopt;
    return *end - startedAt;
}

JSON TaskPresentationRecord::jsonValue() const
{
    ObjectBuilder object;
    object.add("rootID", rootID);
    object.add("executionID", executionID);
    object.add("startedAt", startedAt);
    object.addIfPresent("endedAt", endedAt);
    object.addIfPresent("startedAtUnixMs", startedAtUnixMs);
    object.addIfPresent("endedAtUnixMs", endedAtUnixMs);
    object.addIfPresent("outcome", outcome);
    object.add("phase", phase);
    object.addIfPresent("activeInputID", activeInputID);
    object.addIfPresent("anchorSourceID", anchorSourceID);
    object.addIfPresent("assistantID", assistantID);
    object.addIfPresent("attemptID", attemptID);
    object.addIfPresent("operationID", operationID);
    object.addIfPresent("lastSourceID", lastSourceID);
    object.add("issuedCalls", issuedCalls);
    object.add("preparingCalls", preparingCalls);
    object.add("replies", replies);
    object.add("modelMs", modelMs);
    object.add("toolMs", toolMs);
    object.addIfPresent("currentTool", currentTool);
    object.addIfPresent("detail", detail);
    object.addIfPresent("errorCode", errorCode);
    return object.build();
}

TaskPresentationRecord TaskPresentationRecord::decode(const JSON& value)
{
    MemberReader reader(value, "task presentation record");
    // Members are read in field order, so the first bad one is the one named.
    std::string rootID = reader.text("rootID");
    std::string executionID = reader.text("executionID");
    double startedAt = reader.number("startedAt");
    std::optional<double> endedAt = reader.optionalNumber("endedAt");
    std::optional<double> startedAtUnixMs = reader.optionalNumber("startedAtUnixMs");
    TaskPresentationRecord record(std::move(rootID), std::move(executionID), startedAt, startedAtUnixMs);
    record.endedAt = endedAt;
    record.endedAtUnixMs = reader.optionalNumber("endedAtUnixMs");
    record.outcome = reader.optionalText("outcome");
    record.phase = reader.text("phase");
    record.activeInputID = reader.optionalText("activeInputID");
    record.anchorSourceID = reader.optionalText("anchorSourceID");
    record.assistantID = reader.optionalText("assistantID");
    record.attemptID = reader.optionalText("attemptID");
    record.operationID = reader.optionalText("operationID");
    record.lastSourceID = reader.optionalText("lastSourceID");
    record.issuedCalls = reader.integer("issuedCalls");
    record.preparingCalls = reader.integer("preparingCalls");
    record.replies = reader.integer("replies");
    record.modelMs = reader.number("modelMs");
    record.toolMs = reader.number("toolMs");
    record.currentTool = reader.optionalText("currentTool");
    record.detail = reader.optionalText("detail");
    record.errorCode = reader.optionalText("errorCode");
    return record;
}

bool operator==(const TaskPresentationRecord& a, const TaskPresentationRecord& b)
{
    return textsEqual(a.rootID, b.rootID) && textsEqual(a.executionID, b.executionID) && a.startedAt == b.startedAt
        && numbersEqual(a.endedAt, b.endedAt) && numbersEqual(a.startedAtUnixMs, b.startedAtUnixMs)
        && numbersEqual(a.endedAtUnixMs, b.endedAtUnixMs) && textsEqual(a.outcome, b.outcome)
        && textsEqual(a.phase, b.phase) && textsEqual(a.activeInputID, b.activeInputID)
        && textsEqual(a.anchorSourceID, b.anchorSourceID) && textsEqual(a.assistantID, b.assistantID)
        && textsEqual(a.attemptID, b.attemptID) && textsEqual(a.operationID, b.operationID)
        && textsEqual(a.lastSourceID, b.lastSourceID) && a.issuedCalls == b.issuedCalls
        && a.preparingCalls == b.preparingCalls && a.replies == b.replies && a.modelMs == b.modelMs
        && a.toolMs == b.toolMs && textsEqual(a.currentTool, b.currentTool) && textsEqual(a.detail, b.detail)
        && textsEqual(a.errorCode, b.errorCode);
}

// --- TaskCompletionProjection -------------------------------------------------

JSON TaskCompletionProjection::jsonValue() const
{
    ObjectBuilder object;
    object.add("revision", revision);
    object.addIfPresent("outcome", outcome);
    return object.build();
}

TaskCompletionProjection TaskCompletionProjection::decode(const JSON& value)
{
    MemberReader reader(value, "task completion projection");
    TaskCompletionProjection completion;
    completion.revision = reader.integer("revision");
    completion.outcome = reader.optionalText("outcome");
    return completion;
}

bool operator==(const TaskCompletionProjection& a, const TaskCompletionProjection& b)
{
    return a.revision == b.revision && textsEqual(a.outcome, b.outcome);
}

// --- TaskPresentationProjection -----------------------------------------------

TaskPresentationProjection::TaskPresentationProjection(std::string sessionID_, std::string epoch_,
    std::string timeline_, std::int64_t sequence_, std::string sourceRevision_,
    std::optional<TaskPresentationRecord> active_, std::vector<TaskPresentationRecord> recent_,
    std::optional<std::string> utilityPhase_)
    : sessionID(std::move(sessionID_))
    , epoch(std::move(epoch_))
    , timeline(std::move(timeline_))
    , sequence(sequence_)
    , sourceRevision(std::move(sourceRevision_))
    , active(std::move(active_))
    , recent(std::move(recent_))
    , utilityPhase(std::move(utilityPhase_))
{
}

bool TaskPresentationProjection::isValid() const
{
    if (version != 1 || sessionID.empty() || epoch.empty() || timeline.empty() || sequence < 0)
        return false;
    if (recent.size() > recentLimit)
        return false;
    for (const auto& record : recent) {
        if (!record.isValid() || !record.outcome)
            return false;
    }
    // Keys are texts and compare by canonical equivalence, so they are kept in
    // one normal form.
    std::set<std::string> recentKeys;
    for (const auto& record : recent) {
        if (!recentKeys.insert(Text::nfc(record.identityKey())).second)
            return false;
    }
    if (!active)
        return true;
    return active->isValid() && !active->outcome && !recentKeys.contains(Text::nfc(active->identityKey()));
}

JSON TaskPresentationProjection::jsonValue() const
{
    ObjectBuilder object;
    object.add("version", version);
    object.add("sessionID", sessionID);
    object.add("epoch", epoch);
    object.add("timeline", timeline);
    object.add("sequence", sequence);
    object.add("sourceRevision", sourceRevision);
    if (active)
        object.add("active", active->jsonValue());
    JSON::Array recentValues;
    recentValues.reserve(recent.size());
    for (const auto& record : recent)
        recentValues.push_back(record.jsonValue());
    object.add("recent", std::move(recentValues));
    object.addIfPresent("utilityPhase", utilityPhase);
    if (completion)
        object.add("completion", completion->jsonValue());
    return object.build();
}

TaskPresentationProjection TaskPresentationProjection::decode(const JSON& value)
{
    MemberReader reader(value, "task presentation projection");
    std::int64_t version = reader.integer("version");
    std::string sessionID = reader.text("sessionID");
    std::string epoch = reader.text("epoch");
    std::string timeline = reader.text("timeline");
    std::int64_t sequence = reader.integer("sequence");
    std::string sourceRevision = reader.text("sourceRevision");
    std::optional<TaskPresentationRecord> active;
    if (const JSON* member = reader.optional("active"))
        active = TaskPresentationRecord::decode(*member);
    const JSON::Array* recentValues = reader.required("recent").arrayIfAny();
    if (!recentValues)
        reader.fail("recent");
    std::vector<TaskPresentationRecord> recent;
    recent.reserve(recentValues->size());
    for (const auto& element : *recentValues)
        recent.push_back(TaskPresentationRecord::decode(element));
    std::optional<std::string> utilityPhase = reader.optionalText("utilityPhase");
    std::optional<TaskCompletionProjection> completion;
    if (const JSON* member = reader.optional("completion"))
        completion = TaskCompletionProjection::decode(*member);

    TaskPresentationProjection projection(std::move(sessionID), std::move(epoch), std::move(timeline), sequence,
        std::move(sourceRevision), std::move(active), std::move(recent), std::move(utilityPhase));
    projection.version = version;
    projection.completion = std::move(completion);
    return projection;
}

bool operator==(const TaskPresentationProjection& a, const TaskPresentationProjection& b)
{
    return a.version == b.version && textsEqual(a.sessionID, b.sessionID) && textsEqual(a.epoch, b.epoch)
        && textsEqual(a.timeline, b.timeline) && a.sequence == b.sequence
        && textsEqual(a.sourceRevision, b.sourceRevision) && a.active == b.active && a.recent == b.recent
        && textsEqual(a.utilityPhase, b.utilityPhase) && a.completion == b.completion;
}

} // namespace quix
