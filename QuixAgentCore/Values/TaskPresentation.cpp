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

using RecordCoding::optional;
using RecordCoding::required;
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

// Read in field order, so the first bad member is the one named.
constexpr auto recordTable = RecordCoding::table("task presentation record", {
    required<&TaskPresentationRecord::rootID>("rootID"),
    required<&TaskPresentationRecord::executionID>("executionID"),
    required<&TaskPresentationRecord::startedAt>("startedAt"),
    optional<&TaskPresentationRecord::endedAt>("endedAt"),
    optional<&TaskPresentationRecord::startedAtUnixMs>("startedAtUnixMs"),
    optional<&TaskPresentationRecord::endedAtUnixMs>("endedAtUnixMs"),
    optional<&TaskPresentationRecord::outcome>("outcome"),
    required<&TaskPresentationRecord::phase>("phase"),
    optional<&TaskPresentationRecord::activeInputID>("activeInputID"),
    optional<&TaskPresentationRecord::anchorSourceID>("anchorSourceID"),
    optional<&TaskPresentationRecord::assistantID>("assistantID"),
    optional<&TaskPresentationRecord::attemptID>("attemptID"),
    optional<&TaskPresentationRecord::operationID>("operationID"),
    optional<&TaskPresentationRecord::lastSourceID>("lastSourceID"),
    required<&TaskPresentationRecord::issuedCalls>("issuedCalls"),
    required<&TaskPresentationRecord::preparingCalls>("preparingCalls"),
    required<&TaskPresentationRecord::replies>("replies"),
    required<&TaskPresentationRecord::modelMs>("modelMs"),
    required<&TaskPresentationRecord::toolMs>("toolMs"),
    optional<&TaskPresentationRecord::currentTool>("currentTool"),
    optional<&TaskPresentationRecord::detail>("detail"),
    optional<&TaskPresentationRecord::errorCode>("errorCode"),
});

constexpr auto completionTable = RecordCoding::table("task completion projection", {
    required<&TaskCompletionProjection::revision>("revision"),
    optional<&TaskCompletionProjection::outcome>("outcome"),
});

constexpr auto projectionTable = RecordCoding::table("task presentation projection", {
    required<&TaskPresentationProjection::version>("version"),
    required<&TaskPresentationProjection::sessionID>("sessionID"),
    required<&TaskPresentationProjection::epoch>("epoch"),
    required<&TaskPresentationProjection::timeline>("timeline"),
    required<&TaskPresentationProjection::sequence>("sequence"),
    required<&TaskPresentationProjection::sourceRevision>("sourceRevision"),
    optional<&TaskPresentationProjection::active>("active"),
    required<&TaskPresentationProjection::recent>("recent"),
    optional<&TaskPresentationProjection::utilityPhase>("utilityPhase"),
    optional<&TaskPresentationProjection::completion>("completion"),
});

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
    return recordTable.encode(*this);
}

TaskPresentationRecord TaskPresentationRecord::decode(const JSON& value)
{
    // Every field is read, so what the constructor set is overwritten.
    TaskPresentationRecord record({}, {}, 0, std::nullopt);
    recordTable.decodeInto(value, record);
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
    return completionTable.encode(*this);
}

TaskCompletionProjection TaskCompletionProjection::decode(const JSON& value)
{
    return completionTable.decode(value);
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
    return projectionTable.encode(*this);
}

TaskPresentationProjection TaskPresentationProjection::decode(const JSON& value)
{
    // Every field is read, so what the constructor set is overwritten.
    TaskPresentationProjection projection({}, {}, {}, 0, {}, std::nullopt, {}, std::nullopt);
    projectionTable.decodeInto(value, projection);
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
