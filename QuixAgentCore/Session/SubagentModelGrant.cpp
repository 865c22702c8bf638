#include "Session/SubagentModelGrant.h"

#include "Values/RecordCoding.h"

namespace quix {

namespace {

JSON stringArray(const std::vector<std::string>& texts)
{
    JSON::Array elements;
    elements.reserve(texts.size());
    for (const std::string& text : texts)
        elements.emplace_back(text);
    return JSON(std::move(elements));
}

std::optional<std::vector<std::string>> optionalStrings(const RecordCoding::MemberReader& reader, std::string_view key)
{
    const JSON* member = reader.optional(key);
    if (!member)
        return std::nullopt;
    return reader.textsOf(*member, key);
}

} // namespace

JSON SubagentModelGrant::jsonValue() const
{
    RecordCoding::ObjectBuilder builder;
    builder.add("model", JSON(model));
    builder.addIfPresent("thinkingLevel", thinkingLevel);
    builder.addIfPresent("contextWindow", contextWindow);
    builder.addIfPresent("maxOutputTokens", maxOutputTokens);
    builder.addIfPresent("modelOutputLimit", modelOutputLimit);
    if (input)
        builder.add("input", stringArray(*input));
    if (reasoning)
        builder.add("reasoning", stringArray(*reasoning));
    return builder.build();
}

SubagentModelGrant SubagentModelGrant::decode(const JSON& value)
{
    const RecordCoding::MemberReader reader(value, "subagent model grant");
    SubagentModelGrant grant;
    grant.model = reader.text("model");
    grant.thinkingLevel = reader.optionalText("thinkingLevel");
    grant.contextWindow = reader.optionalInteger("contextWindow");
    grant.maxOutputTokens = reader.optionalInteger("maxOutputTokens");
    grant.modelOutputLimit = reader.optionalInteger("modelOutputLimit");
    grant.input = optionalStrings(reader, "input");
    grant.reasoning = optionalStrings(reader, "reasoning");
    return grant;
}

} // namespace quix
