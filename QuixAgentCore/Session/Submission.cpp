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

JSON stringArray(const std::vector<std::string>& texts)
{
    JSON::Array elements;
    elements.reserve(texts.size());
    for (const std::string& text : texts)
        elements.emplace_back(text);
    return JSON(std::move(elements));
}

template<class Element, class Decode>
std::optional<std::vector<Element>> optionalList(const RecordCoding::MemberReader& reader, std::string_view key, Decode decode)
{
    const JSON* member = reader.optional(key);
    if (!member)
        return std::nullopt;
    const JSON::Array* elements = member->arrayIfAny();
    if (!elements)
        reader.fail(key);
    std::vector<Element> list;
    list.reserve(elements->size());
    for (const JSON& element : *elements)
        list.push_back(decode(element));
    return list;
}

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
    RecordCoding::ObjectBuilder builder;
    builder.add("commandID", JSON(commandID));
    builder.add("turnID", JSON(turnID));
    builder.add("text", JSON(text));
    builder.add("attachments", JSON(attachments));
    JSON::Array skillValues;
    skillValues.reserve(skills.size());
    for (const FrozenSkill& skill : skills)
        skillValues.push_back(skill.jsonValue());
    builder.add("skills", JSON(std::move(skillValues)));
    builder.addIfPresent("model", model);
    builder.addIfPresent("thinkingLevel", thinkingLevel);
    builder.addIfPresent("contextWindow", contextWindow);
    builder.addIfPresent("maxOutputTokens", maxOutputTokens);
    builder.addIfPresent("modelOutputLimit", modelOutputLimit);
    if (input)
        builder.add("input", stringArray(*input));
    if (subagentModels) {
        JSON::Array grants;
        grants.reserve(subagentModels->size());
        for (const SubagentModelGrant& grant : *subagentModels)
            grants.push_back(grant.jsonValue());
        builder.add("subagentModels", JSON(std::move(grants)));
    }
    builder.addIfPresent("textRevision", textRevision);
    return builder.build();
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
    const RecordCoding::MemberReader reader(value, "submission");
    Submission submission;
    submission.commandID = reader.text("commandID");
    submission.turnID = reader.text("turnID");
    submission.text = reader.text("text");
    submission.attachments = reader.array("attachments");
    for (const JSON& skill : reader.array("skills"))
        submission.skills.push_back(FrozenSkill::decode(skill));
    submission.model = reader.optionalText("model");
    submission.thinkingLevel = reader.optionalText("thinkingLevel");
    submission.contextWindow = reader.optionalInteger("contextWindow");
    submission.maxOutputTokens = reader.optionalInteger("maxOutputTokens");
    submission.modelOutputLimit = reader.optionalInteger("modelOutputLimit");
    submission.input = optionalList<std::string>(reader, "input", [&](const JSON& element) {
        const std::string* kind = element.stringIfAny();
        if (!kind)
            reader.fail("input");
        return *kind;
    });
    submission.subagentModels = optionalList<SubagentModelGrant>(reader, "subagentModels", SubagentModelGrant::decode);
    submission.textRevision = reader.optionalInteger("textRevision");
    return submission;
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
