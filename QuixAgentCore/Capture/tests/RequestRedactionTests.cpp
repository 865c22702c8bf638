#include "Capture/CaptureCredentials.h"

#include "ToolCalls/ToolDefinition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

// A secret that occurs inside protocol words: "message", "assistant",
// "session", "summary_text"'s neighbours are untouched by it.
const std::string secret = "ess";
const CaptureCredentials credentials({ { "X-Team", secret } }, {});

std::string fp(const std::string& text)
{
    return CaptureCredentials::fingerprint(text);
}

JSON parse(const std::string& text)
{
    return JSON::parse(text);
}

TEST(RequestRedaction, InputItemsKeepTheirProtocolWordsAndLoseEverythingElse)
{
    const JSON item = parse(R"({"type":"message","role":"assistant","status":"completed","phase":"final_answer",)"
                            R"("id":"msg-ess","content":[{"type":"output_text","text":"message"},)"
                            R"({"type":"input_image","detail":"auto","image_url":"data:ess"}]})");
    const JSON expected = JSON::makeObject({
        { "type", JSON("message") },
        { "role", JSON("assistant") },
        { "status", JSON("completed") },
        { "phase", JSON("final_answer") },
        { "id", JSON(fp("msg-ess")) },
        { "content",
            JSON::makeArray({ JSON::makeObject({ { "type", JSON("output_text") }, { "text", JSON(fp("message")) } }),
                JSON::makeObject({ { "type", JSON("input_image") }, { "detail", JSON("auto") },
                    { "image_url", JSON(fp("data:ess")) } }) }) },
    });
    EXPECT_EQ(credentials.redactInputItem(item), expected);

    // Words outside the vocabulary stay fingerprinted, "role" "tool" among them.
    const JSON tool = parse(R"({"type":"function_call_output","role":"tool_ess","output":"less"})");
    EXPECT_EQ(credentials.redactInputItem(tool),
        JSON::makeObject({ { "type", JSON("function_call_output") }, { "role", JSON(fp("tool_ess")) },
            { "output", JSON(fp("less")) } }));
}

TEST(RequestRedaction, DocumentPutsBackOnlyTheExactIncludeAndAnAutoSummary)
{
    struct Case {
        const char* name;
        std::string document;
        JSON include;
        JSON reasoning;
    };
    const Case cases[] = {
        { "the one include and an auto summary", R"({"include":["reasoning.encrypted_content"],"reasoning":{"summary":"auto","effort":"ess"}})",
            JSON::makeArray({ JSON("reasoning.encrypted_content") }),
            JSON::makeObject({ { "summary", JSON("auto") }, { "effort", JSON(fp("ess")) } }) },
        { "two includes and a detailed summary",
            R"({"include":["reasoning.encrypted_content","ess"],"reasoning":{"summary":"detailed-ess"}})",
            JSON::makeArray({ JSON("reasoning.encrypted_content"), JSON(fp("ess")) }),
            JSON::makeObject({ { "summary", JSON(fp("detailed-ess")) } }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON redacted = credentials.redactRequestDocument(parse(c.document), {});
        EXPECT_EQ(JSON::member(redacted, "include"), c.include);
        EXPECT_EQ(JSON::member(redacted, "reasoning"), c.reasoning);
    }
    // The same include twice is not the one include: the secret-free entries
    // stay, but nothing is put back.
    const JSON twice = parse(R"({"include":["reasoning.encrypted_content","reasoning.encrypted_content"],"model":"gpt-ess"})");
    const JSON redacted = credentials.redactRequestDocument(twice, {});
    EXPECT_EQ(JSON::member(redacted, "model"), JSON(fp("gpt-ess")));
    EXPECT_EQ(JSON::member(redacted, "include"), JSON::member(twice, "include"));
}

TEST(RequestRedaction, KnownToolsStayAsDefinedAndOthersAreWalkedAsSchemas)
{
    const JSON schema = parse(R"({"type":"object","description":"Process a file",)"
                              R"("properties":{"path":{"type":"string","description":"access path"},)"
                              R"("model":{"type":"string","enum":["gpt-5","mod-ess"]}},"required":["path"]})");
    const std::vector<ToolDefinition> tools { { "process", "Process one file (unless)", schema } };
    const JSON offered = JSON::makeObject({ { "type", JSON("function") }, { "name", JSON("process") },
        { "description", JSON("Process one file (unless)") }, { "parameters", schema } });

    // Offered as defined: readable, but for the model names.
    JSON expectedSchema = schema;
    JSON properties = JSON::member(schema, "properties");
    JSON model = JSON::member(properties, "model");
    JSON::setMember(model, "enum", JSON::makeArray({ JSON("gpt-5"), JSON(fp("mod-ess")) }));
    JSON::setMember(properties, "model", model);
    JSON::setMember(expectedSchema, "properties", properties);
    EXPECT_EQ(JSON::member(credentials.redactTool(offered, tools), "parameters"), expectedSchema);
    EXPECT_EQ(JSON::member(credentials.redactTool(offered, tools), "description"), JSON("Process one file (unless)"));

    // A changed description takes the other path: walked as a plain schema.
    JSON changed = offered;
    JSON::setMember(changed, "description", JSON("Process ess"));
    const JSON walked = credentials.redactTool(changed, tools);
    EXPECT_EQ(JSON::member(walked, "description"), JSON(fp("Process ess")));
    const JSON parameters = JSON::member(walked, "parameters");
    EXPECT_EQ(JSON::member(parameters, "type"), JSON("object"));
    EXPECT_EQ(JSON::member(parameters, "description"), JSON(fp("Process a file")));
    EXPECT_EQ(JSON::member(JSON::member(JSON::member(parameters, "properties"), "path"), "description"),
        JSON(fp("access path")));

    // A function tool without parameters gains a null one, even without secrets.
    const JSON bare = parse(R"({"type":"function","name":"bare"})");
    EXPECT_EQ(CaptureCredentials().redactTool(bare, {}), parse(R"({"type":"function","name":"bare","parameters":null})"));
    EXPECT_EQ(CaptureCredentials().redactRequestDocument(parse(R"({"tools":[{"type":"function","name":"bare"}],"input":[]})"), {}),
        parse(R"({"tools":[{"type":"function","name":"bare","parameters":null}],"input":[]})"));
}

TEST(RequestRedaction, SchemasKeepTypeNamesAndFingerprintSecretPropertyNames)
{
    const JSON schema = parse(R"({"type":["string","null"],"properties":{"address":{"type":["string","date"]}},)"
                              R"("required":["address"],"items":[{"type":"string","title":"ess"}],)"
                              R"("anyOf":[{"type":"integer","title":"guess"}],"additionalProperties":false})");
    const JSON redacted = credentials.redactSchema(schema);
    EXPECT_EQ(JSON::member(redacted, "type"), parse(R"(["string","null"])"));
    const JSON& properties = JSON::member(redacted, "properties");
    ASSERT_TRUE(properties.objectIfAny());
    EXPECT_TRUE(properties.objectIfAny()->contains(fp("address")));
    // A type list with a word outside the type names is only redacted.
    EXPECT_EQ(JSON::member(JSON::member(properties, fp("address")), "type"), JSON::makeArray({ JSON("string"), JSON("date") }));
    EXPECT_EQ(JSON::member(redacted, "required"), JSON::makeArray({ JSON(fp("address")) }));
    // "items" as an array is the old tuple form: only redacted, not walked.
    EXPECT_EQ(JSON::member(redacted, "items"), parse(R"([{"type":"string","title":")" + fp("ess") + R"("}])"));
    EXPECT_EQ(JSON::member(redacted, "anyOf"), JSON::makeArray({ JSON::makeObject({ { "type", JSON("integer") }, { "title", JSON(fp("guess")) } }) }));
    EXPECT_EQ(JSON::member(redacted, "additionalProperties"), JSON(false));
}

TEST(RequestRedaction, PathAndTextOnly)
{
    const JSON source = parse(R"({"path":"/home/ess/AGENTS.md","text":"lessons","kind":"ess","size":3})");
    EXPECT_EQ(credentials.redactPathAndText(source),
        JSON::makeObject({ { "path", JSON(fp("/home/ess/AGENTS.md")) }, { "text", JSON(fp("lessons")) },
            { "kind", JSON("ess") }, { "size", JSON(3) } }));
    EXPECT_EQ(credentials.redactPathAndText(JSON("ess")), JSON("ess"));
    EXPECT_EQ(credentials.redactPathAndText(parse(R"({"path":null})")), parse(R"({"path":null})"));
}

} // namespace
} // namespace quix
