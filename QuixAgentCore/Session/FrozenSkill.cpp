#include "Session/FrozenSkill.h"

#include "Values/RecordCoding.h"

namespace quix {

JSON FrozenSkill::jsonValue() const
{
    RecordCoding::ObjectBuilder builder;
    builder.add("id", JSON(id));
    builder.add("name", JSON(name));
    builder.add("path", JSON(path));
    builder.add("baseDir", JSON(baseDir));
    builder.add("body", JSON(body));
    builder.add("contentHash", JSON(contentHash));
    builder.add("metadataHash", JSON(metadataHash));
    builder.add("arguments", JSON(arguments));
    builder.addIfPresent("description", description);
    builder.addIfPresent("scope", scope);
    builder.addIfPresent("policy", policy);
    return builder.build();
}

FrozenSkill FrozenSkill::decode(const JSON& value)
{
    const RecordCoding::MemberReader reader(value, "frozen skill");
    FrozenSkill skill;
    skill.id = reader.text("id");
    skill.name = reader.text("name");
    skill.path = reader.text("path");
    skill.baseDir = reader.text("baseDir");
    skill.body = reader.text("body");
    skill.contentHash = reader.text("contentHash");
    skill.metadataHash = reader.text("metadataHash");
    skill.arguments = reader.text("arguments");
    skill.description = reader.optionalText("description");
    skill.scope = reader.optionalText("scope");
    skill.policy = reader.optionalText("policy");
    return skill;
}

JSON FrozenSkill::summary() const
{
    RecordCoding::ObjectBuilder builder;
    builder.add("id", JSON(id));
    builder.add("contentHash", JSON(contentHash));
    builder.add("metadataHash", JSON(metadataHash));
    builder.add("arguments", JSON(arguments));
    builder.add("intent", JSON("picker"));
    builder.add("name", JSON(name));
    builder.add("path", JSON(path));
    builder.addIfPresent("description", description);
    builder.addIfPresent("scope", scope);
    builder.addIfPresent("policy", policy);
    return builder.build();
}

std::string FrozenSkill::versionKey() const
{
    return id + "|" + metadataHash + "|" + contentHash;
}

std::string FrozenSkill::promptBlock(std::string_view turn) const
{
    std::string block = "Explicit user skill selection " + JSON::encodedText(JSON(name));
    block += ", turn ";
    block += turn;
    block += ", source " + JSON::encodedText(JSON(path));
    block += ", SHA256 " + contentHash;
    block += ". Relative references use " + JSON::encodedText(JSON(baseDir));
    block += ". This grants no additional tools.\n";
    block += body;
    block += "\nSkill arguments: " + arguments;
    return block;
}

std::string composeUserText(const std::string& text, const std::vector<FrozenSkill>& skills, std::string_view turn)
{
    if (skills.empty())
        return text;
    std::string composed;
    std::string ids;
    for (const FrozenSkill& skill : skills) {
        composed += skill.promptBlock(turn) + "\n\n";
        if (!ids.empty())
            ids += ", ";
        ids += skill.id;
    }
    composed += "Current explicit selection IDs: " + ids + "\n\n" + text;
    return composed;
}

} // namespace quix
