#include "Session/FrozenSkill.h"

#include "Shared/RecordCoding.h"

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

} // namespace quix
