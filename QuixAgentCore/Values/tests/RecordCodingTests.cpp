#include "Values/RecordCoding.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quix {
namespace {

using RecordCoding::defaulted;
using RecordCoding::nullable;
using RecordCoding::optional;
using RecordCoding::required;
using test::ThrowsAgentError;

enum class Shade { light, dark };

constexpr RecordCoding::EnumName<Shade> shadeNames[] = {
    { Shade::light, "light" },
    { Shade::dark, "dark" },
};
using ShadeNames = RecordCoding::NamedEnum<shadeNames>;

// A nested record with its own coding, found by the default coder.
struct Inner {
    std::string label;

    [[nodiscard]] JSON jsonValue() const;
    [[nodiscard]] static Inner decode(const JSON& value);

    friend bool operator==(const Inner&, const Inner&) = default;
};

constexpr auto innerTable = RecordCoding::table("inner record", {
    required<&Inner::label>("label"),
});

JSON Inner::jsonValue() const
{
    return innerTable.encode(*this);
}

Inner Inner::decode(const JSON& value)
{
    return innerTable.decode(value);
}

// A nested record without coding methods of its own, coded by its table.
struct Span {
    std::uint64_t offset { 0 };
    std::int64_t length { 0 };

    friend bool operator==(const Span&, const Span&) = default;
};

constexpr auto spanTable = RecordCoding::table("span", {
    required<&Span::offset>("offset"),
    required<&Span::length>("length"),
});
using SpanCoder = RecordCoding::TableCoder<spanTable>;

struct Sample {
    std::string name;
    std::int64_t count { 0 };
    std::optional<std::string> note;
    std::optional<double> ratio;
    std::int64_t retries { 3 };
    bool paused { false };
    std::vector<std::string> tags;
    std::map<std::string, std::int64_t> scores;
    Shade shade { Shade::light };
    std::optional<Inner> inner;
    std::vector<Span> spans;
    JSON extra { true };

    friend bool operator==(const Sample&, const Sample&) = default;
};

constexpr auto sampleTable = RecordCoding::table("sample record", {
    required<&Sample::name>("name"),
    required<&Sample::count>("count"),
    optional<&Sample::note>("note"),
    nullable<&Sample::ratio>("ratio"),
    defaulted<&Sample::retries>("retries"),
    defaulted<&Sample::paused>("paused"),
    required<&Sample::tags>("tags"),
    required<&Sample::scores>("scores"),
    required<&Sample::shade, ShadeNames>("shade"),
    optional<&Sample::inner>("inner"),
    required<&Sample::spans, RecordCoding::ListOf<SpanCoder>>("spans"),
    required<&Sample::extra>("extra"),
});

Sample everyField()
{
    Sample sample;
    sample.name = "n\xC3\xA9";
    sample.count = -4;
    sample.note = "a note";
    sample.ratio = 0.25;
    sample.retries = 0;
    sample.paused = true;
    sample.tags = { "x", "y" };
    sample.scores = { { "a", 1 }, { "b", 2 } };
    sample.shade = Shade::dark;
    sample.inner = Inner { "in" };
    sample.spans = { Span { 7, -1 } };
    sample.extra = JSON::makeArray({ JSON(), JSON(1) });
    return sample;
}

std::string encoded(const Sample& sample)
{
    return JSON::encodedData(sampleTable.encode(sample));
}

// Keeps its list private behind a getter and a setter, as a record with an
// index over its fields does.
class Guarded {
public:
    [[nodiscard]] const std::vector<std::string>& items() const noexcept { return items_; }
    void setItems(std::vector<std::string> items)
    {
        items_ = std::move(items);
        ++sets;
    }

    int sets { 0 };

private:
    std::vector<std::string> items_;
};

constexpr auto guardedTable = RecordCoding::table("guarded record", {
    RecordCoding::requiredAccessed<&Guarded::items, &Guarded::setItems>("items"),
});

TEST(RecordCodingTable, WritesEachPresenceRule)
{
    struct Case {
        const char* name;
        Sample sample;
        const char* bytes;
    };
    Sample fresh;
    Sample atDefaults = fresh;
    atDefaults.retries = 3;
    atDefaults.paused = false;
    const Case cases[] = {
        { "a new record: optional left out, nullable as null, defaulted left out", fresh,
            R"({"count":0,"extra":true,"name":"","ratio":null,"scores":{},"shade":"light","spans":[],"tags":[]})" },
        { "defaulted fields equal to a new record's are left out", atDefaults,
            R"({"count":0,"extra":true,"name":"","ratio":null,"scores":{},"shade":"light","spans":[],"tags":[]})" },
        { "every field set", everyField(),
            R"({"count":-4,"extra":[null,1],"inner":{"label":"in"},"name":"n)"
            "\xC3\xA9"
            R"(","note":"a note","paused":true,"ratio":0.25,"retries":0,"scores":{"a":1,"b":2},"shade":"dark","spans":[{"length":-1,"offset":7}],"tags":["x","y"]})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.sample), c.bytes);
    }
}

TEST(RecordCodingTable, ReadsBackWhatItWrote)
{
    const Sample sample = everyField();
    EXPECT_EQ(sampleTable.decode(JSON::parse(encoded(sample))), sample);
    EXPECT_EQ(sampleTable.decode(JSON::parse(encoded(Sample {}))), Sample {});
}

TEST(RecordCodingTable, MissingAndNullMembersReadAlikeAndUnknownOnesAreIgnored)
{
    const char* inputs[] = {
        R"({"name":"n","count":1,"tags":[],"scores":{},"shade":"dark","spans":[],"extra":0,"other":[1]})",
        R"({"name":"n","count":1,"note":null,"ratio":null,"retries":null,"paused":null,"tags":[],"scores":{},)"
        R"("shade":"dark","inner":null,"spans":[],"extra":0})",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const Sample sample = sampleTable.decode(JSON::parse(input));
        EXPECT_EQ(sample.note, std::nullopt);
        EXPECT_EQ(sample.ratio, std::nullopt);
        EXPECT_EQ(sample.retries, 3);
        EXPECT_FALSE(sample.paused);
        EXPECT_EQ(sample.inner, std::nullopt);
        EXPECT_EQ(sample.shade, Shade::dark);
    }
}

TEST(RecordCodingTable, RefusesMissingOrMistypedMembersNamingTheFirst)
{
    struct Case {
        const char* name;
        const char* change;  // members set over a valid record, as a JSON object
        const char* message;
    };
    const Case cases[] = {
        { "required text missing", R"({"name":null})", "Invalid sample record: name" },
        { "integer with a fraction", R"({"count":1.5})", "Invalid sample record: count" },
        { "integer out of range", R"({"count":1e19})", "Invalid sample record: count" },
        { "optional of the wrong type", R"({"note":5})", "Invalid sample record: note" },
        { "nullable of the wrong type", R"({"ratio":"x"})", "Invalid sample record: ratio" },
        { "defaulted of the wrong type", R"({"retries":"x"})", "Invalid sample record: retries" },
        { "flag of the wrong type", R"({"paused":0})", "Invalid sample record: paused" },
        { "list that is no list", R"({"tags":"x"})", "Invalid sample record: tags" },
        { "list element of the wrong type", R"({"tags":["x",1]})", "Invalid sample record: tags" },
        { "map that is no object", R"({"scores":[]})", "Invalid sample record: scores" },
        { "map value of the wrong type", R"({"scores":{"a":"x"}})", "Invalid sample record: scores" },
        { "unknown enum word", R"({"shade":"grey"})", "Invalid sample record: shade" },
        { "enum word compared byte for byte", R"({"shade":"Dark"})", "Invalid sample record: shade" },
        { "enum that is no text", R"({"shade":1})", "Invalid sample record: shade" },
        { "nested record with its own message", R"({"inner":{"label":2}})", "Invalid inner record: label" },
        { "nested record that is no object", R"({"inner":[]})", "Invalid inner record" },
        { "table-coded element", R"({"spans":[{"offset":-1,"length":0}]})", "Invalid span: offset" },
        { "any value, but present", R"({"extra":null})", "Invalid sample record: extra" },
        { "the first bad member in table order", R"({"tags":1,"count":"x"})", "Invalid sample record: count" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSON value = sampleTable.encode(everyField());
        const JSON change = JSON::parse(c.change);
        for (const JSONMember& member : JSON::objectMembers(change))
            JSON::setMember(value, member.key, member.value);
        EXPECT_THAT([&] { (void)sampleTable.decode(value); }, ThrowsAgentError("invalid_record", c.message));
    }
    EXPECT_THAT([] { (void)sampleTable.decode(JSON("x")); }, ThrowsAgentError("invalid_record", "Invalid sample record"));
}

TEST(RecordCodingTable, DecodeIntoOverwritesEveryFieldOfTheTable)
{
    Sample sample = everyField();
    sampleTable.decodeInto(JSON::parse(R"({"name":"n","count":1,"tags":[],"scores":{},"shade":"light","spans":[],"extra":0})"),
        sample);
    Sample expected;
    expected.name = "n";
    expected.count = 1;
    expected.extra = JSON(0);
    EXPECT_EQ(sample, expected);
}

TEST(RecordCodingTable, CanonicallyEquivalentMapKeysKeepTheFirstInMapOrder)
{
    Sample sample;
    // U+00E9 precomposed sorts after "e" + U+0301 in byte order.
    sample.scores = { { "e\xCC\x81", 1 }, { "\xC3\xA9", 2 } };
    const JSON scores = JSON::member(sampleTable.encode(sample), "scores");
    ASSERT_EQ(JSON::objectMembers(scores).size(), 1u);
    EXPECT_EQ(JSON::encodedData(scores), "{\"e\xCC\x81\":1}");
}

TEST(RecordCodingTable, ReachesAPrivateFieldThroughItsAccessors)
{
    Guarded guarded;
    guarded.setItems({ "a", "b" });
    EXPECT_EQ(JSON::encodedData(guardedTable.encode(guarded)), R"({"items":["a","b"]})");

    const Guarded decoded = guardedTable.decode(JSON::parse(R"({"items":["c"]})"));
    EXPECT_EQ(decoded.items(), std::vector<std::string> { "c" });
    EXPECT_EQ(decoded.sets, 1);
    EXPECT_THAT([] { (void)guardedTable.decode(JSON::parse(R"({"items":[1]})")); },
        ThrowsAgentError("invalid_record", "Invalid guarded record: items"));
}

TEST(RecordCodingNamedEnum, OneListOfWordsServesBothDirections)
{
    EXPECT_EQ(ShadeNames::nameOf(Shade::dark), "dark");
    EXPECT_EQ(ShadeNames::named("light"), Shade::light);
    EXPECT_EQ(ShadeNames::named("grey"), std::nullopt);
    EXPECT_EQ(ShadeNames::named(""), std::nullopt);
}

TEST(RecordCodingOffsets, AcceptOnlyNonNegativeIntegers)
{
    struct Case {
        const char* offset;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        { "0", 0 },
        { "1099511627776", 1ull << 40 },
        { "-1", std::nullopt },
        { "1.5", std::nullopt },
        { "\"1\"", std::nullopt },
        { "1e300", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const JSON value = JSON::parse(std::string(R"({"length":0,"offset":)") + c.offset + "}");
        if (!c.expected) {
            EXPECT_THAT([&] { (void)spanTable.decode(value); }, ThrowsAgentError("invalid_record", "Invalid span: offset"));
            continue;
        }
        EXPECT_EQ(spanTable.decode(value).offset, *c.expected);
    }
}

} // namespace
} // namespace quix
