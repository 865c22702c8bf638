#include "Session/Submission.h"

#include "Values/RecordCoding.h"
#include "Text/Text.h"

#include <algorithm>
#include <cmath>

namespace quix {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

std::string_view trimReplacementCharacters(std::string_view text)
{
    while (text.starts_with(replacementCharacter))
        text.remove_prefix(replacementCharacter.size());
    while (text.ends_with(replacementCharacter))
        text.remove_suffix(replacementCharacter.size());
    return text;
}

// The byte length of the UTF-8 sequence that starts with `lead`; the text is
// well-formed, so the lead byte alone decides.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    return 2;
}

bool hasNumberWithoutJSONForm(const JSON& value)
{
    if (const double* number = value.numberIfAny())
        return !std::isfinite(*number);
    if (const JSON::Array* elements = value.arrayIfAny())
        return std::any_of(elements->begin(), elements->end(), hasNumberWithoutJSONForm);
    if (const JSON::Object* members = value.objectIfAny()) {
        return std::any_of(members->begin(), members->end(),
            [](const JSONMember& member) { return hasNumberWithoutJSONForm(member.value); });
    }
    return false;
}

constexpr auto submissionTable = RecordCoding::table("submission", {
    RecordCoding::required<&Submission::commandID>("commandID"),
    RecordCoding::required<&Submission::turnID>("turnID"),
    RecordCoding::required<&Submission::text>("text"),
    RecordCoding::required<&Submission::attachments>("attachments"),
    RecordCoding::required<&Submission::skills>("skills"),
    RecordCoding::optional<&Submission::model>("model"),
    RecordCoding::optional<&Submission::thinkingLevel>("thinkingLevel"),
    RecordCoding::optional<&Submission::contextWindow>("contextWindow"),
    RecordCoding::optional<&Submission::maxOutputTokens>("maxOutputTokens"),
    RecordCoding::optional<&Submission::modelOutputLimit>("modelOutputLimit"),
    RecordCoding::optional<&Submission::input>("input"),
    RecordCoding::optional<&Submission::subagentModels>("subagentModels"),
    RecordCoding::optional<&Submission::textRevision>("textRevision"),
});

} // namespace

std::string clampDisplayText(std::string_view text, std::int64_t limit)
{
    std::string repaired;
    if (!Text::isValidUTF8(text)) {
        repaired = Text::repairedUTF8(text);
        text = repaired;
    }
    while (text.starts_with(replacementCharacter))
        text.remove_prefix(replacementCharacter.size());
    constexpr std::int64_t quotationMarks = 2;
    if (quotationMarks + JSON::stringContentSize(text) <= limit)
        return std::string(trimReplacementCharacters(text));
    std::int64_t size = quotationMarks;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[end])), text.size() - end);
        const std::int64_t added = JSON::stringContentSize(text.substr(end, length));
        if (size + added > limit)
            break;
        size += added;
        end += length;
    }
    return std::string(trimReplacementCharacters(text.substr(0, end)));
}

JSON Submission::encoded() const
{
    return submissionTable.encode(*this);
}

JSON Submission::jsonValue() const
{
    // Reading the canonical text back gives the coding itself, except that a
    // number without a JSON form (NaN or an infinity inside an attachment)
    // fails to encode; then the record carries no submission. Looking for
    // such a number spares every state record an encoding and a parse of
    // each waiting message.
    JSON coding = encoded();
    if (hasNumberWithoutJSONForm(coding))
        return JSON(JSON::Object {});
    return coding;
}

Submission Submission::decode(const JSON& value)
{
    return submissionTable.decode(value);
}

JSON Submission::queueRow() const
{
    const std::string shown = clampDisplayText(text, rowTextLimit);
    RecordCoding::ObjectBuilder builder;
    builder.add("turnId", JSON(turnID));
    builder.add("commandId", JSON(commandID));
    builder.add("textBytes", JSON(text.size()));
    builder.add("textTruncated", JSON(shown.size() < text.size()));
    builder.add("text", JSON(shown));
    builder.addIfPresent("model", model);
    builder.addIfPresent("thinkingLevel", thinkingLevel);
    builder.addIfPresent("textRevision", textRevision);
    builder.addIfPresent("contextWindow", contextWindow);
    builder.addIfPresent("maxOutputTokens", maxOutputTokens);
    builder.addIfPresent("modelOutputLimit", modelOutputLimit);
    return builder.build();
}

std::vector<std::string> Submission::skillVersionKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(skills.size());
    for (const FrozenSkill& skill : skills)
        keys.push_back(skill.versionKey());
    return keys;
}

} // namespace quix
