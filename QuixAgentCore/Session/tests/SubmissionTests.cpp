#include "Session/Submission.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quix {
namespace {

using test::ThrowsAgentError;

FrozenSkill makeSkill(std::string id)
{
    FrozenSkill skill;
    skill.id = std::move(id);
    skill.name = "Review";
    skill.path = "/skills/review/SKILL.md";
    skill.baseDir = "/skills/review";
    skill.body = "Review the change.";
    skill.contentHash = "c1";
    skill.metadataHash = "m1";
    skill.arguments = "focus on tests";
    return skill;
}

Submission fullSubmission()
{
    Submission submission;
    submission.commandID = "cmd-1";
    submission.turnID = "turn-1";
    submission.text = "Hello";
    submission.attachments = { JSON::makeObject({ { "path", JSON("/tmp/a.png") }, { "data", JSON("AAAA") } }) };
    submission.skills = { makeSkill("skill-1") };
    submission.skills[0].scope = "project";
    submission.model = "gpt-x";
    submission.thinkingLevel = "high";
    submission.contextWindow = 200'000;
    submission.maxOutputTokens = 8'000;
    submission.modelOutputLimit = 16'000;
    submission.input = std::vector<std::string> { "text", "image" };
    SubagentModelGrant grant;
    grant.model = "mini";
    grant.reasoning = std::vector<std::string> { "low" };
    submission.subagentModels = std::vector<SubagentModelGrant> { grant };
    submission.textRevision = 3;
    return submission;
}

TEST(SubmissionCoding, MinimalRecordHasExactlyTheFiveRequiredKeys)
{
    Submission submission;
    submission.commandID = "c";
    submission.turnID = "t";
    EXPECT_EQ(JSON::encodedText(submission.encoded()), R"({"attachments":[],"commandID":"c","skills":[],"text":"","turnID":"t"})");

    const Submission decoded = Submission::decode(submission.encoded());
    EXPECT_EQ(decoded, submission);
    EXPECT_FALSE(decoded.model || decoded.thinkingLevel || decoded.contextWindow || decoded.maxOutputTokens
        || decoded.modelOutputLimit || decoded.input || decoded.subagentModels || decoded.textRevision);
}

TEST(SubmissionCoding, EveryFieldReadsBackExactly)
{
    const Submission submission = fullSubmission();
    const JSON value = submission.jsonValue();
    EXPECT_EQ(Submission::decode(value), submission);
    EXPECT_EQ(JSON::encodedText(JSON::member(value, "subagentModels")), R"([{"model":"mini","reasoning":["low"]}])");
    EXPECT_EQ(JSON::encodedText(JSON::member(value, "input")), R"(["text","image"])");
    EXPECT_EQ(JSON::encodedText(JSON::member(value, "textRevision")), "3");
}

TEST(SubmissionCoding, StateFormIsEmptyWhenANumberHasNoJSONForm)
{
    Submission submission = fullSubmission();
    EXPECT_EQ(JSON::encodedText(submission.jsonValue()), JSON::encodedText(JSON::parse(JSON::encodedData(submission.encoded()))));
    submission.attachments.push_back(JSON::makeObject({ { "bytes", JSON(std::nan("")) } }));
    EXPECT_EQ(JSON::encodedText(submission.jsonValue()), "{}");
}

TEST(SubmissionCoding, OptionalNullOrMissingReadsAsAbsent)
{
    JSON value = fullSubmission().encoded();
    JSON::setMember(value, "textRevision", JSON());
    JSON::setMember(value, "model", JSON());
    const Submission decoded = Submission::decode(value);
    EXPECT_FALSE(decoded.textRevision.has_value());
    EXPECT_FALSE(decoded.model.has_value());
    EXPECT_EQ(decoded.thinkingLevel, "high");
}

TEST(SubmissionCoding, RefusesMissingOrMistypedMembers)
{
    struct Case {
        const char* name;
        const char* key;
        JSON value; // null: the member is removed
        const char* message;
    };
    const Case cases[] = {
        { "no skills", "skills", JSON(), "Invalid submission: skills" },
        { "no turn id", "turnID", JSON(), "Invalid submission: turnID" },
        { "text is a number", "text", JSON(4), "Invalid submission: text" },
        { "attachments not an array", "attachments", JSON("x"), "Invalid submission: attachments" },
        { "context window with a fraction", "contextWindow", JSON(1.5), "Invalid submission: contextWindow" },
        { "input holds a number", "input", JSON::makeArray({ JSON(1) }), "Invalid submission: input" },
        { "skill without a body", "skills", JSON::makeArray({ JSON::makeObject({ { "id", JSON("x") } }) }), "Invalid frozen skill: name" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSON value = fullSubmission().encoded();
        if (JSON::isNull(c.value))
            value.objectIfAny()->erase(c.key);
        else
            JSON::setMember(value, c.key, c.value);
        EXPECT_THAT([&] { (void)Submission::decode(value); }, ThrowsAgentError("invalid_record", c.message));
    }
}

TEST(SubmissionCoding, UnknownKeysAreIgnored)
{
    JSON value = fullSubmission().encoded();
    JSON::setMember(value, "later", JSON(true));
    EXPECT_EQ(Submission::decode(value), fullSubmission());
}

TEST(SubmissionQueueRow, ShortTextIsShownWhole)
{
    Submission submission;
    submission.commandID = "c";
    submission.turnID = "t";
    submission.text = "ten letter";
    submission.attachments = { JSON::makeObject({}) };
    submission.skills = { makeSkill("s") };
    EXPECT_EQ(JSON::encodedText(submission.queueRow()),
        R"({"commandId":"c","text":"ten letter","textBytes":10,"textTruncated":false,"turnId":"t"})");
}

TEST(SubmissionQueueRow, LongTextIsClampedToItsJSONForm)
{
    Submission submission;
    submission.text = std::string(2'000, 'a');
    const JSON row = submission.queueRow();
    EXPECT_EQ(JSON::integerValue(JSON::member(row, "textBytes")), 2000);
    EXPECT_EQ(JSON::boolValue(JSON::member(row, "textTruncated")), true);
    const std::string shown = *JSON::stringValue(JSON::member(row, "text"));
    EXPECT_EQ(shown, std::string(1'022, 'a'));
    EXPECT_LE(JSON::encodedText(JSON(shown)).size(), 1'024u);
}

TEST(SubmissionQueueRow, EscapesCountAgainstTheLimit)
{
    // Each quotation mark takes two bytes in the JSON form.
    Submission submission;
    submission.text = std::string(600, '"');
    const std::string shown = *JSON::stringValue(JSON::member(submission.queueRow(), "text"));
    EXPECT_EQ(shown, std::string(511, '"'));
}

TEST(SubmissionQueueRow, CutNeverSplitsACharacter)
{
    // 1,021 ASCII bytes, then "é" (two bytes) would need 1,023 + 2 quotation marks.
    Submission submission;
    submission.text = std::string(1'021, 'a') + "\xC3\xA9" + "tail";
    const std::string shown = *JSON::stringValue(JSON::member(submission.queueRow(), "text"));
    EXPECT_EQ(shown, std::string(1'021, 'a'));
    EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(SubmissionQueueRow, ReplacementCharactersAtTheEndsAreTrimmed)
{
    EXPECT_EQ(clampDisplayText("\xEF\xBF\xBD" "abc" "\xEF\xBF\xBD", 1'024), "abc");
    EXPECT_EQ(clampDisplayText("ab" "\xEF\xBF\xBD" "c", 1'024), "ab\xEF\xBF\xBD" "c");
}

TEST(SubmissionQueueRow, CarriesOverridesOnlyWhenPresent)
{
    Submission submission;
    submission.contextWindow = 200'000;
    const JSON row = submission.queueRow();
    EXPECT_EQ(JSON::integerValue(JSON::member(row, "contextWindow")), 200'000);
    EXPECT_FALSE(row.objectIfAny()->contains("model"));
    EXPECT_FALSE(row.objectIfAny()->contains("thinkingLevel"));
    EXPECT_FALSE(row.objectIfAny()->contains("textRevision"));

    const JSON full = fullSubmission().queueRow();
    for (const char* key : { "model", "thinkingLevel", "textRevision", "contextWindow", "maxOutputTokens", "modelOutputLimit" })
        EXPECT_TRUE(full.objectIfAny()->contains(key)) << key;
    for (const char* key : { "attachments", "skills", "input", "subagentModels" })
        EXPECT_FALSE(full.objectIfAny()->contains(key)) << key;
}

TEST(FrozenSkillCoding, SummaryLeavesOutBodyAndBaseFolder)
{
    FrozenSkill skill = makeSkill("s-1");
    skill.policy = "explicitOnly";
    EXPECT_EQ(JSON::encodedText(skill.summary()),
        R"({"arguments":"focus on tests","contentHash":"c1","id":"s-1","intent":"picker","metadataHash":"m1","name":"Review","path":"/skills/review/SKILL.md","policy":"explicitOnly"})");
    EXPECT_EQ(FrozenSkill::decode(skill.jsonValue()), skill);
    EXPECT_EQ(skill.versionKey(), "s-1|m1|c1");
}

TEST(FrozenSkillCoding, EveryFieldHasItsKeyAndReadsBack)
{
    FrozenSkill skill = makeSkill("s-1");
    skill.description = "Reviews";
    skill.scope = "user";
    skill.policy = "explicitOnly";
    EXPECT_EQ(JSON::encodedText(skill.jsonValue()),
        R"({"arguments":"focus on tests","baseDir":"/skills/review","body":"Review the change.","contentHash":"c1",)"
        R"("description":"Reviews","id":"s-1","metadataHash":"m1","name":"Review","path":"/skills/review/SKILL.md",)"
        R"("policy":"explicitOnly","scope":"user"})");
    EXPECT_EQ(FrozenSkill::decode(skill.jsonValue()), skill);
    EXPECT_THAT([] { (void)FrozenSkill::decode(JSON::parse(R"({"id":"s"})")); },
        ThrowsAgentError("invalid_record", "Invalid frozen skill: name"));
}

TEST(SubagentModelGrantCoding, EveryFieldHasItsKeyAndReadsBack)
{
    SubagentModelGrant grant;
    grant.model = "mini";
    grant.thinkingLevel = "low";
    grant.contextWindow = 1'000;
    grant.maxOutputTokens = 100;
    grant.modelOutputLimit = 200;
    grant.input = std::vector<std::string> { "text" };
    grant.reasoning = std::vector<std::string> { "low", "high" };
    EXPECT_EQ(JSON::encodedText(grant.jsonValue()),
        R"({"contextWindow":1000,"input":["text"],"maxOutputTokens":100,"model":"mini","modelOutputLimit":200,)"
        R"("reasoning":["low","high"],"thinkingLevel":"low"})");
    EXPECT_EQ(SubagentModelGrant::decode(grant.jsonValue()), grant);
    EXPECT_THAT([] { (void)SubagentModelGrant::decode(JSON::parse(R"({"model":"m","reasoning":["low",2]})")); },
        ThrowsAgentError("invalid_record", "Invalid subagent model grant: reasoning"));
}

} // namespace
} // namespace quix
