#include "Tools/ToolInputDisplay.h"

namespace quix {

JSONFields ToolInputDisplay::clamp(const JSON& arguments)
{
    std::string input = JSON::encodedText(arguments);
    if (input.empty())
        input = "null";
    const auto bytes = static_cast<std::int64_t>(input.size());
    JSONFields fields(3);
    fields[0].first = "input";
    fields[0].second = JSON(std::move(input));
    fields[1].first = "inputTruncated";
    fields[1].second = JSON(false);
    fields[2].first = "inputBytes";
    fields[2].second = JSON(bytes);
    return fields;
}

JSON addingFields(const JSON& value, const JSONFields& fields)
{
    if (fields.empty())
        return value;
    JSON result = JSON::isObject(value) ? value : JSON(JSON::Object {});
    for (const auto& [name, field] : fields)
        JSON::setMember(result, name, field);
    return result;
}

} // namespace quix
