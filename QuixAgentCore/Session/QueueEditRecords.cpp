#include "Session/QueueEditRecords.h"

#include "Session/Submission.h"
#include "Values/RecordCoding.h"

#include <algorithm>

namespace quix {

namespace {

constexpr auto holdTable = RecordCoding::table("queue edit hold", {
    RecordCoding::required<&QueueEditHold::editID>("editID"),
    RecordCoding::required<&QueueEditHold::turnID>("turnID"),
    RecordCoding::required<&QueueEditHold::lane>("lane"),
    RecordCoding::required<&QueueEditHold::sequence>("sequence"),
});

constexpr auto outcomeTable = RecordCoding::table("queue edit outcome", {
    RecordCoding::required<&QueueEditOutcome::editID>("editID"),
    RecordCoding::required<&QueueEditOutcome::turnID>("turnID"),
    RecordCoding::required<&QueueEditOutcome::outcome>("outcome"),
    RecordCoding::required<&QueueEditOutcome::sequence>("sequence"),
    RecordCoding::optional<&QueueEditOutcome::textDigest>("textDigest"),
    RecordCoding::optional<&QueueEditOutcome::revision>("revision"),
    RecordCoding::optional<&QueueEditOutcome::inputDigest>("inputDigest"),
});

} // namespace

JSON QueueEditHold::jsonValue() const
{
    return holdTable.encode(*this);
}

QueueEditHold QueueEditHold::decode(const JSON& value)
{
    return holdTable.decode(value);
}

JSON QueueEditHold::projection() const
{
    return JSON::makeObject({
        { "editId", JSON(editID) },
        { "turnId", JSON(turnID) },
        { "kind", JSON(lane) },
        { "sequence", JSON(sequence) },
    });
}

JSON QueueEditOutcome::jsonValue() const
{
    return outcomeTable.encode(*this);
}

QueueEditOutcome QueueEditOutcome::decode(const JSON& value)
{
    return outcomeTable.decode(value);
}

AgentError QueueEditOutcome::error() const
{
    std::string phrase = "was already cancelled";
    if (outcome == "saved")
        phrase = "was already saved";
    else if (outcome == "removed")
        phrase = "was removed";
    return AgentError("queue_edit_" + outcome, "That queued edit " + phrase + ".");
}

const QueueEditOutcome* QueueEditLedger::findOutcome(const std::string& editID) const
{
    const auto found = std::find_if(outcomes.rbegin(), outcomes.rend(),
        [&](const QueueEditOutcome& outcome) { return outcome.editID == editID; });
    return found == outcomes.rend() ? nullptr : &*found;
}

void QueueEditLedger::appendOutcome(QueueEditOutcome outcome)
{
    outcomes.push_back(std::move(outcome));
    if (outcomes.size() <= retainedOutcomes)
        return;
    const auto excess = static_cast<std::ptrdiff_t>(outcomes.size() - retainedOutcomes);
    for (auto forgotten = outcomes.begin(); forgotten != outcomes.begin() + excess; ++forgotten)
        forgottenRevision = std::max(forgottenRevision, forgotten->revision.value_or(revision) + 1);
    outcomes.erase(outcomes.begin(), outcomes.begin() + excess);
}

JSON QueueEditLedger::heldProjection() const
{
    return hold ? hold->projection() : JSON();
}

JSON QueueEditLedger::editProjection(const QueueEditHold& held, const Submission* message) const
{
    JSON result = held.projection();
    if (!message)
        return result;
    const JSON row = message->queueRow();
    if (const JSON::Object* members = row.objectIfAny()) {
        for (const JSONMember& member : members->members()) {
            if (member.key == "text" || member.key == "textTruncated" || member.key == "turnId" || member.key == "commandId")
                continue;
            JSON::setMember(result, member.key, member.value);
        }
    }
    JSON::Array skills;
    skills.reserve(message->skills.size());
    for (const FrozenSkill& skill : message->skills)
        skills.push_back(skill.summary());
    JSON::setMember(result, "commandId", JSON(message->commandID));
    JSON::setMember(result, "text", JSON(message->text));
    JSON::setMember(result, "textBytes", JSON(message->text.size()));
    JSON::setMember(result, "attachmentCount", JSON(message->attachments.size()));
    JSON::setMember(result, "skillCount", JSON(message->skills.size()));
    JSON::setMember(result, "skills", JSON(std::move(skills)));
    JSON::setMember(result, "revision", JSON(revision));
    JSON::setMember(result, "held", heldProjection());
    return result;
}

JSON QueueEditLedger::outcomesJSON() const
{
    JSON::Array values;
    values.reserve(outcomes.size());
    for (const QueueEditOutcome& outcome : outcomes)
        values.push_back(outcome.jsonValue());
    return JSON(std::move(values));
}

std::vector<QueueEditOutcome> QueueEditLedger::decodeOutcomes(const JSON& value)
{
    const JSON::Array* elements = value.arrayIfAny();
    if (!elements)
        throw AgentError("invalid_record", "Invalid queue edit outcomes");
    std::vector<QueueEditOutcome> outcomes;
    outcomes.reserve(elements->size());
    for (const JSON& element : *elements)
        outcomes.push_back(QueueEditOutcome::decode(element));
    return outcomes;
}

} // namespace quix
