#include "Provider/ToolArguments.h"

#include "Provider/ToolArguments+Patterns.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

// The conversions between strings and numbers follow JavaScript's, because
// the tool schemas and the arguments models write were made for JavaScript
// tool hosts: "0x1F" is 31, " 7 " is 7, "" is 0, and 1e21 prints as "1e+21".

namespace quix::QuixProviderRules {

namespace {

const JSON emptySchema = JSON::Object {};

const JSON& asSchema(const JSON& schema)
{
    return JSON::isObject(schema) ? schema : emptySchema;
}

// ECMAScript's white space and line terminators, as UTF-8.
constexpr std::array<std::string_view, 25> ecmaScriptSpaces {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    "\xEF\xBB\xBF",
};

std::size_t leadingSpace(std::string_view text)
{
    for (std::string_view space : ecmaScriptSpaces) {
        if (text.substr(0, space.size()) == space)
            return space.size();
    }
    return 0;
}

std::size_t trailingSpace(std::string_view text)
{
    for (std::string_view space : ecmaScriptSpaces) {
        if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space)
            return space.size();
    }
    return 0;
}

std::string_view trimmedECMAScript(std::string_view text)
{
    while (std::size_t length = leadingSpace(text))
        text.remove_prefix(length);
    while (std::size_t length = trailingSpace(text))
        text.remove_suffix(length);
    return text;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int digitValue(char c, int base)
{
    int value = 99;
    if (isDigit(c))
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// The decimal literal "[+-]digits[.digits][e[+-]digits]" or "[+-].digits[…]"
// as the nearest double; NaN when the text has another shape.
double decimalLiteral(std::string_view text)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    std::size_t i = 0;
    std::size_t integerDigits = 0;
    while (i < body.size() && isDigit(body[i]))
        ++i, ++integerDigits;
    std::size_t fractionDigits = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && isDigit(body[i]))
            ++i, ++fractionDigits;
    }
    if (integerDigits == 0 && fractionDigits == 0)
        return nan;
    const std::size_t mantissaEnd = i;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        const std::size_t exponentStart = i;
        while (i < body.size() && isDigit(body[i]))
            ++i;
        if (i == exponentStart)
            return nan;
    }
    if (i != body.size())
        return nan;

    // from_chars reads no "+" in the exponent's place either way, and no
    // leading sign: the sign was taken off above.
    double magnitude = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: JavaScript gives infinity or
        // zero. The decimal exponent of the first significant digit decides.
        const std::string_view mantissa = body.substr(0, mantissaEnd);
        const std::size_t firstSignificant = mantissa.find_first_of("123456789");
        std::int64_t exponent = 0;
        if (mantissaEnd < body.size()) {
            std::string_view exponentText = body.substr(mantissaEnd + 1);
            const bool exponentNegative = exponentText.front() == '-';
            if (exponentText.front() == '+' || exponentText.front() == '-')
                exponentText.remove_prefix(1);
            for (char c : exponentText)
                exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
            if (exponentNegative)
                exponent = -exponent;
        }
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const std::int64_t position = firstSignificant == std::string_view::npos
            ? std::numeric_limits<std::int64_t>::min() / 2
            : static_cast<std::int64_t>(point) - static_cast<std::int64_t>(firstSignificant);
        magnitude = position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return nan;
    }
    return negative ? -magnitude : magnitude;
}

JSON convertedScalar(const JSON& value, std::string_view type)
{
    switch (value.kind()) {
    case JSON::Kind::String: {
        const std::string& text = *value.stringIfAny();
        if (type == "number" || type == "integer") {
            if (trimmedECMAScript(text).empty())
                return value;
            const double number = stringToNumber(text);
            if (!std::isfinite(number) || (type == "integer" && std::trunc(number) != number))
                return value;
            return JSON(number);
        }
        if (type == "boolean") {
            if (text == "true")
                return JSON(true);
            if (text == "false")
                return JSON(false);
            return value;
        }
        if (type == "null" && text.empty())
            return JSON();
        return value;
    }
    case JSON::Kind::Number: {
        const double number = *value.numberIfAny();
        if (type == "boolean" && (number == 1 || number == 0))
            return JSON(number == 1);
        if (type == "string")
            return JSON(numberToString(number));
        if (type == "null" && number == 0)
            return JSON();
        return value;
    }
    case JSON::Kind::Bool: {
        const bool flag = *value.boolIfAny();
        if (type == "number" || type == "integer")
            return JSON(flag ? 1 : 0);
        if (type == "string")
            return JSON(flag ? "true" : "false");
        if (type == "null" && !flag)
            return JSON();
        return value;
    }
    case JSON::Kind::Null:
        if (type == "number" || type == "integer")
            return JSON(0);
        if (type == "boolean")
            return JSON(false);
        if (type == "string")
            return JSON("");
        return value;
    case JSON::Kind::Array:
    case JSON::Kind::Object:
        return value;
    }
    return value;
}

bool hasTypeName(const JSON& value, std::string_view name)
{
    // The same type names the validator uses: a schema that accepts exactly
    // this type says yes.
    return schemaAccepts(value, JSON::makeObject({ { "type", JSON(name) } }));
}

JSON dropNulls(const JSON& value, const JSON& schemaValue, std::size_t depth)
{
    if (depth > schemaDepthLimit)
        return value;
    const JSON& schema = asSchema(schemaValue);
    if (const JSON::Object* members = value.objectIfAny()) {
        const JSON::Object* properties = JSON::member(schema, "properties").objectIfAny();
        if (!properties)
            return value;
        const JSON::Array* requiredList = JSON::member(schema, "required").arrayIfAny();
        auto isRequired = [requiredList](std::string_view name) {
            return requiredList && std::any_of(requiredList->begin(), requiredList->end(), [name](const JSON& entry) {
                const std::string* text = entry.stringIfAny();
                return text && JSON::equals(JSON(*text), JSON(name));
            });
        };
        JSON result = value;
        JSON::Object& resultMembers = *result.objectIfAny();
        for (const JSONMember& property : *properties) {
            const JSON* member = members->find(property.key);
            if (!member)
                continue;
            if (!JSON::isNull(*member)) {
                resultMembers.set(property.key, dropNulls(*member, property.value, depth + 1));
                continue;
            }
            if (isRequired(property.key) || containsReference(property.value) || schemaAccepts(JSON(), property.value))
                continue;
            resultMembers.erase(property.key);
        }
        return result;
    }
    if (const JSON::Array* elements = value.arrayIfAny()) {
        const JSON& items = JSON::member(schema, "items");
        JSON::Array result = *elements;
        if (const JSON::Array* itemSchemas = items.arrayIfAny()) {
            const std::size_t count = std::min(itemSchemas->size(), result.size());
            for (std::size_t i = 0; i < count; ++i)
                result[i] = dropNulls(result[i], (*itemSchemas)[i], depth + 1);
        } else if (JSON::isObject(items)) {
            for (JSON& element : result)
                element = dropNulls(element, items, depth + 1);
        }
        return JSON(std::move(result));
    }
    return value;
}

using detail::SchemaPatterns;

JSON coerce(const JSON& value, const JSON& schemaValue, std::size_t depth, SchemaPatterns& patterns);

JSON chooseAlternative(const JSON& value, const JSON::Array& alternatives, std::size_t depth, SchemaPatterns& patterns)
{
    for (const JSON& alternative : alternatives) {
        if (!containsReference(alternative) && detail::schemaAccepts(value, alternative, patterns))
            return value;
    }
    for (const JSON& alternative : alternatives) {
        if (containsReference(alternative))
            continue;
        JSON candidate = coerce(value, alternative, depth + 1, patterns);
        if (detail::schemaAccepts(candidate, alternative, patterns))
            return candidate;
    }
    return value;
}

JSON coerce(const JSON& input, const JSON& schemaValue, std::size_t depth, SchemaPatterns& patterns)
{
    if (depth > schemaDepthLimit)
        return input;
    const JSON& schema = asSchema(schemaValue);
    JSON value = input;

    if (const JSON::Array* all = JSON::member(schema, "allOf").arrayIfAny()) {
        for (const JSON& subschema : *all)
            value = coerce(value, subschema, depth + 1, patterns);
    }
    if (const JSON::Array* any = JSON::member(schema, "anyOf").arrayIfAny())
        value = chooseAlternative(value, *any, depth, patterns);
    if (const JSON::Array* one = JSON::member(schema, "oneOf").arrayIfAny())
        value = chooseAlternative(value, *one, depth, patterns);

    const std::vector<std::string> types = schemaTypes(schema);
    const bool alreadyFits = types.size() > 1
        && std::any_of(types.begin(), types.end(), [&value](const std::string& name) { return hasTypeName(value, name); });
    if (!alreadyFits) {
        for (const std::string& type : types) {
            JSON converted = convertedScalar(value, type);
            if (!JSON::equals(converted, value)) {
                value = std::move(converted);
                break;
            }
        }
    }

    const bool wantsObject = std::find(types.begin(), types.end(), "object") != types.end();
    if (JSON::Object* members = value.objectIfAny(); members && wantsObject) {
        const JSON::Object* properties = JSON::member(schema, "properties").objectIfAny();
        const JSON& additional = JSON::member(schema, "additionalProperties");
        JSON::Object coerced;
        for (const JSONMember& member : *members) {
            if (const JSON* property = properties ? properties->find(member.key) : nullptr)
                coerced.set(member.key, coerce(member.value, *property, depth + 1, patterns));
            else if (JSON::isObject(additional))
                coerced.set(member.key, coerce(member.value, additional, depth + 1, patterns));
            else
                coerced.set(member.key, member.value);
        }
        value = JSON(std::move(coerced));
    }

    const bool wantsArray = std::find(types.begin(), types.end(), "array") != types.end();
    if (JSON::Array* elements = value.arrayIfAny(); elements && wantsArray) {
        const JSON& items = JSON::member(schema, "items");
        if (const JSON::Array* itemSchemas = items.arrayIfAny()) {
            const std::size_t count = std::min(itemSchemas->size(), elements->size());
            for (std::size_t i = 0; i < count; ++i)
                (*elements)[i] = coerce((*elements)[i], (*itemSchemas)[i], depth + 1, patterns);
        } else if (JSON::isObject(items)) {
            for (JSON& element : *elements)
                element = coerce(element, items, depth + 1, patterns);
        }
    }
    return value;
}

} // namespace

JSON dropOptionalNulls(const JSON& value, const JSON& schema)
{
    return dropNulls(value, schema, 0);
}

JSON coerceArguments(const JSON& value, const JSON& schema)
{
    // One call, one set of pattern searches: every alternative tried below
    // draws on the same budget and compiled patterns.
    SchemaPatterns patterns;
    return coerce(value, schema, 0, patterns);
}

JSON convertScalar(const JSON& value, std::string_view typeName)
{
    return convertedScalar(value, typeName);
}

double stringToNumber(std::string_view input)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::string_view text = trimmedECMAScript(input);
    if (text.empty())
        return 0;
    if (text == "Infinity" || text == "+Infinity")
        return infinity;
    if (text == "-Infinity")
        return -infinity;
    if (text.size() > 2 && text[0] == '0') {
        const char marker = static_cast<char>(text[1] | 0x20);
        const int base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 0;
        if (base != 0) {
            double value = 0;
            for (char c : text.substr(2)) {
                const int digit = digitValue(c, base);
                if (digit < 0)
                    return nan;
                value = value * base + digit;
            }
            return value;
        }
    }
    return decimalLiteral(text);
}

std::string numberToString(double number)
{
    if (std::isnan(number))
        return "NaN";
    if (number == 0)
        return "0";
    if (std::isinf(number))
        return number > 0 ? "Infinity" : "-Infinity";
    if (number < 0) {
        std::string text("-");
        text += numberToString(-number);
        return text;
    }

    // The shortest round-trip digits in scientific form, "d.ddde±x", give
    // the digit string and the exponent.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    int exponent = 0;
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(), exponent);

    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    if (k <= n && n <= 21)
        return digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21)
        return digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    if (-6 < n && n <= 0) {
        std::string text("0.");
        text.append(static_cast<std::size_t>(-n), '0');
        text += digits;
        return text;
    }
    std::string text = digits.substr(0, 1);
    if (k > 1) {
        text += '.';
        text += digits.substr(1);
    }
    const int shown = n - 1;
    return text + "e" + (shown < 0 ? "-" : "+") + std::to_string(shown < 0 ? -shown : shown);
}

} // namespace quix::QuixProviderRules
