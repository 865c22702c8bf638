#pragma once

// The records a session keeps about its tasks and shows to the application.
//
// A task is one run of work of a session, from the moment it starts preparing
// until it ends. Each task has one TaskPresentationRecord; a session presents
// its one active record and its most recent finished ones in a
// TaskPresentationProjection, with a TaskCompletionProjection that counts
// completions. Finished records are written into the session journal and
// checked with isValid when the journal is replayed; projections travel to the
// application in session snapshots. The application decodes the same JSON
// form, so member names are the field names and must not change.
//
// Equality compares every field: texts by canonical equivalence, doubles by
// numeric value (0 equals -0, NaN equals nothing), optionals when both are
// absent or both are present and equal.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quix {

struct TaskPresentationRecord {
    std::string rootID;
    std::string executionID;
    double startedAt { 0 };
    std::optional<double> endedAt;
    std::optional<double> startedAtUnixMs;
    std::optional<double> endedAtUnixMs;
    // "completed", "failed", "cancelled", "interrupted" or "output-limited";
    // present exactly when endedAt is.
    std::optional<std::string> outcome;
    std::string phase;
    std::optional<std::string> activeInputID;
    std::optional<std::string> anchorSourceID;
    std::optional<std::string> assistantID;
    std::optional<std::string> attemptID;
    std::optional<std::string> operationID;
    std::optional<std::string> lastSourceID;
    std::int64_t issuedCalls { 0 };
    std::int64_t preparingCalls { 0 };
    std::int64_t replies { 0 };
    double modelMs { 0 };
    double toolMs { 0 };
    std::optional<std::string> currentTool;
    std::optional<std::string> detail;
    std::optional<std::string> errorCode;

    // A new task: phase "preparing", anchored at its root, counters and times
    // 0, every other optional field absent.
    TaskPresentationRecord(std::string rootID, std::string executionID, double startedAt,
        std::optional<double> startedAtUnixMs);

    // The record's identity: lengthPrefixed(rootID, executionID). Two records
    // are the same task exactly when their keys are equal.
    [[nodiscard]] std::string identityKey() const;

    // The record-level constraints; see TaskPresentation.cpp for the order.
    [[nodiscard]] bool isValid() const;

    // The running or final duration, in the unit of startedAt: up to endedAt,
    // else up to `now`. None for an interrupted task, without an end, with a
    // time that is not finite, or with an end before the start.
    [[nodiscard]] std::optional<double> elapsed(std::optional<double> now) const;

    // Absent optional fields are left out (never written as null).
    [[nodiscard]] JSON jsonValue() const;
    // Missing or null optional members read as absent; unknown members are
    // ignored. Throws AgentError "invalid_record" "Invalid task presentation
    // record: <member>" for a missing or mistyped member (without the member
    // when the value is not an object).
    [[nodiscard]] static TaskPresentationRecord decode(const JSON& value);

    friend bool operator==(const TaskPresentationRecord& a, const TaskPresentationRecord& b);
};

struct TaskCompletionProjection {
    // The number of task completions the session has recorded.
    std::int64_t revision { 0 };
    // The outcome of the latest completed task.
    std::optional<std::string> outcome;

    [[nodiscard]] JSON jsonValue() const;
    // Throws AgentError "invalid_record" "Invalid task completion projection:
    // <member>" as TaskPresentationRecord::decode does.
    [[nodiscard]] static TaskCompletionProjection decode(const JSON& value);

    friend bool operator==(const TaskCompletionProjection& a, const TaskCompletionProjection& b);
};

struct TaskPresentationProjection {
    std::int64_t version { 1 };
    std::string sessionID;
    std::string epoch;
    std::string timeline;
    std::int64_t sequence { 0 };
    std::string sourceRevision;
    std::optional<TaskPresentationRecord> active;
    // Finished tasks, oldest first.
    std::vector<TaskPresentationRecord> recent;
    std::optional<std::string> utilityPhase;
    std::optional<TaskCompletionProjection> completion;

    // Version 1, no completion.
    TaskPresentationProjection(std::string sessionID, std::string epoch, std::string timeline, std::int64_t sequence,
        std::string sourceRevision, std::optional<TaskPresentationRecord> active,
        std::vector<TaskPresentationRecord> recent, std::optional<std::string> utilityPhase);

    // The projection-level constraints; see TaskPresentation.cpp for the order.
    [[nodiscard]] bool isValid() const;

    [[nodiscard]] JSON jsonValue() const;
    // Throws AgentError "invalid_record" "Invalid task presentation projection:
    // <member>" as TaskPresentationRecord::decode does; a nested record fails
    // with its own message.
    [[nodiscard]] static TaskPresentationProjection decode(const JSON& value);

    friend bool operator==(const TaskPresentationProjection& a, const TaskPresentationProjection& b);
};

} // namespace quix
