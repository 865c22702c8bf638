#include "Provider/ToolArguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quix {
namespace {

using namespace QuixProviderRules;

TEST(DropOptionalNulls, KeepsRequiredAcceptedAndUndeclaredNulls)
{
    struct Case { const char* name; const char* schema; const char* value; const char* expected; };
    const Case cases[] = {
        {"null accepted by its type",
            R"({"properties":{"a":{"type":"string"},"b":{"type":["string","null"]}},"required":["a"]})",
            R"({"a":null,"b":null,"c":null})", R"({"a":null,"b":null,"c":null})"},
        {"optional string drops null",
            R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a"]})",
            R"({"a":null,"b":null,"c":null})", R"({"a":null,"c":null})"},
        {"reference keeps null", R"({"properties":{"a":{"$ref":"#/x"}}})", R"({"a":null})", R"({"a":null})"},
        {"untyped property accepts null", R"({"properties":{"a":{}}})", R"({"a":null})", R"({"a":null})"},
        {"nested objects", R"({"properties":{"o":{"properties":{"x":{"type":"integer"}}}}})",
            R"({"o":{"x":null,"y":1}})", R"({"o":{"y":1}})"},
        {"positional items", R"({"items":[{"properties":{"x":{"type":"integer"}}}]})",
            R"([{"x":null},{"x":null}])", R"([{},{"x":null}])"},
        {"items for all", R"({"items":{"properties":{"x":{"type":"integer"}}}})",
            R"([{"x":null},{"x":null}])", R"([{},{}])"},
        {"no properties", R"({"type":"object"})", R"({"x":null})", R"({"x":null})"},
        {"schema not an object", R"(true)", R"({"x":null})", R"({"x":null})"},
        {"scalar", R"({"properties":{"x":{"type":"integer"}}})", "null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedText(dropOptionalNulls(JSON::parse(c.value), JSON::parse(c.schema))), c.expected);
    }
}

TEST(CoerceArguments, ConvertsScalarsTheSchemaAsksFor)
{
    struct Case { const char* name; const char* schema; const char* value; const char* expected; };
    const Case cases[] = {
        {"object members", R"({"type":"object","properties":{"n":{"type":"integer"},"f":{"type":"boolean"}}})",
            R"({"n":"42","f":"false"})", R"({"f":false,"n":42})"},
        {"fraction stays a string for integer", R"({"type":"integer"})", R"("4.5")", R"("4.5")"},
        {"trimmed number", R"({"type":"number"})", R"(" 7 ")", "7"},
        {"empty text stays for number", R"({"type":"number"})", R"("")", R"("")"},
        {"infinity stays a string", R"({"type":"number"})", R"("Infinity")", R"("Infinity")"},
        {"already one of several types", R"({"type":["string","number"]})", R"("5")", R"("5")"},
        {"first differing conversion wins", R"({"type":["number","string"]})", "true", "1"},
        {"no type, no recursion", R"({"properties":{"n":{"type":"integer"}}})", R"({"n":"42"})", R"({"n":"42"})"},
        {"additional properties", R"({"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":{"type":"integer"}})",
            R"({"a":1,"b":"2"})", R"({"a":"1","b":2})"},
        {"array items", R"({"type":"array","items":{"type":"number"}})", R"(["1","x",true])", R"([1,"x",1])"},
        {"positional items", R"({"type":"array","items":[{"type":"string"}]})", R"([1,2])", R"(["1",2])"},
        {"null to string", R"({"type":"string"})", "null", R"("")"},
        {"all of in turn", R"({"allOf":[{"type":"number"},{"type":"string"}]})", R"("12")", R"("12")"},
        {"any of keeps an accepted value", R"({"anyOf":[{"type":"integer"},{"type":"string"}]})", R"("12")", R"("12")"},
        {"any of converts when needed", R"({"anyOf":[{"type":"integer"},{"type":"boolean"}]})", R"("12")", "12"},
        {"one of converts", R"({"oneOf":[{"type":"boolean"}]})", R"("true")", "true"},
        {"alternatives with references are skipped", R"({"anyOf":[{"$ref":"#/x","type":"integer"}]})", R"("12")", R"("12")"},
        {"nothing fits", R"({"anyOf":[{"type":"integer"},{"type":"boolean"}]})", R"("x")", R"("x")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedText(coerceArguments(JSON::parse(c.value), JSON::parse(c.schema))), c.expected);
    }
}

TEST(ConvertScalar, Table)
{
    struct Case { const char* value; const char* type; const char* expected; };
    const Case cases[] = {
        {R"("42")", "integer", "42"}, {R"("0x1F")", "number", "31"}, {R"("  ")", "number", R"("  ")"},
        {R"("true")", "boolean", "true"}, {R"("True")", "boolean", R"("True")"}, {R"("")", "null", "null"},
        {R"("x")", "string", R"("x")"}, {"1", "boolean", "true"}, {"0", "boolean", "false"}, {"2", "boolean", "2"},
        {"0.1", "string", R"("0.1")"}, {"1e21", "string", R"("1e+21")"}, {"-0", "string", R"("0")"},
        {"100", "string", R"("100")"}, {"0", "null", "null"}, {"4.5", "integer", "4.5"},
        {"true", "integer", "1"}, {"false", "number", "0"}, {"true", "string", R"("true")"},
        {"false", "null", "null"}, {"true", "null", "true"}, {"null", "number", "0"}, {"null", "boolean", "false"},
        {"null", "string", R"("")"}, {"null", "null", "null"}, {"[1]", "string", "[1]"}, {R"({"a":1})", "string", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " to " + c.type);
        EXPECT_EQ(JSON::encodedText(convertScalar(JSON::parse(c.value), c.type)), c.expected);
    }
}

TEST(StringToNumber, FollowsJavaScript)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case { const char* text; double number; };  // NaN expected when number is NaN
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"0x1F", 31}, {"0X1f", 31}, {"0b101", 5}, {"0o17", 15}, {"0b102", nan}, {"0x", nan}, {"-0x10", nan},
        {".5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"+1.5E-2", 0.015}, {"1,000", nan}, {"", 0},
        {" \t\xC2\xA0 12 \xE2\x80\xA8", 12}, {"Infinity", infinity}, {"+Infinity", infinity}, {"-Infinity", -infinity},
        {"infinity", nan}, {"1e400", infinity}, {"-1e400", -infinity}, {"1e-400", 0}, {"e5", nan}, {"1e", nan},
        {"--1", nan}, {".", nan}, {"12abc", nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const double result = stringToNumber(c.text);
        if (std::isnan(c.number))
            EXPECT_TRUE(std::isnan(result)) << result;
        else
            EXPECT_EQ(result, c.number);
    }
}

TEST(NumberToString, FollowsJavaScript)
{
    struct Case { double number; const char* text; };
    const Case cases[] = {
        {0.1, "0.1"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {0.0000001, "1e-7"}, {0.000001, "0.000001"},
        {123.456, "123.456"}, {-0.0, "0"}, {100, "100"}, {-1.5, "-1.5"}, {1.5e-10, "1.5e-10"}, {2.5e25, "2.5e+25"},
        {std::numeric_limits<double>::infinity(), "Infinity"}, {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {123456789012345680000.0, "123456789012345680000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberToString(c.number), c.text);
    }
}

} // namespace
} // namespace quix
