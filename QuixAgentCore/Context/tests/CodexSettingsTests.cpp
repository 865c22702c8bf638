// The reader of the resource keys of a Codex config.toml, as a table of
// files and what they give.

#include "Context/ResourceBuild.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/ParameterChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

TEST(CodexSettingsTest, ReadsTheResourceKeys)
{
    struct Case {
        const char* name;
        const char* text;
        std::int64_t limit;
        std::vector<std::string> fallbacks;
    };
    const Case cases[] = {
        { "empty", "", 32768, {} },
        { "underscores", "project_doc_max_bytes = 65_536", 65536, {} },
        { "signed", "project_doc_max_bytes = +10 # note", 10, {} },
        { "fallbacks", "project_doc_fallback_filenames = [\"CLAUDE.md\", 'NOTES.md']", 32768, { "CLAUDE.md", "NOTES.md" } },
        { "multi-line list", "project_doc_fallback_filenames = [\n  \"A.md\",\n  \"B.md\",\n]\n", 32768, { "A.md", "B.md" } },
        { "after a table", "[other]\nproject_doc_max_bytes = 5", 32768, {} },
        { "unknown keys", "model = \"x\"\nproject_doc_max_bytes = 7", 7, {} },
        // An inner line of an unread list starting with "[" becomes the table.
        { "unread list", "other = [\n[x]\n]\nproject_doc_max_bytes = 9", 32768, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CodexSettings settings = parseCodexSettings(c.text);
        EXPECT_EQ(settings.instructionLimit, c.limit);
        EXPECT_EQ(settings.fallbackNames, c.fallbacks);
    }
}

TEST(CodexSettingsTest, DisabledSkillEntriesAreResolved)
{
    const CodexSettings settings = parseCodexSettings(
        "[[skills.config]]\npath = \"~/skills/off\"\nenabled = false\n"
        "[[skills.config]]\npath = '/tmp/on'\nenabled = true\n"
        "[[skills.config]]\nenabled = false\n");
    EXPECT_EQ(settings.disabledSkillPaths, std::vector<std::string> { resolvedFileURL("~/skills/off").string() });
}

TEST(CodexSettingsTest, RefusesBadValuesWithTheirMessages)
{
    struct Case { const char* name; const char* text; const char* code; const char* message; };
    const Case cases[] = {
        { "zero", "project_doc_max_bytes = 0", "invalid_resources", "Invalid instruction size limit" },
        { "too large", "project_doc_max_bytes = 262145", "invalid_resources", "Invalid instruction size limit" },
        { "not a number", "project_doc_max_bytes = \"5\"", "invalid_resources", "Invalid instruction size limit" },
        { "twice", "project_doc_max_bytes = 5\nproject_doc_max_bytes = 6", "invalid_resources", "Duplicate Codex resource setting" },
        { "not a list", "project_doc_fallback_filenames = \"A.md\"", "invalid_resources", "Invalid fallback filename list" },
        { "slash", "project_doc_fallback_filenames = [\"a/b.md\"]", "invalid_resources", "Fallbacks must be filenames" },
        { "dot dot", "project_doc_fallback_filenames = [\"..\"]", "invalid_resources", "Fallbacks must be filenames" },
        { "comma then space", "project_doc_fallback_filenames = [\"a\", ]", "invalid_resources", "Fallbacks must be filenames" },
        { "quoted false", "[[skills.config]]\nenabled = \"false\"", "invalid_resources", "Invalid enabled-skill policy" },
        { "unclosed path", "[[skills.config]]\npath = 'x", "invalid_metadata", "Unclosed string" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)parseCodexSettings(c.text); }, ThrowsAgentError(c.code, c.message));
    }
}

} // namespace
} // namespace quix
