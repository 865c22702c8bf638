#include "Store/DraftRecords.h"

#include "Records/RecordJSON.h"
#include "Text/Text.h"
#include "Values/Digest.h"

#include <algorithm>

namespace quix::app {

namespace {

std::vector<JSON> objectsOf(const RecordReader& reader, std::string_view key, const std::vector<JSON>& elements)
{
    for (const JSON& element : elements)
        if (!element.objectIfAny())
            reader.fail(key);
    return elements;
}

std::optional<std::vector<JSON>> optionalObjects(const RecordReader& reader, std::string_view key)
{
    std::optional<std::vector<JSON>> elements = reader.optionalArray(key);
    if (!elements)
        return std::nullopt;
    return objectsOf(reader, key, *elements);
}

std::optional<StringSet> optionalSet(const RecordReader& reader, std::string_view key)
{
    std::optional<std::vector<std::string>> texts = reader.optionalTexts(key);
    if (!texts)
        return std::nullopt;
    return StringSet(texts->begin(), texts->end());
}

void writeSet(ObjectWriter& writer, std::string_view key, const std::optional<StringSet>& set)
{
    if (set)
        writer.texts(key, std::vector<std::string>(set->begin(), set->end()));
}

void writeObjects(ObjectWriter& writer, std::string_view key, const std::optional<std::vector<JSON>>& values)
{
    if (values)
        writer.values(key, *values);
}

std::string editJSON(const MessageEditDraft& edit)
{
    ObjectWriter writer;
    writer.text("messageID", edit.messageID).text("originalText", edit.originalText);
    writeObjects(writer, "originalAttachments", edit.originalAttachments);
    writeObjects(writer, "originalSkills", edit.originalSkills);
    writer.optionalText("sourceTimeline", edit.sourceTimeline)
        .optionalText("sourceTextDigest", edit.sourceTextDigest)
        .optionalBoolean("inputReviewRequired", edit.inputReviewRequired);
    writeSet(writer, "originalSubmissionReviews", edit.originalSubmissionReviews);
    writer.optionalBoolean("inputPending", edit.inputPending).optionalText("sourcePrefix", edit.sourcePrefix);
    return writer.finish();
}

MessageEditDraft editFrom(const JSON& value)
{
    RecordReader reader(value, "message edit draft");
    MessageEditDraft edit;
    edit.messageID = reader.text("messageID");
    edit.originalText = reader.text("originalText");
    edit.originalAttachments = optionalObjects(reader, "originalAttachments");
    edit.originalSkills = optionalObjects(reader, "originalSkills");
    edit.sourceTimeline = reader.optionalText("sourceTimeline");
    edit.sourceTextDigest = reader.optionalText("sourceTextDigest");
    edit.inputReviewRequired = reader.optionalBoolean("inputReviewRequired");
    edit.originalSubmissionReviews = optionalSet(reader, "originalSubmissionReviews");
    edit.inputPending = reader.optionalBoolean("inputPending");
    edit.sourcePrefix = reader.optionalText("sourcePrefix");
    return edit;
}

std::string queuedEditJSON(const QueuedEditDraft& edit)
{
    ObjectWriter writer;
    writer.text("editID", edit.editID)
        .text("turnID", edit.turnID)
        .text("rewrite", edit.rewrite)
        .text("originalDigest", edit.originalDigest)
        .optionalBoolean("beginOnly", edit.beginOnly)
        .optionalText("pending", edit.pending)
        .optionalText("sentDigest", edit.sentDigest);
    writeObjects(writer, "skills", edit.skills);
    writeObjects(writer, "originalSkills", edit.originalSkills);
    return writer.finish();
}

QueuedEditDraft queuedEditFrom(const JSON& value)
{
    RecordReader reader(value, "queued edit draft");
    QueuedEditDraft edit;
    edit.editID = reader.text("editID");
    edit.turnID = reader.text("turnID");
    edit.rewrite = reader.text("rewrite");
    edit.originalDigest = reader.text("originalDigest");
    edit.beginOnly = reader.optionalBoolean("beginOnly");
    edit.pending = reader.optionalText("pending");
    edit.sentDigest = reader.optionalText("sentDigest");
    edit.skills = optionalObjects(reader, "skills");
    edit.originalSkills = optionalObjects(reader, "originalSkills");
    return edit;
}

bool isBlank(std::string_view text)
{
    return Text::trimmedWhitespace(text).empty();
}

bool emptyList(const std::optional<std::vector<JSON>>& list)
{
    return !list || list->empty();
}

std::vector<JSON> sortedByEncoding(std::vector<JSON> values)
{
    std::sort(values.begin(), values.end(),
        [](const JSON& a, const JSON& b) { return JSON::encodedText(a) < JSON::encodedText(b); });
    return values;
}

std::set<std::string> idsOf(const std::optional<std::vector<JSON>>& values)
{
    std::set<std::string> ids;
    if (values)
        for (const JSON& value : *values)
            ids.insert(memberText(value, "id"));
    return ids;
}

} // namespace

std::string memberText(const JSON& object, std::string_view key)
{
    if (const JSONObject* members = object.objectIfAny())
        if (const JSON* member = members->find(key))
            if (const std::string* text = member->stringIfAny())
                return *text;
    return {};
}

std::string textDigest(std::string_view text)
{
    return sha256Hex(text);
}

std::string queuedEditDigest(std::string_view text, const std::vector<SkillChip>& skills)
{
    if (skills.empty())
        return textDigest(text);
    std::string input = "queue-edit-v2\n";
    const auto item = [&input](std::string_view value) {
        input += std::to_string(value.size());
        input += ':';
        input += value;
    };
    item(text);
    for (const SkillChip& chip : skills) {
        item(memberText(chip, "id"));
        item(memberText(chip, "contentHash"));
        item(memberText(chip, "metadataHash"));
        item(memberText(chip, "arguments"));
    }
    return textDigest(input);
}

QueuedEditDraft QueuedEditDraft::make(std::string editID, std::string turnID, std::string rewrite,
    std::string_view originalText, std::optional<std::string_view> sentText)
{
    QueuedEditDraft edit;
    edit.editID = std::move(editID);
    edit.turnID = std::move(turnID);
    edit.rewrite = std::move(rewrite);
    edit.originalDigest = textDigest(Text::trimmedWhitespace(originalText));
    if (sentText)
        edit.sentDigest = textDigest(*sentText);
    return edit;
}

std::string DraftRecord::jsonText() const
{
    ObjectWriter writer;
    writer.text("id", id).text("text", text);
    writeObjects(writer, "attachments", attachments);
    writeObjects(writer, "skills", skills);
    if (edit)
        writer.encoded("edit", editJSON(*edit));
    if (queuedEdit)
        writer.encoded("queuedEdit", queuedEditJSON(*queuedEdit));
    writeSet(writer, "submissionReviews", submissionReviews);
    return writer.finish();
}

DraftRecord DraftRecord::fromJSON(const JSON& value)
{
    RecordReader reader(value, "draft");
    DraftRecord draft;
    draft.id = reader.text("id");
    draft.text = reader.text("text");
    draft.attachments = optionalObjects(reader, "attachments");
    draft.skills = optionalObjects(reader, "skills");
    if (const JSON* edit = reader.find("edit"))
        draft.edit = editFrom(*edit);
    if (const JSON* queued = reader.find("queuedEdit"))
        draft.queuedEdit = queuedEditFrom(*queued);
    draft.submissionReviews = optionalSet(reader, "submissionReviews");
    return draft;
}

DraftRecord DraftRecord::decode(std::string_view bytes)
{
    return fromJSON(parseRecordJSON(bytes, "draft"));
}

bool DraftRecord::isEmpty() const
{
    return isBlank(text) && emptyList(attachments) && emptyList(skills);
}

bool DraftRecord::hasContent() const
{
    if (!isEmpty())
        return true;
    if (edit) {
        DraftRecord original;
        original.id = id;
        original.text = edit->originalText;
        original.attachments = edit->originalAttachments;
        original.skills = edit->originalSkills;
        if (!original.isEmpty())
            return true;
    }
    if (!queuedEdit)
        return false;
    if (queuedEdit->beginOnly == true)
        return false;
    if (textDigest(Text::trimmedWhitespace(queuedEdit->rewrite)) != queuedEdit->originalDigest)
        return true;
    return sortedByEncoding(queuedEdit->skills.value_or(std::vector<JSON> {}))
        != sortedByEncoding(queuedEdit->originalSkills.value_or(std::vector<JSON> {}));
}

DraftRecord DraftRecord::normalized() const
{
    DraftRecord copy = *this;
    if (!copy.attachments)
        copy.attachments.emplace();
    if (!copy.skills)
        copy.skills.emplace();
    if (!copy.submissionReviews)
        copy.submissionReviews.emplace();
    if (copy.edit) {
        if (!copy.edit->originalAttachments)
            copy.edit->originalAttachments.emplace();
        if (!copy.edit->originalSkills)
            copy.edit->originalSkills.emplace();
        if (!copy.edit->originalSubmissionReviews)
            copy.edit->originalSubmissionReviews.emplace();
        if (!copy.edit->inputReviewRequired)
            copy.edit->inputReviewRequired = false;
    }
    return copy;
}

DraftRecord DraftRecord::merged(const DraftRecord& other) const
{
    DraftRecord result = *this;
    const std::string_view added = Text::trimmedWhitespace(other.text);
    if (!added.empty())
        result.text = result.text.empty() ? std::string(added) : result.text + "\n\n" + std::string(added);
    std::vector<JSON> attachmentList = attachments.value_or(std::vector<JSON> {});
    std::set<std::string> attachmentIDs = idsOf(attachments);
    for (const JSON& attachment : other.attachments.value_or(std::vector<JSON> {}))
        if (attachmentIDs.insert(memberText(attachment, "id")).second)
            attachmentList.push_back(attachment);
    std::vector<JSON> skillList = skills.value_or(std::vector<JSON> {});
    std::set<std::string> skillIDs = idsOf(skills);
    for (const JSON& skill : other.skills.value_or(std::vector<JSON> {}))
        if (skillIDs.insert(memberText(skill, "id")).second)
            skillList.push_back(skill);
    StringSet reviews = submissionReviews.value_or(StringSet {});
    if (other.submissionReviews)
        reviews.insert(other.submissionReviews->begin(), other.submissionReviews->end());
    result.attachments = attachmentList.empty() ? std::nullopt : std::optional(std::move(attachmentList));
    result.skills = skillList.empty() ? std::nullopt : std::optional(std::move(skillList));
    result.submissionReviews = reviews.empty() ? std::nullopt : std::optional(std::move(reviews));
    return result;
}

bool DraftRecord::contains(const DraftRecord& other) const
{
    if (!text.starts_with(other.text))
        return false;
    const std::set<std::string> otherAttachments = idsOf(other.attachments);
    for (const std::string& attachment : idsOf(attachments))
        if (!otherAttachments.contains(attachment))
            return false;
    const std::set<std::string> otherSkills = idsOf(other.skills);
    for (const std::string& skill : idsOf(skills))
        if (!otherSkills.contains(skill))
            return false;
    const StringSet mine = submissionReviews.value_or(StringSet {});
    for (const std::string& review : other.submissionReviews.value_or(StringSet {}))
        if (!mine.contains(review))
            return false;
    return true;
}

void DraftRecord::addSubmissionReviews(const StringSet& keys)
{
    if (!isEmpty()) {
        StringSet reviews = submissionReviews.value_or(StringSet {});
        reviews.insert(keys.begin(), keys.end());
        submissionReviews = std::move(reviews);
    }
    if (edit) {
        DraftRecord original;
        original.id = id;
        original.text = edit->originalText;
        original.attachments = edit->originalAttachments;
        original.skills = edit->originalSkills;
        if (!original.isEmpty()) {
            StringSet reviews = edit->originalSubmissionReviews.value_or(StringSet {});
            reviews.insert(keys.begin(), keys.end());
            edit->originalSubmissionReviews = std::move(reviews);
        }
    }
}

std::string CommandIntent::jsonText() const
{
    ObjectWriter writer;
    writer.text("id", id)
        .text("sessionID", sessionID)
        .text("turnID", turnID)
        .text("text", text)
        .text("state", state)
        .optionalText("epoch", epoch);
    writeObjects(writer, "attachments", attachments);
    writeObjects(writer, "skills", skills);
    writer.optionalBoolean("draftReviewTracked", draftReviewTracked)
        .optionalText("queueEditID", queueEditID)
        .optionalText("submissionOwner", submissionOwner);
    return writer.finish();
}

CommandIntent CommandIntent::fromJSON(const JSON& value)
{
    RecordReader reader(value, "command intent");
    CommandIntent intent;
    intent.id = reader.text("id");
    intent.sessionID = reader.text("sessionID");
    intent.turnID = reader.text("turnID");
    intent.text = reader.text("text");
    intent.state = reader.text("state");
    intent.epoch = reader.optionalText("epoch");
    intent.attachments = optionalObjects(reader, "attachments");
    intent.skills = optionalObjects(reader, "skills");
    intent.draftReviewTracked = reader.optionalBoolean("draftReviewTracked");
    intent.queueEditID = reader.optionalText("queueEditID");
    intent.submissionOwner = reader.optionalText("submissionOwner");
    return intent;
}

CommandIntent CommandIntent::decode(std::string_view bytes)
{
    return fromJSON(parseRecordJSON(bytes, "command intent"));
}

} // namespace quix::app
