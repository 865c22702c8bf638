#include "Tools/ToolInputDisplay.h"

namespace quix {

JSONFields ToolInputDisplay::clamp(const JSON& arguments)
{
    std::string input = JSON::encodedText(arguments);
    if (input.empty())
        input = "null";
    const auto bytes = static_cast<std::int64_t>(input.size());
    JSONFields fields;
    fields.emplace_back("input", JSON(std::move(input)));
    fields.emplace_back("inputTruncated", JSON(false));
    fields.emplace_back("inputBytes", JSON(bytes));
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
