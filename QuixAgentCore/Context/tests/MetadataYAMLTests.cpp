// The skill metadata reader and its two line helpers, as tables of documents
// and the values or refusals they give.

#include "Context/MetadataYAML.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

TEST(MetadataYAMLTest, StripCommentRespectsQuotedRuns)
{
    struct Case { const char* input; const char* expected; };
    const Case cases[] = {
        { "value#tag", "value#tag" },
        { "value # note", "value" },
        { "# whole line", "" },
        { "  spaced  ", "spaced" },
        { "\"a # b\" # c", "\"a # b\"" },
        { "'a # b' # c", "'a # b'" },
        { R"("say \" # not" # yes)", R"("say \" # not")" },
        { "don't # note", "don't # note" },
        { "'it''s' # x", "'it''s'" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(MetadataYAML::stripComment(c.input), c.expected);
    }
}

TEST(MetadataYAMLTest, UnquoteTakesJSONStringsAndLiteralQuotes)
{
    struct Case { const char* input; const char* expected; };
    const Case cases[] = {
        { R"("a\nb")", "a\nb" },
        { "'it''s'", "it's" },
        { "'a'b'", "a'b" },
        { "plain \"inside\"", "plain \"inside\"" },
        { "''", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(MetadataYAML::unquote(c.input), c.expected);
    }
    struct Refusal { const char* input; const char* message; };
    const Refusal refusals[] = {
        { "'open", "Unclosed string" },
        { "'", "Unclosed string" },
        { R"("a" b)", "Invalid quoted string" },
        { R"("a)", "Invalid quoted string" },
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.input);
        EXPECT_THAT([&] { (void)MetadataYAML::unquote(r.input); }, ThrowsAgentError("invalid_metadata", r.message));
    }
    // After the comment is stripped, the same value unquotes cleanly.
    EXPECT_EQ(MetadataYAML::unquote(MetadataYAML::stripComment(R"("a" # note)")), "a");
}

TEST(MetadataYAMLTest, DocumentsParseToTheirValues)
{
    struct Case { const char* name; std::string document; JSON expected; };
    const Case cases[] = {
        { "empty", "", JSON::Object {} },
        { "only comments", "# a\n\n  # b\n", JSON::Object {} },
        { "key without value", "a:\nb: 1", JSON::makeObject({ { "a", JSON::Object {} }, { "b", 1 } }) },
        { "no space after colon", "a:b", JSON::makeObject({ { "a", "b" } }) },
        { "indented whole", "  a: 1\n  b: x", JSON::makeObject({ { "a", 1 }, { "b", "x" } }) },
        { "scalars", "t: true\nf: false\nn: null\nz: ~\nT: True\nh: 0x10\nu: 1_000\nnan: nan\nclock: 12:30",
            JSON::makeObject({ { "t", true }, { "f", false }, { "n", JSON() }, { "z", JSON() }, { "T", "True" },
                { "h", 16 }, { "u", "1_000" }, { "nan", "nan" }, { "clock", "12:30" } }) },
        { "quoted", "a: 'x: y'\nb: \"q\" # c\nc: it''s", JSON::makeObject({ { "a", "x: y" }, { "b", "q" }, { "c", "it''s" } }) },
        { "flow", "a: [1, 2]\nb: {\"k\": \"v\"}", JSON::makeObject({ { "a", JSON::makeArray({ 1, 2 }) },
                                                   { "b", JSON::makeObject({ { "k", "v" } }) } }) },
        { "literal", "a: |\n  one\n   two\n\nb: 1", JSON::makeObject({ { "a", "one\n two\n\n" }, { "b", 1 } }) },
        { "literal strip", "a: |-\n  one\n  two\nb: 1", JSON::makeObject({ { "a", "one\ntwo" }, { "b", 1 } }) },
        { "folded", "a: >\n  one\n  two\nb: 1", JSON::makeObject({ { "a", "one two\n" }, { "b", 1 } }) },
        { "sequence", "a:\n  - x\n  - - y\n  - |", JSON::makeObject({ { "a", JSON::makeArray({ "x", "- y", "|" }) } }) },
        { "sequence of mappings", "tools:\n  - type: mcp\n    value: github\n  - type: tool",
            JSON::makeObject({ { "tools", JSON::makeArray({ JSON::makeObject({ { "type", "mcp" }, { "value", "github" } }),
                                              JSON::makeObject({ { "type", "tool" } }) }) } }) },
        { "crlf", "a: 1\r\nb: 2\r\n", JSON::makeObject({ { "a", 1 }, { "b", 2 } }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(JSON::equals(MetadataYAML::parse(c.document), c.expected))
            << JSON::encodedText(MetadataYAML::parse(c.document));
    }
}

TEST(MetadataYAMLTest, DocumentsOutsideTheSubsetAreRefusedWithTheirMessages)
{
    // Mappings nested `count` deep: a key per level, then a leaf entry.
    const auto nested = [](int count) {
        std::string document;
        for (int level = 0; level + 1 < count; ++level)
            document += std::string(static_cast<std::size_t>(level) * 2, ' ') + "k" + std::to_string(level) + ":\n";
        return document + std::string(static_cast<std::size_t>(count - 1) * 2, ' ') + "leaf: 1";
    };
    const std::string nested16 = nested(16);
    const std::string nested17 = nested(17);
    EXPECT_NO_THROW((void)MetadataYAML::parse(nested16));

    struct Case { const char* name; std::string document; const char* message; };
    const Case cases[] = {
        { "tab in a comment", "a: 1 # \t", "Metadata exceeds 64 KiB or contains tabs" },
        { "tab in quotes", "a: \"\t\"", "Metadata exceeds 64 KiB or contains tabs" },
        { "too long", "a: " + std::string(65534, 'x'), "Metadata exceeds 64 KiB or contains tabs" },
        { "outdented later line", "  a: 1\nb: 2", "Unexpected YAML indentation" },
        { "17 levels", nested17, "Metadata nesting exceeds limit" },
        { "over-indented", "a: 1\n  b: 2", "Unexpected metadata indentation" },
        { "mixed", "- a\nb: 1", "Mixed metadata collection" },
        { "duplicate", "a: 1\na: 2", "Duplicate metadata key" },
        { "duplicate continuation", "- a: 1\n  a: 2", "Duplicate metadata key" },
        { "sequence under empty key", "a:\n- x", "Expected metadata key" },
        { "item continuation not a mapping", "- a:\n  - x", "Expected mapping continuation" },
        { "no colon", "just text", "Expected metadata key" },
        { "quoted key", "\"a\": 1", "Unsupported metadata key" },
        { "anchor", "a: &x 1", "Unsupported YAML construct; quote literal values" },
        { "colon space", "a: b: c", "Unsupported YAML construct; quote literal values" },
        { "unclosed single", "a: 'x", "Unclosed string" },
        { "text after double", "a: \"x\"y", "Invalid quoted string" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)MetadataYAML::parse(c.document); }, ThrowsAgentError("invalid_metadata", c.message));
    }
    // Exactly 64 KiB is accepted.
    EXPECT_NO_THROW((void)MetadataYAML::parse("a: " + std::string(65533, 'x')));
    // A flow collection that is not JSON fails with the parser's own error.
    try {
        (void)MetadataYAML::parse("a: [x, y]");
        ADD_FAILURE() << "bare words in a flow sequence parsed";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "invalid_json");
    }
}

} // namespace
} // namespace quix
