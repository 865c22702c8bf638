#include "Values/CumulativeUsage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quix {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double twoToThe63 = 9223372036854775808.0;

// 1.5 * 2^62: exact as a double; two of them overflow 64 bits.
constexpr const char* big = "6917529027641081856";

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The normalized object without `raw`, written as JSON text for the tables.
std::string expected(const char* input, const char* output, const char* cacheRead, const char* cacheWrite,
    const char* reasoning, const char* total, const char* inputIncludingCache)
{
    auto status = [](const char* value) {
        if (value[0] == '-' || (value[0] >= '0' && value[0] <= '9'))
            return std::string("\"reported\"");
        return "\"" + std::string(value) + "\"";
    };
    auto number = [](const char* value) {
        if (value[0] == '-' || (value[0] >= '0' && value[0] <= '9'))
            return std::string(value);
        return std::string("null");
    };
    return "{\"input\":" + number(input) + ",\"output\":" + number(output) + ",\"cacheRead\":" + number(cacheRead)
        + ",\"cacheWrite\":" + number(cacheWrite) + ",\"reasoning\":" + number(reasoning) + ",\"total\":"
        + number(total) + ",\"inputIncludingCache\":" + number(inputIncludingCache) + ",\"status\":{\"input\":"
        + status(input) + ",\"output\":" + status(output) + ",\"cacheRead\":" + status(cacheRead)
        + ",\"cacheWrite\":" + status(cacheWrite) + ",\"reasoning\":" + status(reasoning) + ",\"total\":"
        + status(total) + ",\"inputIncludingCache\":" + status(inputIncludingCache) + "}}";
}

const std::string responsesUsage = R"({"input_tokens":100,"input_tokens_details":{"cached_tokens":30},)"
                                   R"("output_tokens":50,"output_tokens_details":{"reasoning_tokens":20},)"
                                   R"("total_tokens":150})";
const std::string messagesUsage
    = R"({"input_tokens":10,"cache_read_input_tokens":1000,"cache_creation_input_tokens":200,"output_tokens":5})";

TEST(CumulativeUsageNormalize, Dialects)
{
    // Each expected column: a number means "reported" with that value; a word
    // is the status of a null member.
    struct Case { const char* name; std::string usage; const char* dialect; std::string normalized; };
    const Case cases[] = {
        { "responses", responsesUsage, "openai-responses",
            expected("100", "50", "30", "unreported", "20", "150", "100") },
        { "responses: total contradicts input plus output",
            replaced(responsesUsage, "150", "151"), "openai-responses",
            expected("100", "50", "30", "unreported", "20", "invalid", "100") },
        { "responses: cache read above input", replaced(responsesUsage, ":30", ":130"), "openai-responses",
            expected("100", "50", "invalid", "unreported", "20", "150", "100") },
        { "responses: reasoning above output", replaced(responsesUsage, ":20", ":60"), "openai-responses",
            expected("100", "50", "30", "unreported", "invalid", "150", "100") },
        { "responses: cache write from the input details",
            replaced(responsesUsage, "{\"cached_tokens\":30}", "{\"cached_tokens\":30,\"cache_write_tokens\":40}"),
            "openai-responses", expected("100", "50", "30", "40", "20", "150", "100") },
        { "responses: cache read and write together above input",
            replaced(responsesUsage, "{\"cached_tokens\":30}", "{\"cached_tokens\":30,\"cache_write_tokens\":80}"),
            "openai-responses", expected("100", "50", "invalid", "invalid", "20", "150", "100") },
        { "responses: cache read and write overflow together",
            std::string(R"({"input_tokens":)") + big + R"(,"input_tokens_details":{"cached_tokens":)" + big
                + R"(,"cache_write_tokens":)" + big + "}}",
            "openai-responses", expected(big, "unreported", "invalid", "invalid", "unreported", "unreported", big) },
        { "responses: input plus output overflow",
            std::string(R"({"input_tokens":)") + big + R"(,"output_tokens":)" + big + R"(,"total_tokens":5})",
            "openai-responses", expected(big, big, "unreported", "unreported", "unreported", "invalid", big) },
        // The overflow alone condemns the total, even one that was never reported.
        { "responses: input plus output overflow without a total",
            std::string(R"({"input_tokens":)") + big + R"(,"output_tokens":)" + big + "}",
            "openai-responses", expected(big, big, "unreported", "unreported", "unreported", "invalid", big) },
        { "responses: top-level cache members are not read",
            R"({"input_tokens":10,"cache_read_input_tokens":3,"cache_creation_input_tokens":4})",
            "openai-responses",
            expected("10", "unreported", "unreported", "unreported", "unreported", "unreported", "10") },
        { "responses: details that are not objects", R"({"input_tokens_details":"x","output_tokens_details":[1]})",
            "openai-responses",
            expected("unreported", "unreported", "unreported", "unreported", "unreported", "unreported",
                "unreported") },
        { "messages", messagesUsage, "anthropic-messages",
            expected("10", "5", "1000", "200", "unreported", "unreported", "1210") },
        { "messages: negative cache read", replaced(messagesUsage, "1000", "-1"), "anthropic-messages",
            expected("10", "5", "invalid", "200", "unreported", "unreported", "invalid") },
        { "messages: invalid cache write", replaced(messagesUsage, "200", "\"200\""), "anthropic-messages",
            expected("10", "5", "1000", "invalid", "unreported", "unreported", "invalid") },
        { "messages: missing cache read adds nothing", R"({"input_tokens":10,"cache_creation_input_tokens":200})",
            "anthropic-messages",
            expected("10", "unreported", "unreported", "200", "unreported", "unreported", "210") },
        { "messages: sum overflows",
            std::string(R"({"input_tokens":)") + big + R"(,"cache_read_input_tokens":)" + big + "}",
            "anthropic-messages",
            expected(big, "unreported", big, "unreported", "unreported", "unreported", "overflow") },
        { "messages: no input, no sum", R"({"cache_read_input_tokens":7})", "anthropic-messages",
            expected("unreported", "unreported", "7", "unreported", "unreported", "unreported", "unreported") },
        { "messages: invalid input is copied", R"({"input_tokens":-4,"cache_read_input_tokens":7})",
            "anthropic-messages",
            expected("invalid", "unreported", "7", "unreported", "unreported", "unreported", "invalid") },
        { "messages: reasoning above output",
            R"({"output_tokens":5,"output_tokens_details":{"reasoning_tokens":6}})", "anthropic-messages",
            expected("unreported", "5", "unreported", "unreported", "invalid", "unreported", "unreported") },
        { "messages: total is not checked", R"({"input_tokens":10,"output_tokens":5,"total_tokens":999})",
            "anthropic-messages", expected("10", "5", "unreported", "unreported", "unreported", "999", "10") },
        { "other dialect: general rules only",
            R"({"input_tokens":10,"cache_read_input_tokens":30,"cache_creation_input_tokens":40,)"
            R"("input_tokens_details":{"cached_tokens":1},"output_tokens":5,)"
            R"("output_tokens_details":{"reasoning_tokens":9},"total_tokens":1})",
            "google-gemini", expected("10", "5", "30", "40", "invalid", "1", "10") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSON usage = JSON::parse(c.usage);
        JSON normalized = CumulativeUsage::normalize(usage, c.dialect);
        EXPECT_EQ(JSON::encodedData(JSON::membersExcluding(normalized, { "raw" })),
            JSON::encodedData(JSON::parse(c.normalized)));
        EXPECT_TRUE(JSON::member(normalized, "raw") == usage);
        EXPECT_EQ(JSON::objectMembers(normalized).size(), 9u);
    }
}

TEST(CumulativeUsageNormalize, ClassifiesEachValue)
{
    struct Case { const char* name; JSON value; const char* status; };
    const Case cases[] = {
        { "count", JSON(12), "reported" },
        { "zero", JSON(0), "reported" },
        { "negative zero", JSON(-0.0), "reported" },
        { "integral double", JSON(12.0), "reported" },
        { "fraction", JSON(12.5), "invalid" },
        { "negative", JSON(-1), "invalid" },
        { "2^63", JSON(twoToThe63), "invalid" },
        { "1e19", JSON(1e19), "invalid" },
        { "infinity", JSON(infinity), "invalid" },
        { "string of digits", JSON("12"), "invalid" },
        { "bool", JSON(true), "invalid" },
        { "object", JSON::makeObject({}), "invalid" },
        { "array", JSON::makeArray({ JSON(12) }), "invalid" },
        { "null", JSON(), "unreported" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* dialect : { "openai-responses", "anthropic-messages", "other" }) {
            SCOPED_TRACE(dialect);
            JSON normalized = CumulativeUsage::normalize(JSON::makeObject({ { "input_tokens", c.value } }), dialect);
            EXPECT_EQ(JSON::member(JSON::member(normalized, "status"), "input"), JSON(c.status));
            bool reported = std::string(c.status) == "reported";
            EXPECT_EQ(JSON::member(normalized, "input"), reported ? JSON(JSON::integerValue(c.value).value()) : JSON());
        }
    }
    JSON normalized = CumulativeUsage::normalize(JSON::makeObject({}), "other");
    EXPECT_EQ(JSON::member(JSON::member(normalized, "status"), "input"), JSON("unreported"));
}

TEST(CumulativeUsageNormalize, UsageThatIsNotAnObject)
{
    const char* unreportedAll = "{\"input\":null,\"output\":null,\"cacheRead\":null,\"cacheWrite\":null,"
                                "\"reasoning\":null,\"total\":null,\"inputIncludingCache\":null,\"status\":{"
                                "\"input\":\"unreported\",\"output\":\"unreported\",\"cacheRead\":\"unreported\","
                                "\"cacheWrite\":\"unreported\",\"reasoning\":\"unreported\",\"total\":\"unreported\","
                                "\"inputIncludingCache\":\"unreported\"},\"raw\":null}";
    EXPECT_EQ(JSON::encodedData(CumulativeUsage::normalize(JSON(), "openai-responses")),
        JSON::encodedData(JSON::parse(unreportedAll)));

    JSON array = JSON::makeArray({ JSON(1), JSON("x") });
    JSON normalized = CumulativeUsage::normalize(array, "anthropic-messages");
    EXPECT_EQ(JSON::member(JSON::member(normalized, "status"), "total"), JSON("unreported"));
    EXPECT_TRUE(JSON::member(normalized, "raw") == array);
}

TEST(CumulativeUsage, StartsAtZeroReported)
{
    EXPECT_EQ(JSON::encodedData(CumulativeUsage().jsonValue()),
        R"({"input":0,"inputStatus":"reported","output":0,"outputStatus":"reported"})");
}

TEST(CumulativeUsage, AddsInputIncludingCacheAndOutput)
{
    CumulativeUsage usage;
    usage.add(CumulativeUsage::normalize(JSON::parse(responsesUsage), "openai-responses"));
    usage.add(CumulativeUsage::normalize(JSON::parse(messagesUsage), "anthropic-messages"));
    EXPECT_EQ(usage.input, 100 + 1210);
    EXPECT_EQ(usage.output, 50 + 5);
    EXPECT_EQ(JSON::encodedData(usage.jsonValue()),
        R"({"input":1310,"inputStatus":"reported","output":55,"outputStatus":"reported"})");
}

TEST(CumulativeUsage, PlainInputWhenTheObjectHasNoInputIncludingCache)
{
    CumulativeUsage usage;
    usage.add(JSON::parse(R"({"input":7,"output":3})"));
    EXPECT_EQ(usage.input, 7);
    EXPECT_EQ(usage.output, 3);

    // A null inputIncludingCache is still the input key.
    usage.add(JSON::parse(R"({"input":7,"inputIncludingCache":null,"output":3})"));
    EXPECT_EQ(usage.input, std::nullopt);
    EXPECT_EQ(usage.inputStatus, "unreported");
    EXPECT_EQ(usage.output, 6);
}

TEST(CumulativeUsage, AnAbsentTotalStaysAbsent)
{
    CumulativeUsage usage;
    usage.add(CumulativeUsage::normalize(JSON::parse(R"({"output_tokens":5})"), "openai-responses"));
    EXPECT_EQ(usage.input, std::nullopt);
    EXPECT_EQ(usage.inputStatus, "unreported");
    EXPECT_EQ(usage.output, 5);

    usage.add(CumulativeUsage::normalize(JSON::parse(R"({"input_tokens":100,"output_tokens":1})"), "openai-responses"));
    EXPECT_EQ(usage.input, std::nullopt);
    EXPECT_EQ(usage.inputStatus, "unreported");
    EXPECT_EQ(usage.output, 6);

    usage.add(CumulativeUsage::normalize(JSON::parse(R"({"input_tokens":-1})"), "openai-responses"));
    EXPECT_EQ(usage.inputStatus, "unreported");
    EXPECT_EQ(JSON::encodedData(usage.jsonValue()),
        R"({"input":null,"inputStatus":"unreported","output":null,"outputStatus":"unreported"})");
}

TEST(CumulativeUsage, StatusOfAnAmountThatCannotBeAdded)
{
    struct Case { const char* name; const char* normalized; const char* status; };
    const Case cases[] = {
        { "status of the member", R"({"inputIncludingCache":null,"status":{"inputIncludingCache":"invalid"}})",
            "invalid" },
        { "overflow status kept", R"({"input":null,"status":{"input":"overflow"}})", "overflow" },
        { "null without a status", R"({"input":null})", "unreported" },
        { "missing without a status", R"({})", "unreported" },
        { "text without a status", R"({"input":"12"})", "invalid" },
        { "fraction without a status", R"({"input":1.5})", "invalid" },
        { "status that is not a text", R"({"input":-3,"status":{"input":4}})", "invalid" },
        { "the override wins over the amount's kind", R"({"input":1.5,"status":{"input":"unreported"}})",
            "unreported" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CumulativeUsage usage;
        usage.add(JSON::parse(c.normalized));
        EXPECT_EQ(usage.input, std::nullopt);
        EXPECT_EQ(usage.inputStatus, c.status);
    }
}

TEST(CumulativeUsage, SumsBeyondTheRangeOverflow)
{
    CumulativeUsage usage;
    const std::string twice = std::string(R"({"input":)") + big + R"(,"output":)" + big + "}";
    usage.add(JSON::parse(twice));
    EXPECT_EQ(usage.input, 6917529027641081856);
    usage.add(JSON::parse(twice));
    EXPECT_EQ(usage.input, std::nullopt);
    EXPECT_EQ(usage.inputStatus, "overflow");
    EXPECT_EQ(usage.output, std::nullopt);
    EXPECT_EQ(usage.outputStatus, "overflow");

    // A sum that fits 64 bits but rounds to 2^63 as a double is an overflow too.
    CumulativeUsage nearTheTop;
    nearTheTop.input = std::numeric_limits<std::int64_t>::max() - 10;
    nearTheTop.add(JSON::parse(R"({"input":10,"output":0})"));
    EXPECT_EQ(nearTheTop.input, std::nullopt);
    EXPECT_EQ(nearTheTop.inputStatus, "overflow");
    EXPECT_EQ(nearTheTop.output, 0);
}

TEST(NonNegativeAmount, KeepsOnlyCountableValues)
{
    struct Case { const char* name; std::optional<double> value; std::optional<double> result; };
    const Case cases[] = {
        { "zero", 0.0, 0.0 },
        { "fraction", 2.5, 2.5 },
        { "largest double below 2^63", 9223372036854774784.0, 9223372036854774784.0 },
        { "2^63", twoToThe63, std::nullopt },
        { "negative", -0.5, std::nullopt },
        { "NaN", std::nan(""), std::nullopt },
        { "infinity", infinity, std::nullopt },
        { "absent", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nonNegativeAmount(c.value), c.result);
    }
}

TEST(AddNonNegativeAmounts, AddsOnlyCountableValues)
{
    struct Case { const char* name; std::optional<double> a; double b; std::optional<double> sum; };
    const Case cases[] = {
        { "two amounts", 1.25, 2.5, 3.75 },
        { "zeros", 0.0, 0.0, 0.0 },
        { "absent first", std::nullopt, 1.0, std::nullopt },
        { "negative first", -1.0, 1.0, std::nullopt },
        { "negative second", 1.0, -1.0, std::nullopt },
        { "NaN second", 1.0, std::nan(""), std::nullopt },
        { "infinite first", infinity, 1.0, std::nullopt },
        { "first at 2^63", twoToThe63, 0.0, std::nullopt },
        { "sum reaching 2^63", 9223372036854774784.0, 1024.0, std::nullopt },
        { "sum just below 2^63", 9223372036854773760.0, 1024.0, 9223372036854774784.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addNonNegativeAmounts(c.a, c.b), c.sum);
    }
}

TEST(JSONNonNegativeInteger, IntegralNonNegativeNumbersOnly)
{
    EXPECT_EQ(JSON::nonNegativeInteger(JSON(5)), 5);
    EXPECT_EQ(JSON::nonNegativeInteger(JSON(-0.0)), 0);
    EXPECT_EQ(JSON::nonNegativeInteger(JSON(-1)), std::nullopt);
    EXPECT_EQ(JSON::nonNegativeInteger(JSON(0.5)), std::nullopt);
    EXPECT_EQ(JSON::nonNegativeInteger(JSON(twoToThe63)), std::nullopt);
    EXPECT_EQ(JSON::nonNegativeInteger(JSON("5")), std::nullopt);
    EXPECT_EQ(JSON::nonNegativeInteger(JSON()), std::nullopt);
}

} // namespace
} // namespace quix
