// Redaction of a whole request document for the next-request preview.
//
// Everything is redacted first; then the members whose values belong to the
// protocol's fixed vocabulary are put back from the unredacted document, so
// that a protocol word ("message", "object") stays readable even when a
// secret happens to occur inside it. Text, arguments, call ids, names and
// every other string keep their fingerprints. The system's own tool
// definitions, offered unchanged, stay readable as they are defined; any
// other schema is walked keyword by keyword with only its structure kept.

#include "Capture/CaptureCredentials.h"

#include "ToolCalls/ToolDefinition.h"

#include <algorithm>
#include <array>

namespace quix {

namespace {

struct Vocabulary {
    std::string_view member;
    std::vector<std::string_view> accepted;
};

const std::array<Vocabulary, 5>& inputItemVocabulary()
{
    static const std::array<Vocabulary, 5> vocabulary { {
        { "type",
            { "message", "function_call", "function_call_output", "reasoning", "input_text", "output_text", "input_image",
                "summary_text", "refusal" } },
        { "role", { "system", "developer", "user", "assistant" } },
        { "status", { "completed" } },
        { "phase", { "commentary", "final_answer" } },
        { "detail", { "auto" } },
    } };
    return vocabulary;
}

bool isSchemaTypeName(const JSON& value)
{
    static constexpr std::array<std::string_view, 7> names { "object", "array", "string", "number", "integer", "boolean",
        "null" };
    const std::string* text = value.stringIfAny();
    return text && std::find(names.begin(), names.end(), *text) != names.end();
}

void putBack(JSON& result, const JSON& original, std::string_view member)
{
    JSON::setMember(result, std::string(member), JSON::member(original, member));
}

bool isPresent(const JSON& object, std::string_view member)
{
    const JSON::Object* members = object.objectIfAny();
    return members && members->contains(member);
}

} // namespace

const ToolDefinition* CaptureCredentials::toolDefinitionNamed(const std::vector<ToolDefinition>& tools, const JSON& tool)
{
    const std::string* name = JSON::member(tool, "name").stringIfAny();
    if (!name)
        return nullptr;
    const auto found = std::find_if(tools.begin(), tools.end(), [&](const ToolDefinition& d) { return d.name == *name; });
    return found == tools.end() ? nullptr : &*found;
}

JSON CaptureCredentials::redactRequestDocument(const JSON& document, const std::vector<ToolDefinition>& tools) const
{
    JSON result = redactJSON(document, false);
    if (const JSON::Array* input = JSON::member(document, "input").arrayIfAny()) {
        JSON::Array items;
        items.reserve(input->size());
        for (const JSON& item : *input)
            items.push_back(redactInputItem(item));
        JSON::setMember(result, "input", JSON(std::move(items)));
    }
    if (const JSON::Array* offered = JSON::member(document, "tools").arrayIfAny()) {
        JSON::Array redacted;
        redacted.reserve(offered->size());
        for (const JSON& tool : *offered)
            redacted.push_back(redactTool(tool, tools));
        JSON::setMember(result, "tools", JSON(std::move(redacted)));
    }
    if (JSON::equals(JSON::member(document, "include"), JSON::makeArray({ JSON("reasoning.encrypted_content") })))
        putBack(result, document, "include");
    const JSON& reasoning = JSON::member(document, "reasoning");
    if (reasoning.objectIfAny() && JSON::member(reasoning, "summary") == JSON("auto")) {
        JSON redactedReasoning = JSON::member(result, "reasoning");
        JSON::setMember(redactedReasoning, "summary", JSON("auto"));
        JSON::setMember(result, "reasoning", std::move(redactedReasoning));
    }
    return result;
}

JSON CaptureCredentials::redactInputItem(const JSON& item) const
{
    JSON result = redactJSON(item, false);
    for (const Vocabulary& entry : inputItemVocabulary()) {
        const std::string* value = JSON::member(item, entry.member).stringIfAny();
        if (value && std::find(entry.accepted.begin(), entry.accepted.end(), *value) != entry.accepted.end())
            putBack(result, item, entry.member);
    }
    for (const std::string_view nested : { "content", "output", "summary" }) {
        if (const JSON::Array* parts = JSON::member(item, nested).arrayIfAny()) {
            JSON::Array redacted;
            redacted.reserve(parts->size());
            for (const JSON& part : *parts)
                redacted.push_back(redactInputItem(part));
            JSON::setMember(result, std::string(nested), JSON(std::move(redacted)));
        }
    }
    return result;
}

JSON CaptureCredentials::redactTool(const JSON& tool, const std::vector<ToolDefinition>& tools) const
{
    const bool function = JSON::member(tool, "type") == JSON("function");
    if (function) {
        const ToolDefinition* known = toolDefinitionNamed(tools, tool);
        const std::string* description = JSON::member(tool, "description").stringIfAny();
        // A missing "parameters" reads as null.
        if (known && description && *description == known->description
            && JSON::equals(JSON::member(tool, "parameters"), known->schema)) {
            JSON result = redactJSON(tool, false);
            JSON::setMember(result, "type", JSON("function"));
            JSON::setMember(result, "name", JSON(known->name));
            JSON::setMember(result, "description", JSON(known->description));
            JSON::setMember(result, "parameters", redactKnownToolSchema(known->schema));
            return result;
        }
    }
    JSON result = redactJSON(tool, false);
    if (function) {
        JSON::setMember(result, "type", JSON("function"));
        JSON::setMember(result, "parameters", redactSchema(JSON::member(tool, "parameters")));
    }
    return result;
}

JSON CaptureCredentials::redactKnownToolSchema(const JSON& schema) const
{
    JSON result = schema;
    const JSON& model = JSON::member(JSON::member(schema, "properties"), "model");
    if (JSON::member(schema, "properties").objectIfAny() && model.objectIfAny() && isPresent(model, "enum")
        && !JSON::isNull(JSON::member(model, "enum"))) {
        JSON redactedModel = model;
        JSON::setMember(redactedModel, "enum", redactJSON(JSON::member(model, "enum"), false));
        JSON properties = JSON::member(schema, "properties");
        JSON::setMember(properties, "model", std::move(redactedModel));
        JSON::setMember(result, "properties", std::move(properties));
    }
    for (const std::string_view keyword : { "allOf", "anyOf", "oneOf" }) {
        if (const JSON::Array* elements = JSON::member(schema, keyword).arrayIfAny()) {
            JSON::Array redacted;
            redacted.reserve(elements->size());
            for (const JSON& element : *elements)
                redacted.push_back(redactKnownToolSchema(element));
            JSON::setMember(result, std::string(keyword), JSON(std::move(redacted)));
        }
    }
    return result;
}

JSON CaptureCredentials::redactSchema(const JSON& schema) const
{
    JSON result = redactJSON(schema, false);
    const JSON& type = JSON::member(schema, "type");
    if (isSchemaTypeName(type))
        putBack(result, schema, "type");
    else if (const JSON::Array* types = type.arrayIfAny();
             types && std::all_of(types->begin(), types->end(), isSchemaTypeName))
        putBack(result, schema, "type");
    for (const std::string_view keyword : { "properties", "$defs", "definitions" }) {
        if (const JSON::Object* named = JSON::member(schema, keyword).objectIfAny()) {
            JSON::Object rebuilt;
            for (const auto& member : *named)
                rebuilt.set(redactText(member.key), redactSchema(member.value));
            JSON::setMember(result, std::string(keyword), JSON(std::move(rebuilt)));
        }
    }
    for (const std::string_view keyword : { "items", "additionalProperties", "not" }) {
        const JSON& single = JSON::member(schema, keyword);
        if (single.objectIfAny())
            JSON::setMember(result, std::string(keyword), redactSchema(single));
    }
    for (const std::string_view keyword : { "allOf", "anyOf", "oneOf", "prefixItems" }) {
        if (const JSON::Array* elements = JSON::member(schema, keyword).arrayIfAny()) {
            JSON::Array redacted;
            redacted.reserve(elements->size());
            for (const JSON& element : *elements)
                redacted.push_back(redactSchema(element));
            JSON::setMember(result, std::string(keyword), JSON(std::move(redacted)));
        }
    }
    return result;
}

JSON CaptureCredentials::redactPathAndText(const JSON& object) const
{
    if (!object.objectIfAny())
        return object;
    JSON result = object;
    for (const std::string_view member : { "path", "text" }) {
        const JSON& value = JSON::member(object, member);
        if (isPresent(object, member) && !JSON::isNull(value))
            JSON::setMember(result, std::string(member), redactJSON(value, false));
    }
    return result;
}

} // namespace quix
