#include "Session/FrozenSkill.h"

#include "Values/RecordCoding.h"

namespace quix {

namespace {

constexpr auto frozenSkillTable = RecordCoding::table("frozen skill", {
    RecordCoding::required<&FrozenSkill::id>("id"),
    RecordCoding::required<&FrozenSkill::name>("name"),
    RecordCoding::required<&FrozenSkill::path>("path"),
    RecordCoding::required<&FrozenSkill::baseDir>("baseDir"),
    RecordCoding::required<&FrozenSkill::body>("body"),
    RecordCoding::required<&FrozenSkill::contentHash>("contentHash"),
    RecordCoding::required<&FrozenSkill::metadataHash>("metadataHash"),
    RecordCoding::required<&FrozenSkill::arguments>("arguments"),
    RecordCoding::optional<&FrozenSkill::description>("description"),
    RecordCoding::optional<&FrozenSkill::scope>("scope"),
    RecordCoding::optional<&FrozenSkill::policy>("policy"),
});

} // namespace

JSON FrozenSkill::jsonValue() const
{
    return frozenSkillTable.encode(*this);
}

FrozenSkill FrozenSkill::decode(const JSON& value)
{
    return frozenSkillTable.decode(value);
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
