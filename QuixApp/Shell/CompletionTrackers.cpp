#include "Shell/CompletionTrackers.h"

namespace quix::app::shell {

namespace {

constexpr std::size_t comparedCommands = 128;

std::optional<std::string> epochOf(const JSON& snapshot)
{
    if (const auto* epoch = JSON::member(JSON::member(snapshot, "monitoring"), "epoch").stringIfAny())
        return *epoch;
    return std::nullopt;
}

const std::string* nonEmptyString(const JSON& value)
{
    const std::string* text = value.stringIfAny();
    return text && !text->empty() ? text : nullptr;
}

} // namespace

SessionCompletionTracker SessionCompletionTracker::completions()
{
    return { { "completed" }, std::nullopt, std::nullopt };
}

bool SessionCompletionTracker::observe(const JSON& snapshot, bool baseline)
{
    const JSON::Array* commands = JSON::member(snapshot, "commands").arrayIfAny();
    if (!commands)
        return false;
    const auto newEpoch = epochOf(snapshot);
    std::map<std::string, std::string> current;
    const std::size_t first = commands->size() > comparedCommands ? commands->size() - comparedCommands : 0;
    for (std::size_t i = first; i < commands->size(); ++i) {
        const JSON& command = (*commands)[i];
        const std::string* commandID = nonEmptyString(JSON::member(command, "commandId"));
        const std::string* turnID = nonEmptyString(JSON::member(command, "turnId"));
        const std::string* state = JSON::member(command, "state").stringIfAny();
        if (!commandID || !turnID || !state || turnID->starts_with("compaction:"))
            continue;
        current[*commandID] = *state;
    }
    bool answer = false;
    if (!baseline && epoch == newEpoch && states) {
        for (const auto& [id, state] : current) {
            if (!endings.contains(state))
                continue;
            const auto previous = states->find(id);
            if (states->empty() || previous == states->end() || previous->second != state) {
                answer = true;
                break;
            }
        }
    }
    epoch = newEpoch;
    states = std::move(current);
    return answer;
}

RunEndTracker RunEndTracker::runEnds()
{
    RunEndTracker tracker;
    tracker.receipts = { { "completed", "failed", "cancelled", "interrupted", "output-limited" }, std::nullopt, std::nullopt };
    return tracker;
}

bool RunEndTracker::observe(const JSON& snapshot, bool baseline)
{
    const bool receipt = receipts.observe(snapshot, baseline);
    const auto newEpoch = epochOf(snapshot);
    if (baseline || epoch != newEpoch) {
        seen = false;
        lastEnded.reset();
    }
    epoch = newEpoch;
    if (const double* ended = JSON::member(JSON::member(snapshot, "turnMetrics"), "endedAt").numberIfAny()) {
        if (seen) {
            if (lastEnded && *lastEnded == *ended)
                return receipt;
            lastEnded = *ended;
            return true;
        }
        seen = true;
        lastEnded = *ended;
        return receipt;
    }
    if (!seen) {
        seen = true;
        lastEnded.reset();
    }
    return receipt;
}

} // namespace quix::app::shell
