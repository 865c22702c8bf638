#include "Provider/ToolArguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quix {
namespace {

using QuixProviderRules::containsReference;
using QuixProviderRules::schemaAccepts;
using QuixProviderRules::schemaDepthLimit;
using QuixProviderRules::schemaTypes;

TEST(SchemaAccepts, Keywords)
{
    struct Case { const char* name; const char* schema; const char* value; bool accepted; };
    const Case cases[] = {
        {"true schema", "true", "1", true},
        {"false schema", "false", "1", false},
        {"schema of another kind", "3", "{}", true},
        {"type integer for 2.0", R"({"type":"integer"})", "2.0", true},
        {"type integer for 2.5", R"({"type":"integer"})", "2.5", false},
        {"type list", R"({"type":["string","null"]})", "null", true},
        {"type list skips non-strings", R"({"type":[1,"boolean"]})", "true", true},
        {"enum", R"({"enum":["a","b"]})", R"("b")", true},
        {"enum miss", R"({"enum":["a","b"]})", R"("c")", false},
        {"enum compares numbers as floats", R"({"enum":[1]})", "1.0", true},
        {"const null", R"({"const":null})", "null", true},
        {"const null refuses 0", R"({"const":null})", "0", false},
        {"required present", R"({"required":["a"]})", R"({"a":null})", true},
        {"required missing", R"({"required":["a"]})", R"({"b":1})", false},
        {"required non-string names the empty member", R"({"required":[1]})", R"({"a":1})", false},
        {"required non-string satisfied by the empty member", R"({"required":[1]})", R"({"":1})", true},
        {"required not a list", R"({"required":"a"})", R"({})", true},
        {"property schema", R"({"properties":{"n":{"type":"integer"}}})", R"({"n":"1"})", false},
        {"additional false", R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"b":2})", false},
        {"additional schema", R"({"additionalProperties":{"type":"string"}})", R"({"b":"x"})", true},
        {"additional non-object accepts", R"({"additionalProperties":5})", R"({"b":2})", true},
        {"pattern property decides", R"({"patternProperties":{"^x-":{"type":"string"}},"additionalProperties":false})", R"({"x-a":"v"})", true},
        {"pattern property refuses", R"({"patternProperties":{"^x-":{"type":"string"}}})", R"({"x-a":1})", false},
        {"every matching pattern applies", R"({"patternProperties":{"a":{"type":"string"},"b":{"maxLength":1}}})", R"({"ab":"xy"})", false},
        {"broken pattern matches no name", R"({"patternProperties":{"(":{"type":"string"}},"additionalProperties":false})", R"({"(":"v"})", false},
        {"min and max properties", R"({"minProperties":1,"maxProperties":1})", R"({"a":1,"b":2})", false},
        {"limit that is not whole is ignored", R"({"maxProperties":1.5})", R"({"a":1,"b":2})", true},
        {"min items", R"({"minItems":2})", "[1]", false},
        {"max items", R"({"maxItems":1})", "[1,2]", false},
        {"unique items", R"({"uniqueItems":true})", R"([1,"1",{"a":[1]},{"a":[1.0]}])", false},
        {"unique items with zeros", R"({"uniqueItems":true})", "[0,-0]", false},
        {"unique items all distinct", R"({"uniqueItems":true})", R"([1,"1",[1],{"a":1},true,null])", true},
        {"prefix items then items", R"({"prefixItems":[{"type":"string"}],"items":{"type":"integer"}})", R"(["a",1,2])", true},
        {"prefix items then items refuses", R"({"prefixItems":[{"type":"string"}],"items":{"type":"integer"}})", R"(["a",1,"b"])", false},
        {"positional items", R"({"items":[{"type":"string"},{"type":"integer"}]})", R"(["a",1,"extra"])", true},
        {"positional items refuse", R"({"items":[{"type":"string"}]})", "[1]", false},
        {"items for all", R"({"items":{"type":"integer"}})", "[1,2,3.5]", false},
        {"min length counts scalars", R"({"minLength":2})", "\"\xC3\xA9\"", false},
        {"max length counts scalars", R"({"maxLength":1})", "\"\xF0\x9F\x98\x80\"", true},
        {"pattern found anywhere", R"({"pattern":"b+"})", R"("abbc")", true},
        {"pattern missing", R"({"pattern":"^b"})", R"("abc")", false},
        {"pattern is case-sensitive", R"({"pattern":"B"})", R"("abc")", false},
        {"broken pattern is ignored", R"({"pattern":"["})", R"("abc")", true},
        {"runaway pattern is ignored", R"({"pattern":"^(a+)+$"})", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!")", true},
        {"minimum", R"({"minimum":1})", "0.5", false},
        {"exclusive maximum", R"({"exclusiveMaximum":1})", "1", false},
        {"boolean exclusive minimum is ignored", R"({"exclusiveMinimum":true})", "0", true},
        {"multiple of", R"({"multipleOf":0.5})", "1.5", true},
        {"not a multiple", R"({"multipleOf":2})", "3", false},
        {"all of", R"({"allOf":[{"minimum":1},{"maximum":2}]})", "3", false},
        {"any of", R"({"anyOf":[{"type":"string"},{"type":"integer"}]})", "1", true},
        {"one of with two accepting", R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", "1", false},
        {"one of with one accepting", R"({"oneOf":[{"type":"integer"},{"type":"string"}]})", "1", true},
        {"empty any of imposes nothing", R"({"anyOf":[]})", "1", true},
        {"not", R"({"not":{"type":"null"}})", "null", false},
        {"ref ignored", R"({"$ref":"#/defs/x","type":"string"})", R"("s")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(schemaAccepts(JSON::parse(c.value), JSON::parse(c.schema)), c.accepted);
    }
}

TEST(SchemaAccepts, UniqueItemsOfALongArrayIsDecidedWithoutComparingEveryPair)
{
    JSON::Array elements;
    for (int i = 0; i < 200'000; ++i)
        elements.emplace_back("item " + std::to_string(i));
    const JSON schema = JSON::parse(R"({"uniqueItems":true})");
    EXPECT_TRUE(schemaAccepts(JSON(elements), schema));
    elements.emplace_back("item 7");
    EXPECT_FALSE(schemaAccepts(JSON(std::move(elements)), schema));
}

// Objects that only swap values between keys are distinct; the same members
// in another order are equal. 5,040 permutation objects, decided without
// comparing every pair (the bench measures how fast).
TEST(SchemaAccepts, UniqueItemsTellsObjectsWithSwappedValuesApart)
{
    std::vector<int> values { 1, 2, 3, 4, 5, 6, 7 };
    const char* keys[] = { "a", "b", "c", "d", "e", "f", "g" };
    JSON::Array elements;
    do {
        JSON::Object object;
        for (std::size_t i = 0; i < values.size(); ++i)
            object.set(keys[i], JSON(values[i]));
        elements.emplace_back(std::move(object));
    } while (std::next_permutation(values.begin(), values.end()));
    ASSERT_EQ(elements.size(), 5'040u);
    const JSON schema = JSON::parse(R"({"uniqueItems":true})");
    EXPECT_TRUE(schemaAccepts(JSON(elements), schema));

    // The first permutation again, its members written in reverse order.
    JSON::Object reordered;
    for (std::size_t i = values.size(); i-- > 0;)
        reordered.set(keys[i], JSON(static_cast<int>(i) + 1));
    elements.emplace_back(std::move(reordered));
    EXPECT_FALSE(schemaAccepts(JSON(std::move(elements)), schema));
}

// A long text that a lazy pattern scans to its end: a few steps per
// character, found only when it ends in "yz".
std::string scannedText(bool endsInYZ)
{
    std::string text = "x";
    for (int i = 0; i < 50'000; ++i)
        text += "y ";
    if (endsInYZ)
        text += "yz";
    return text;
}

// All the pattern searches of one call draw on one step budget, so a schema
// cannot make one call run a bounded search thousands of times. Once the
// budget is spent, a pattern counts as one whose search hit the engine's
// limits: it imposes nothing, and the last element, which the pattern would
// refuse, is let through.
TEST(SchemaAccepts, PatternSearchesOfOneCallShareOneBudget)
{
    const JSON schema = JSON::parse(R"({"type":"array","items":{"type":"string","pattern":"x.*?yz"}})");
    auto array = [](std::size_t matching) {
        JSON::Array elements(matching, JSON(scannedText(true)));
        elements.emplace_back(scannedText(false));
        return JSON(std::move(elements));
    };
    // Within the budget the pattern decides.
    EXPECT_FALSE(schemaAccepts(array(2), schema));
    // Each search alone is well inside the budget; together they spend it.
    EXPECT_TRUE(schemaAccepts(array(200), schema));
    // The next call starts with a whole budget.
    EXPECT_FALSE(schemaAccepts(JSON(scannedText(false)), JSON::member(schema, "items")));
}

JSON nested(const JSON& innermost, std::size_t depth)
{
    JSON schema = innermost;
    for (std::size_t i = 0; i < depth; ++i)
        schema = JSON::makeObject({ { "allOf", JSON::makeArray({ schema }) } });
    return schema;
}

TEST(SchemaAccepts, DeepSchemasStopAtTheDepthLimit)
{
    const JSON text = JSON::makeObject({ { "type", "string" } });
    EXPECT_FALSE(schemaAccepts(JSON(1), nested(text, 10)));
    // Beyond the limit a schema imposes nothing, and counts as holding a
    // reference so that values are left alone.
    EXPECT_FALSE(schemaAccepts(JSON(1), nested(text, schemaDepthLimit)));
    EXPECT_TRUE(schemaAccepts(JSON(1), nested(text, schemaDepthLimit + 1)));
    EXPECT_TRUE(containsReference(nested(JSON(true), schemaDepthLimit)));
    EXPECT_FALSE(containsReference(nested(JSON(true), 10)));
}

TEST(SchemaTypes, ReadsStringsOnly)
{
    EXPECT_EQ(schemaTypes(JSON::parse(R"({"type":"string"})")), (std::vector<std::string> { "string" }));
    EXPECT_EQ(schemaTypes(JSON::parse(R"({"type":["a",1,null,"b"]})")), (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(schemaTypes(JSON::parse(R"({"type":5})")).empty());
    EXPECT_TRUE(schemaTypes(JSON::parse(R"(["string"])")).empty());
}

TEST(ContainsReference, SearchesEveryDepth)
{
    EXPECT_TRUE(containsReference(JSON::parse(R"({"$ref":"#"})")));
    EXPECT_TRUE(containsReference(JSON::parse(R"({"anyOf":[{"type":"string"},{"items":{"$ref":"#/x"}}]})")));
    EXPECT_TRUE(containsReference(JSON::parse(R"([{"$ref":1}])")));
    EXPECT_FALSE(containsReference(JSON::parse(R"({"properties":{"ref":{"type":"string"}},"enum":["$ref"]})")));
}

} // namespace
} // namespace quix
