#include "Session/QueueEditRecords.h"

#include "Session/Submission.h"
#include "Values/RecordCoding.h"

#include <algorithm>

namespace quix {

JSON QueueEditHold::jsonValue() const
{
    RecordCoding::ObjectBuilder builder;
    builder.add("editID", JSON(editID));
    builder.add("turnID", JSON(turnID));
    builder.add("lane", JSON(lane));
    builder.add("sequence", JSON(sequence));
    return builder.build();
}

QueueEditHold QueueEditHold::decode(const JSON& value)
{
    const RecordCoding::MemberReader reader(value, "queue edit hold");
    QueueEditHold hold;
    hold.editID = reader.text("editID");
    hold.turnID = reader.text("turnID");
    hold.lane = reader.text("lane");
    hold.sequence = reader.integer("sequence");
    return hold;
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
    RecordCoding::ObjectBuilder builder;
    builder.add("editID", JSON(editID));
    builder.add("turnID", JSON(turnID));
    builder.add("outcome", JSON(outcome));
    builder.add("sequence", JSON(sequence));
    builder.addIfPresent("textDigest", textDigest);
    builder.addIfPresent("revision", revision);
    builder.addIfPresent("inputDigest", inputDigest);
    return builder.build();
}

QueueEditOutcome QueueEditOutcome::decode(const JSON& value)
{
    const RecordCoding::MemberReader reader(value, "queue edit outcome");
    QueueEditOutcome outcome;
    outcome.editID = reader.text("editID");
    outcome.turnID = reader.text("turnID");
    outcome.outcome = reader.text("outcome");
    outcome.sequence = reader.integer("sequence");
    outcome.textDigest = reader.optionalText("textDigest");
    outcome.revision = reader.optionalInteger("revision");
    outcome.inputDigest = reader.optionalText("inputDigest");
    return outcome;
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
