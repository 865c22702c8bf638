#include "Provider/ToolArguments.h"

#include "Provider/RegularExpression.h"
#include "Provider/ToolArguments+Patterns.h"
#include "Text/Text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace quix::QuixProviderRules {

namespace {

bool hasTypeName(const JSON& value, std::string_view name)
{
    switch (value.kind()) {
    case JSON::Kind::Object: return name == "object";
    case JSON::Kind::Array: return name == "array";
    case JSON::Kind::String: return name == "string";
    case JSON::Kind::Bool: return name == "boolean";
    case JSON::Kind::Null: return name == "null";
    case JSON::Kind::Number: {
        if (name == "number")
            return true;
        const double number = *value.numberIfAny();
        return name == "integer" && std::isfinite(number) && std::trunc(number) == number;
    }
    }
    return false;
}

const JSON* keyword(const JSON::Object& schema, std::string_view name)
{
    return schema.find(name);
}

// A whole-number limit, or none for a keyword that is absent or not one.
std::optional<double> wholeLimit(const JSON::Object& schema, std::string_view name)
{
    const JSON* value = keyword(schema, name);
    if (!value || !JSON::integerValue(*value))
        return std::nullopt;
    return *value->numberIfAny();
}

std::optional<double> numericKeyword(const JSON::Object& schema, std::string_view name)
{
    const JSON* value = keyword(schema, name);
    if (!value || !value->numberIfAny())
        return std::nullopt;
    return *value->numberIfAny();
}

std::size_t scalarCount(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A hash under which values that JSON::equals finds equal collide: texts by
// their NFC form, both zeros alike, object members in any order. An object
// hashes its members in a canonical order (by the hash of the key's NFC
// form, then of the value) and mixes them in that order, so that objects
// which only swap values between keys do not collide: a sum of member
// hashes would give every permutation of the same values one hash.
std::size_t equalityHash(const JSON& value, std::size_t depth);

std::size_t mixed(std::size_t hash, std::size_t next)
{
    return (hash ^ next) * 1'099'511'628'211ULL + (hash >> 29);
}

std::size_t objectHash(const JSON::Object& members, std::size_t depth)
{
    std::vector<std::pair<std::size_t, std::size_t>> hashed;
    hashed.reserve(members.size());
    for (const JSONMember& member : members)
        hashed.emplace_back(std::hash<std::string> {}(Text::nfc(member.key)), equalityHash(member.value, depth + 1));
    std::sort(hashed.begin(), hashed.end());
    std::size_t hash = 6;
    for (const auto& [key, value] : hashed)
        hash = mixed(mixed(hash, key), value);
    return hash;
}

std::size_t equalityHash(const JSON& value, std::size_t depth)
{
    if (depth > schemaDepthLimit)
        return 0;
    switch (value.kind()) {
    case JSON::Kind::Null: return 1;
    case JSON::Kind::Bool: return *value.boolIfAny() ? 2 : 3;
    case JSON::Kind::Number: {
        const double number = *value.numberIfAny();
        return number == 0 ? 4 : std::hash<double> {}(number);
    }
    case JSON::Kind::String: return std::hash<std::string> {}(Text::nfc(*value.stringIfAny()));
    case JSON::Kind::Array: {
        std::size_t hash = 5;
        for (const JSON& element : *value.arrayIfAny())
            hash = mixed(hash, equalityHash(element, depth + 1));
        return hash;
    }
    case JSON::Kind::Object: return objectHash(*value.objectIfAny(), depth);
    }
    return 0;
}

// No two elements equal. Elements are grouped by hash first, so a long array
// costs one pass and a sort, not a comparison of every pair.
bool hasUniqueElements(const JSON::Array& elements)
{
    std::vector<std::pair<std::size_t, std::size_t>> keyed;
    keyed.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
        keyed.emplace_back(equalityHash(elements[i], 0), i);
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t start = 0; start < keyed.size();) {
        std::size_t end = start + 1;
        while (end < keyed.size() && keyed[end].first == keyed[start].first)
            ++end;
        for (std::size_t a = start; a < end; ++a) {
            for (std::size_t b = a + 1; b < end; ++b) {
                if (JSON::equals(elements[keyed[a].second], elements[keyed[b].second]))
                    return false;
            }
        }
        start = end;
    }
    return true;
}

using detail::SchemaPatterns;

bool accepts(const JSON& value, const JSON& schema, std::size_t depth, SchemaPatterns& patterns);

bool acceptsObject(const JSON::Object& members, const JSON::Object& schema, std::size_t depth, SchemaPatterns& patterns)
{
    if (const JSON* required = keyword(schema, "required")) {
        if (const JSON::Array* names = required->arrayIfAny()) {
            for (const JSON& name : *names) {
                const std::string* text = name.stringIfAny();
                if (!members.contains(text ? std::string_view(*text) : std::string_view()))
                    return false;
            }
        }
    }
    const JSON::Object* properties = keyword(schema, "properties") ? keyword(schema, "properties")->objectIfAny() : nullptr;
    const JSON::Object* patternSchemas
        = keyword(schema, "patternProperties") ? keyword(schema, "patternProperties")->objectIfAny() : nullptr;
    const JSON* additional = keyword(schema, "additionalProperties");
    for (const JSONMember& member : members) {
        if (const JSON* property = properties ? properties->find(member.key) : nullptr) {
            if (!accepts(member.value, *property, depth + 1, patterns))
                return false;
            continue;
        }
        bool anyPatternMatched = false;
        if (patternSchemas) {
            for (const JSONMember& pattern : *patternSchemas) {
                // A pattern that does not compile, or whose search hits the
                // engine's limits, matches no name.
                if (patterns.search(pattern.key, member.key) != RegularExpression::Search::found)
                    continue;
                anyPatternMatched = true;
                if (!accepts(member.value, pattern.value, depth + 1, patterns))
                    return false;
            }
        }
        if (!anyPatternMatched && additional && !accepts(member.value, *additional, depth + 1, patterns))
            return false;
    }
    if (const std::optional<double> least = wholeLimit(schema, "minProperties"); least && static_cast<double>(members.size()) < *least)
        return false;
    if (const std::optional<double> most = wholeLimit(schema, "maxProperties"); most && static_cast<double>(members.size()) > *most)
        return false;
    return true;
}

bool acceptsArray(const JSON::Array& elements, const JSON::Object& schema, std::size_t depth, SchemaPatterns& patterns)
{
    const double count = static_cast<double>(elements.size());
    if (const std::optional<double> least = wholeLimit(schema, "minItems"); least && count < *least)
        return false;
    if (const std::optional<double> most = wholeLimit(schema, "maxItems"); most && count > *most)
        return false;
    if (const JSON* unique = keyword(schema, "uniqueItems"); unique && unique->boolIfAny() && *unique->boolIfAny()
        && !hasUniqueElements(elements))
        return false;

    static const JSON::Array none;
    const JSON* items = keyword(schema, "items");
    const JSON::Array* itemList = items ? items->arrayIfAny() : nullptr;
    const bool itemsArePositional = itemList && !itemList->empty();
    const JSON::Array* positional = &none;
    if (const JSON* prefixItems = keyword(schema, "prefixItems"))
        positional = prefixItems->arrayIfAny() ? prefixItems->arrayIfAny() : &none;
    else if (itemsArePositional)
        positional = itemList;
    const std::size_t fixed = std::min(positional->size(), elements.size());
    for (std::size_t i = 0; i < fixed; ++i) {
        if (!accepts(elements[i], (*positional)[i], depth + 1, patterns))
            return false;
    }
    if (items && !itemsArePositional) {
        for (std::size_t i = positional->size(); i < elements.size(); ++i) {
            if (!accepts(elements[i], *items, depth + 1, patterns))
                return false;
        }
    }
    return true;
}

bool acceptsString(const std::string& text, const JSON::Object& schema, SchemaPatterns& patterns)
{
    const double count = static_cast<double>(scalarCount(text));
    if (const std::optional<double> least = wholeLimit(schema, "minLength"); least && count < *least)
        return false;
    if (const std::optional<double> most = wholeLimit(schema, "maxLength"); most && count > *most)
        return false;
    if (const JSON* pattern = keyword(schema, "pattern"); pattern && pattern->stringIfAny()) {
        // A pattern that does not compile, or whose search hits the engine's
        // limits, imposes nothing.
        if (patterns.search(*pattern->stringIfAny(), text) == RegularExpression::Search::notFound
            && patterns.isValid(*pattern->stringIfAny()))
            return false;
    }
    return true;
}

bool acceptsNumber(double number, const JSON::Object& schema)
{
    if (const std::optional<double> bound = numericKeyword(schema, "minimum"); bound && !(number >= *bound))
        return false;
    if (const std::optional<double> bound = numericKeyword(schema, "maximum"); bound && !(number <= *bound))
        return false;
    if (const std::optional<double> bound = numericKeyword(schema, "exclusiveMinimum"); bound && !(number > *bound))
        return false;
    if (const std::optional<double> bound = numericKeyword(schema, "exclusiveMaximum"); bound && !(number < *bound))
        return false;
    if (const std::optional<double> step = numericKeyword(schema, "multipleOf"); step && *step > 0) {
        const double quotient = number / *step;
        if (!std::isfinite(quotient) || std::trunc(quotient) != quotient)
            return false;
    }
    return true;
}

bool acceptsCombinations(const JSON& value, const JSON::Object& schema, std::size_t depth, SchemaPatterns& patterns)
{
    auto list = [&schema](std::string_view name) -> const JSON::Array* {
        const JSON* found = keyword(schema, name);
        return found ? found->arrayIfAny() : nullptr;
    };
    if (const JSON::Array* all = list("allOf")) {
        for (const JSON& subschema : *all) {
            if (!accepts(value, subschema, depth + 1, patterns))
                return false;
        }
    }
    if (const JSON::Array* any = list("anyOf"); any && !any->empty()) {
        const bool someAccepts = std::any_of(any->begin(), any->end(),
            [&](const JSON& subschema) { return accepts(value, subschema, depth + 1, patterns); });
        if (!someAccepts)
            return false;
    }
    if (const JSON::Array* one = list("oneOf"); one && !one->empty()) {
        std::size_t accepted = 0;
        for (const JSON& subschema : *one) {
            if (accepts(value, subschema, depth + 1, patterns) && ++accepted > 1)
                return false;
        }
        if (accepted != 1)
            return false;
    }
    if (const JSON* negated = keyword(schema, "not"); negated && accepts(value, *negated, depth + 1, patterns))
        return false;
    return true;
}

bool accepts(const JSON& value, const JSON& schemaValue, std::size_t depth, SchemaPatterns& patterns)
{
    if (const bool* flag = schemaValue.boolIfAny())
        return *flag;
    const JSON::Object* schema = schemaValue.objectIfAny();
    if (!schema || depth > schemaDepthLimit)
        return true;

    const std::vector<std::string> types = schemaTypes(schemaValue);
    if (!types.empty()
        && std::none_of(types.begin(), types.end(), [&value](const std::string& name) { return hasTypeName(value, name); }))
        return false;
    if (const JSON* options = keyword(*schema, "enum"); options && options->arrayIfAny()) {
        const JSON::Array& elements = *options->arrayIfAny();
        if (std::none_of(elements.begin(), elements.end(), [&value](const JSON& element) { return JSON::equals(value, element); }))
            return false;
    }
    if (const JSON* constant = keyword(*schema, "const"); constant && !JSON::equals(value, *constant))
        return false;

    if (const JSON::Object* members = value.objectIfAny(); members && !acceptsObject(*members, *schema, depth, patterns))
        return false;
    if (const JSON::Array* elements = value.arrayIfAny(); elements && !acceptsArray(*elements, *schema, depth, patterns))
        return false;
    if (const std::string* text = value.stringIfAny(); text && !acceptsString(*text, *schema, patterns))
        return false;
    if (const double* number = value.numberIfAny(); number && !acceptsNumber(*number, *schema))
        return false;
    return acceptsCombinations(value, *schema, depth, patterns);
}

bool holdsReference(const JSON& value, std::size_t depth)
{
    if (depth > schemaDepthLimit)
        return true;
    if (const JSON::Object* members = value.objectIfAny()) {
        if (members->contains("$ref"))
            return true;
        return std::any_of(members->begin(), members->end(),
            [depth](const JSONMember& member) { return holdsReference(member.value, depth + 1); });
    }
    if (const JSON::Array* elements = value.arrayIfAny()) {
        return std::any_of(elements->begin(), elements->end(),
            [depth](const JSON& element) { return holdsReference(element, depth + 1); });
    }
    return false;
}

} // namespace

std::vector<std::string> schemaTypes(const JSON& schema)
{
    const JSON& type = JSON::member(schema, "type");
    if (const std::string* name = type.stringIfAny())
        return { *name };
    std::vector<std::string> names;
    if (const JSON::Array* elements = type.arrayIfAny()) {
        for (const JSON& element : *elements) {
            if (const std::string* name = element.stringIfAny())
                names.push_back(*name);
        }
    }
    return names;
}

bool containsReference(const JSON& schema)
{
    return holdsReference(schema, 0);
}

bool schemaAccepts(const JSON& value, const JSON& schema)
{
    SchemaPatterns patterns;
    return accepts(value, schema, 0, patterns);
}

namespace detail {

const RegularExpression& SchemaPatterns::compiled(std::string_view source)
{
    auto found = compiled_.find(source);
    if (found == compiled_.end())
        found = compiled_.try_emplace(std::string(source), source, RegularExpression::CaseSensitivity::sensitive).first;
    return found->second;
}

RegularExpression::Search SchemaPatterns::search(std::string_view source, std::string_view text)
{
    return compiled(source).search(text, budget_);
}

bool SchemaPatterns::isValid(std::string_view source)
{
    return compiled(source).isValid();
}

bool schemaAccepts(const JSON& value, const JSON& schema, SchemaPatterns& patterns)
{
    return accepts(value, schema, 0, patterns);
}

} // namespace detail

} // namespace quix::QuixProviderRules
