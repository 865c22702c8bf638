#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace quix {
namespace {

// "é" as one code point and as "e" + combining acute accent.
const std::string precomposedE = "\xC3\xA9";
const std::string decomposedE = "e\xCC\x81";
// U+212A KELVIN SIGN, canonically equivalent to the ASCII letter K.
const std::string kelvinSign = "\xE2\x84\xAA";

std::vector<std::string> keysOf(const JSON& value)
{
    std::vector<std::string> keys;
    for (const JSONMember& member : JSON::objectMembers(value))
        keys.push_back(member.key);
    return keys;
}

TEST(JSONValue, ConstructionGivesEachCase)
{
    struct Case { const char* name; JSON value; JSON::Kind kind; };
    const Case cases[] = {
        {"no value", JSON(), JSON::Kind::Null},
        {"nullptr", JSON(nullptr), JSON::Kind::Null},
        {"flag", JSON(false), JSON::Kind::Bool},
        {"int", JSON(7), JSON::Kind::Number},
        {"int64", JSON(std::int64_t { -9 }), JSON::Kind::Number},
        {"size", JSON(std::size_t { 3 }), JSON::Kind::Number},
        {"double", JSON(0.25), JSON::Kind::Number},
        {"NaN is not checked", JSON(std::nan("")), JSON::Kind::Number},
        {"literal text", JSON("x"), JSON::Kind::String},
        {"std::string", JSON(std::string("x")), JSON::Kind::String},
        {"string_view", JSON(std::string_view("x")), JSON::Kind::String},
        {"array", JSON::makeArray({ 1, "a" }), JSON::Kind::Array},
        {"object", JSON::makeObject({ { "a", 1 } }), JSON::Kind::Object},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.kind(), c.kind);
    }
}

// U+FFFD REPLACEMENT CHARACTER.
const std::string replacement = "\xEF\xBF\xBD";

TEST(JSONValue, TextsAreAlwaysWellFormed)
{
    // Each maximal ill-formed subsequence becomes one U+FFFD, as text
    // decoders read such bytes; well-formed text is kept byte for byte.
    struct Case { const char* name; std::string bytes; std::string text; };
    const Case cases[] = {
        {"ASCII", "plain text", "plain text"},
        {"well-formed non-ASCII", precomposedE + "\xF0\x9F\x98\x80\xE2\x80\xA8", precomposedE + "\xF0\x9F\x98\x80\xE2\x80\xA8"},
        {"a stray continuation byte", "a\x80" "b", "a" + replacement + "b"},
        {"a byte that never occurs", "\xFF", replacement},
        {"a truncated sequence is one replacement", "\xE2\x82x", replacement + "x"},
        {"truncated at the end", "ab\xF0\x9F\x98", "ab" + replacement},
        {"overlong form", "\xC0\xAF", replacement + replacement},
        {"encoded surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"above U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
        {"the Unicode standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
            "a" + replacement + replacement + replacement + "b" + replacement + "c" + replacement + replacement + "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(*JSON(c.bytes).stringIfAny(), c.text);
        EXPECT_EQ(*JSON(std::string_view(c.bytes)).stringIfAny(), c.text);
        EXPECT_EQ(*JSON(c.bytes.c_str()).stringIfAny(), c.text);
        EXPECT_EQ(*JSON::makeArray({ c.bytes }).arrayIfAny()->front().stringIfAny(), c.text);
    }
}

TEST(JSONValue, LargeIntegersBecomeTheNearestDouble)
{
    const JSON value(std::int64_t { 9007199254740993 });
    EXPECT_EQ(*value.numberIfAny(), 9007199254740992.0);
}

TEST(JSONValue, MakeObjectKeepsTheLastOfARepeatedKey)
{
    const JSON value = JSON::makeObject({ { "a", 1 }, { "b", 2 }, { "a", 3 } });
    EXPECT_EQ(JSON::objectMembers(value).size(), 2u);
    EXPECT_EQ(JSON::member(value, "a"), JSON(3));
    EXPECT_EQ(JSON::member(value, "b"), JSON(2));
}

TEST(JSONValue, MembersAreKeptInByteOrderOfTheKeys)
{
    const JSON value = JSON::makeObject({
        { "b", 1 }, { precomposedE, 2 }, { "B", 3 }, { "a" + precomposedE, 4 }, { "a", 5 }, { "", 6 }, { "a\x7F", 7 },
        { "_", 8 }, { "aa", 9 },
    });
    // Bytes compare unsigned: every non-ASCII byte sorts after DEL.
    EXPECT_EQ(keysOf(value),
        (std::vector<std::string> { "", "B", "_", "a", "aa", "a\x7F", "a" + precomposedE, "b", precomposedE }));
}

TEST(JSONObject, FromMembersAppliesTheRepeatRule)
{
    struct Case { const char* name; JSONObject::OnRepeat onRepeat; std::vector<std::pair<std::string, int>> input;
        std::vector<std::pair<std::string, int>> expected; };
    const Case cases[] = {
        {"sorted input, first wins", JSONObject::OnRepeat::KeepFirst, { { "a", 1 }, { "b", 2 } }, { { "a", 1 }, { "b", 2 } }},
        {"unsorted input is sorted", JSONObject::OnRepeat::KeepFirst, { { "c", 1 }, { "a", 2 }, { "b", 3 } },
            { { "a", 2 }, { "b", 3 }, { "c", 1 } }},
        {"repeat, first wins", JSONObject::OnRepeat::KeepFirst, { { "a", 1 }, { "b", 2 }, { "a", 3 }, { "a", 4 } },
            { { "a", 1 }, { "b", 2 } }},
        {"repeat, last wins", JSONObject::OnRepeat::KeepLast, { { "a", 1 }, { "b", 2 }, { "a", 3 }, { "a", 4 } },
            { { "a", 4 }, { "b", 2 } }},
        {"adjacent repeat, first wins", JSONObject::OnRepeat::KeepFirst, { { "a", 1 }, { "a", 2 } }, { { "a", 1 } }},
        {"adjacent repeat, last wins", JSONObject::OnRepeat::KeepLast, { { "a", 1 }, { "a", 2 } }, { { "a", 2 } }},
        {"equivalent keys, first wins", JSONObject::OnRepeat::KeepFirst,
            { { "z", 0 }, { decomposedE, 1 }, { precomposedE, 2 } }, { { decomposedE, 1 }, { "z", 0 } }},
        {"equivalent keys, last wins keeps the first key's bytes", JSONObject::OnRepeat::KeepLast,
            { { decomposedE, 1 }, { "z", 0 }, { precomposedE, 2 } }, { { decomposedE, 2 }, { "z", 0 } }},
        {"Kelvin sign and K name one member", JSONObject::OnRepeat::KeepFirst,
            { { kelvinSign, 1 }, { "K", 2 }, { "a", 3 } }, { { "a", 3 }, { kelvinSign, 1 } }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSONObject::Storage members;
        for (const auto& [key, number] : c.input)
            members.push_back(JSONMember { key, JSON(number) });
        const JSONObject object = JSONObject::fromMembers(std::move(members), c.onRepeat);
        std::vector<std::pair<std::string, int>> actual;
        for (const JSONMember& member : object)
            actual.emplace_back(member.key, static_cast<int>(*member.value.numberIfAny()));
        EXPECT_EQ(actual, c.expected);
    }
}

TEST(JSONObject, FromMembersSortsAnyOrderAndSize)
{
    // Keys in a scrambled order with repeats, small and large objects alike,
    // against a map that applies the same repeat rule.
    for (const auto onRepeat : { JSONObject::OnRepeat::KeepFirst, JSONObject::OnRepeat::KeepLast }) {
        for (int count = 0; count <= 40; ++count) {
            SCOPED_TRACE(testing::Message() << "count " << count << (onRepeat == JSONObject::OnRepeat::KeepFirst ? " first" : " last"));
            JSONObject::Storage members;
            std::map<std::string, int> expected;
            for (int index = 0; index < count; ++index) {
                const std::string key = "k" + std::to_string((index * 7919) % (count / 2 + 1));
                members.push_back(JSONMember { key, JSON(index) });
                if (onRepeat == JSONObject::OnRepeat::KeepLast || !expected.contains(key))
                    expected[key] = index;
            }
            const JSONObject object = JSONObject::fromMembers(std::move(members), onRepeat);
            std::map<std::string, int> actual;
            std::vector<std::string> order;
            for (const JSONMember& member : object) {
                actual[member.key] = static_cast<int>(*member.value.numberIfAny());
                order.push_back(member.key);
            }
            EXPECT_EQ(actual, expected);
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
            EXPECT_EQ(order.size(), expected.size());
        }
    }
}

TEST(JSONObject, LookupSetAndEraseAcceptEquivalentKeys)
{
    JSONObject object { { precomposedE, 1 }, { "K", 2 }, { "b", 3 } };

    ASSERT_NE(object.find(decomposedE), nullptr);
    EXPECT_EQ(*object.find(decomposedE), JSON(1));
    EXPECT_TRUE(object.contains(kelvinSign));
    EXPECT_FALSE(object.contains("k"));

    object.set(decomposedE, JSON(10));
    object.set(kelvinSign, JSON(20));
    EXPECT_EQ(object.size(), 3u);
    EXPECT_EQ(JSON::encodedData(JSON(object)), "{\"K\":20,\"b\":3,\"\xC3\xA9\":10}");

    EXPECT_TRUE(object.erase(decomposedE));
    EXPECT_FALSE(object.erase(precomposedE));
    EXPECT_EQ(object.size(), 2u);
}

TEST(JSONObject, AnASCIIKeyFindsAnEquivalentStoredKey)
{
    JSONObject object { { kelvinSign, 1 } };
    ASSERT_NE(object.find("K"), nullptr);
    EXPECT_EQ(*object.find("K"), JSON(1));
    object.set("K", JSON(2));
    EXPECT_EQ(JSON::encodedData(JSON(object)), "{\"\xE2\x84\xAA\":2}");
}

TEST(JSONObject, KeysAreAlwaysWellFormed)
{
    const std::string illFormed = "k\xFF";
    const std::string repaired = "k" + replacement;
    const auto onlyKey = [](const JSONObject& object) { return object.size() == 1 ? object.begin()->key : "?"; };

    EXPECT_EQ(onlyKey(JSONObject { { illFormed, 1 } }), repaired);
    EXPECT_EQ(keysOf(JSON::makeObject({ { illFormed, 1 } })), std::vector<std::string> { repaired });
    JSONObject::Storage members;
    members.push_back(JSONMember { illFormed, JSON(1) });
    EXPECT_EQ(onlyKey(JSONObject::fromMembers(std::move(members), JSONObject::OnRepeat::KeepFirst)), repaired);
    JSONObject set;
    set.set(illFormed, JSON(1));
    EXPECT_EQ(onlyKey(set), repaired);
    JSON value;
    JSON::setMember(value, illFormed, JSON(1));
    EXPECT_EQ(keysOf(value), std::vector<std::string> { repaired });

    // The same bytes name the same member again, as does the repaired key.
    set.set(illFormed, JSON(2));
    EXPECT_EQ(set.size(), 1u);
    ASSERT_NE(set.find(illFormed), nullptr);
    EXPECT_EQ(*set.find(illFormed), JSON(2));
    EXPECT_TRUE(set.contains(repaired));
    EXPECT_EQ(JSON::member(value, illFormed), JSON(1));
    EXPECT_EQ(JSON::membersExcluding(value, { std::string_view(illFormed) }), JSON(JSONObject {}));
    EXPECT_TRUE(set.erase(illFormed));
    EXPECT_TRUE(set.empty());
}

TEST(JSONObject, SetInsertsInOrderAndReplaces)
{
    JSONObject object;
    object.set("m", JSON(1));
    object.set("a", JSON(2));
    object.set("z", JSON(3));
    object.set("m", JSON(4));
    EXPECT_EQ(JSON::encodedData(JSON(object)), "{\"a\":2,\"m\":4,\"z\":3}");
    EXPECT_EQ(object.find("q"), nullptr);
    EXPECT_FALSE(object.erase("q"));
}

// Objects find equivalent keys through an index of the stored keys that are
// not in NFC. Changes in any order, mixed with copies and parses, must leave
// exactly what a plain map by NFC form holds, with the bytes of the key first
// given and members in byte order.
TEST(JSONObject, EquivalentKeysNameOneMemberThroughAnySequenceOfChanges)
{
    // Groups of equivalent spellings; no two groups are equivalent.
    const std::vector<std::vector<std::string>> groups = {
        { "K", kelvinSign },
        { precomposedE + "x", decomposedE + "x" },
        { "\xC3\x85", "A\xCC\x8A", "\xE2\x84\xAB" }, // Å: precomposed, A + ring, Angstrom sign
        { "\xE6\x97\xA5\xE6\x9C\xAC" }, // 日本, in NFC
        { "a" },
        { "z" + decomposedE, "z" + precomposedE },
        { "\xEF\xAC\x81" }, // the ligature "fi": only compatibility-equivalent to "fi"
        { "fi" },
    };
    struct Stored { std::string key; int value; };
    std::map<int, Stored> model; // by group

    const auto expectMatchesModel = [&](const JSONObject& object, const std::map<int, Stored>& model, const char* where) {
        SCOPED_TRACE(where);
        std::vector<std::pair<std::string, int>> expected;
        for (const auto& [group, stored] : model)
            expected.emplace_back(stored.key, stored.value);
        std::sort(expected.begin(), expected.end());
        std::vector<std::pair<std::string, int>> actual;
        for (const JSONMember& member : object)
            actual.emplace_back(member.key, static_cast<int>(*member.value.numberIfAny()));
        ASSERT_EQ(actual, expected);
        for (std::size_t group = 0; group < groups.size(); ++group) {
            for (const std::string& spelling : groups[group]) {
                const JSON* found = object.find(spelling);
                const auto stored = model.find(static_cast<int>(group));
                if (stored == model.end()) {
                    EXPECT_EQ(found, nullptr) << spelling;
                    continue;
                }
                ASSERT_NE(found, nullptr) << spelling;
                EXPECT_EQ(*found, JSON(stored->second.value)) << spelling;
            }
        }
    };
    const auto expectMatches = [&](const JSONObject& object, const char* where) { expectMatchesModel(object, model, where); };

    JSONObject object;
    std::uint32_t state = 12345;
    const auto next = [&](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const auto group = static_cast<int>(next(static_cast<std::uint32_t>(groups.size())));
        const std::string& spelling = groups[static_cast<std::size_t>(group)][next(
            static_cast<std::uint32_t>(groups[static_cast<std::size_t>(group)].size()))];
        switch (next(5)) {
        case 0:
        case 1:
        case 2: {
            object.set(spelling, JSON(step));
            const auto [stored, inserted] = model.try_emplace(group, Stored { spelling, step });
            if (!inserted)
                stored->second.value = step;
            break;
        }
        case 3:
            EXPECT_EQ(object.erase(spelling), model.erase(group) == 1);
            break;
        default: {
            // A copy and a parse of the encoding behave as the original, and
            // changing the copy leaves the original alone.
            JSONObject copy = object;
            expectMatches(copy, "copy");
            const JSON parsed = JSON::parse(JSON::encodedData(JSON(object)));
            ASSERT_NE(parsed.objectIfAny(), nullptr);
            expectMatches(*parsed.objectIfAny(), "parsed");
            EXPECT_EQ(parsed, JSON(object));
            copy.set(spelling, JSON(-1));
            copy.erase(groups[static_cast<std::size_t>(group)].front());
            // Leaving out a member by any of its spellings, named twice.
            std::map<int, Stored> without = model;
            without.erase(group);
            const JSON left = JSON::membersExcluding(JSON(object), { std::string_view(spelling), std::string_view(spelling) });
            ASSERT_NE(left.objectIfAny(), nullptr);
            expectMatchesModel(*left.objectIfAny(), without, "without");
            break;
        }
        }
        expectMatches(object, "original");
    }
}

TEST(JSONValue, CopiesAreIndependent)
{
    JSON original = JSON::makeObject({ { "list", JSON::makeArray({ 1 }) } });
    JSON copy = original;
    JSON::setMember(copy, "extra", JSON(true));
    copy.objectIfAny()->find("list")->arrayIfAny()->push_back(JSON(2));
    EXPECT_EQ(JSON::encodedData(original), "{\"list\":[1]}");
    EXPECT_EQ(JSON::encodedData(copy), "{\"extra\":true,\"list\":[1,2]}");
}

TEST(JSONValue, Equality)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* name; JSON a; JSON b; bool equal; };
    const Case cases[] = {
        {"null", JSON(), JSON(nullptr), true},
        {"0 and -0", JSON(0.0), JSON(-0.0), true},
        {"NaN and itself", JSON(nan), JSON(nan), false},
        {"1 and 1.0", JSON(1), JSON(1.0), true},
        {"number and text", JSON(1), JSON("1"), false},
        {"number and flag", JSON(1), JSON(true), false},
        {"text and flag", JSON("true"), JSON(true), false},
        {"null and false", JSON(), JSON(false), false},
        {"flags", JSON(false), JSON(false), true},
        {"different flags", JSON(true), JSON(false), false},
        {"texts", JSON("abc"), JSON("abc"), true},
        {"different texts", JSON("abc"), JSON("abd"), false},
        {"equivalent texts", JSON(precomposedE), JSON(decomposedE), true},
        {"Kelvin sign and K", JSON(kelvinSign), JSON("K"), true},
        {"arrays", JSON::makeArray({ 1, 2 }), JSON::makeArray({ 1, 2 }), true},
        {"arrays in another order", JSON::makeArray({ 1, 2 }), JSON::makeArray({ 2, 1 }), false},
        {"arrays of other lengths", JSON::makeArray({ 1 }), JSON::makeArray({ 1, 1 }), false},
        {"empty array and empty object", JSON::makeArray({}), JSON::makeObject({}), false},
        {"objects in another order", JSON::makeObject({ { "a", 1 }, { "b", 2 } }),
            JSON::makeObject({ { "b", 2 }, { "a", 1 } }), true},
        {"different member value", JSON::makeObject({ { "a", 1 } }), JSON::makeObject({ { "a", 2 } }), false},
        {"different key", JSON::makeObject({ { "a", 1 } }), JSON::makeObject({ { "b", 1 } }), false},
        {"null member and no member", JSON::makeObject({ { "a", 1 }, { "b", nullptr } }),
            JSON::makeObject({ { "a", 1 } }), false},
        {"equivalent keys", JSON::makeObject({ { precomposedE, 1 }, { "a", 2 } }),
            JSON::makeObject({ { "a", 2 }, { decomposedE, 1 } }), true},
        {"equivalent keys, different values", JSON::makeObject({ { precomposedE, 1 } }),
            JSON::makeObject({ { decomposedE, 2 } }), false},
        {"nested", JSON::makeObject({ { "a", JSON::makeArray({ JSON::makeObject({ { "x", 0.0 } }) }) } }),
            JSON::makeObject({ { "a", JSON::makeArray({ JSON::makeObject({ { "x", -0.0 } }) }) } }), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::equals(c.a, c.b), c.equal);
        EXPECT_EQ(JSON::equals(c.b, c.a), c.equal);
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

TEST(JSONAccessors, MemberOfNonObjectsAndAbsentKeysIsNull)
{
    const JSON object = JSON::makeObject({ { "a", 1 }, { "n", nullptr } });
    struct Case { const char* name; JSON value; const char* key; };
    const Case cases[] = {
        {"array", JSON::makeArray({ 1 }), "a"},
        {"string", JSON("a"), "a"},
        {"null", JSON(), "a"},
        {"absent key", object, "b"},
        {"null member", object, "n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(JSON::isNull(JSON::member(c.value, c.key)));
    }
    EXPECT_EQ(JSON::member(object, "a"), JSON(1));
}

TEST(JSONAccessors, SetMember)
{
    JSON array = JSON::makeArray({ 1 });
    JSON::setMember(array, "a", JSON(2));
    EXPECT_EQ(JSON::encodedData(array), "{\"a\":2}");

    JSON object = JSON::makeObject({ { "b", 1 } });
    JSON::setMember(object, "a", JSON(2));
    JSON::setMember(object, "b", JSON(3));
    EXPECT_EQ(JSON::encodedData(object), "{\"a\":2,\"b\":3}");

    JSON::setMember(object, "n", JSON());
    EXPECT_TRUE(JSON::objectMembers(object).contains("n"));
    EXPECT_TRUE(JSON::isNull(JSON::member(object, "n")));
    EXPECT_EQ(JSON::encodedData(object), "{\"a\":2,\"b\":3,\"n\":null}");
}

TEST(JSONAccessors, MembersExcluding)
{
    const JSON object = JSON::makeObject({ { "a", 1 }, { "b", 2 }, { precomposedE, 3 } });
    EXPECT_EQ(JSON::encodedData(JSON::membersExcluding(object, { "a" })), "{\"b\":2,\"\xC3\xA9\":3}");
    EXPECT_EQ(JSON::membersExcluding(object, {}), object);
    EXPECT_EQ(JSON::encodedData(JSON::membersExcluding(object, { std::string_view(decomposedE), "b" })), "{\"a\":1}");
    EXPECT_EQ(JSON::encodedData(JSON::membersExcluding(object, { "a", "a", std::string_view(precomposedE), std::string_view(decomposedE) })),
        "{\"b\":2}");
    const std::vector<std::string> keys { "b", "absent" };
    EXPECT_EQ(JSON::encodedData(JSON::membersExcluding(object, keys)), "{\"a\":1,\"\xC3\xA9\":3}");
    EXPECT_EQ(JSON::encodedData(JSON::membersExcluding(JSON::makeArray({ 1 }), { "a" })), "{}");
}

TEST(JSONAccessors, ContainersOfOtherCasesAreEmpty)
{
    EXPECT_TRUE(JSON::objectMembers(JSON::makeArray({ 1 })).empty());
    EXPECT_TRUE(JSON::objectMembers(JSON()).empty());
    EXPECT_TRUE(JSON::arrayElements(JSON::makeObject({ { "a", 1 } })).empty());
    EXPECT_TRUE(JSON::arrayElements(JSON("[1]")).empty());
    EXPECT_EQ(JSON::arrayElements(JSON::makeArray({ 1, 2 })).size(), 2u);
    EXPECT_EQ(JSON::objectMembers(JSON::makeObject({ { "a", 1 } })).size(), 1u);
}

TEST(JSONAccessors, ScalarReadersNeverConvertAcrossCases)
{
    EXPECT_EQ(JSON::stringValue(JSON("x")), "x");
    EXPECT_EQ(JSON::stringValue(JSON(1)), std::nullopt);
    EXPECT_EQ(JSON::numberValue(JSON(1.5)), 1.5);
    EXPECT_EQ(JSON::numberValue(JSON("1.5")), std::nullopt);
    EXPECT_EQ(JSON::boolValue(JSON(true)), true);
    EXPECT_EQ(JSON::boolValue(JSON(1)), std::nullopt);
    EXPECT_EQ(JSON::boolValue(JSON("true")), std::nullopt);
    EXPECT_TRUE(JSON::isNull(JSON()));
    EXPECT_FALSE(JSON::isNull(JSON(0)));
    EXPECT_TRUE(JSON::isObject(JSON::makeObject({})));
    EXPECT_FALSE(JSON::isObject(JSON::makeArray({})));
}

TEST(JSONAccessors, IntegerValueAndNonNegativeInteger)
{
    constexpr double twoTo63 = 9223372036854775808.0;
    constexpr auto none = std::optional<std::int64_t> {};
    struct Case { const char* name; JSON value; std::optional<std::int64_t> integer; std::optional<std::int64_t> nonNegative; };
    const Case cases[] = {
        {"1.0", JSON(1.0), 1, 1},
        {"1.5", JSON(1.5), none, none},
        {"-0", JSON(-0.0), 0, 0},
        {"-7", JSON(-7), -7, none},
        {"-0.5", JSON(-0.5), none, none},
        {"2^63", JSON(twoTo63), none, none},
        {"-2^63", JSON(-twoTo63), std::numeric_limits<std::int64_t>::min(), none},
        {"largest double below 2^63", JSON(std::nextafter(twoTo63, 0.0)), 9223372036854774784, 9223372036854774784},
        {"read back as the double", JSON(9007199254740993.0), 9007199254740992, 9007199254740992},
        {"1e300", JSON(1e300), none, none},
        {"infinity", JSON(std::numeric_limits<double>::infinity()), none, none},
        {"NaN", JSON(std::numeric_limits<double>::quiet_NaN()), none, none},
        {"string 1", JSON("1"), none, none},
        {"true", JSON(true), none, none},
        {"null", JSON(), none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::integerValue(c.value), c.integer);
        EXPECT_EQ(JSON::nonNegativeInteger(c.value), c.nonNegative);
    }
}

} // namespace
} // namespace quix
