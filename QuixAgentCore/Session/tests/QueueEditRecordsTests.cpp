#include "Session/QueueEditRecords.h"

#include "Session/Submission.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

QueueEditOutcome outcomeWithRevision(std::string editID, std::optional<std::int64_t> revision)
{
    QueueEditOutcome outcome;
    outcome.editID = std::move(editID);
    outcome.turnID = "t";
    outcome.outcome = "cancelled";
    outcome.sequence = 1;
    outcome.revision = revision;
    return outcome;
}

TEST(QueueEditHold, CodingAndProjectionSpellTheirKeysDifferently)
{
    const QueueEditHold hold { "edit-1", "turn-1", "steering", 4 };
    EXPECT_EQ(JSON::encodedText(hold.jsonValue()), R"({"editID":"edit-1","lane":"steering","sequence":4,"turnID":"turn-1"})");
    EXPECT_EQ(JSON::encodedText(hold.projection()), R"({"editId":"edit-1","kind":"steering","sequence":4,"turnId":"turn-1"})");
    EXPECT_EQ(QueueEditHold::decode(hold.jsonValue()), hold);
}

TEST(QueueEditHold, DecodeRefusesMissingOrMistypedMembers)
{
    for (const char* key : { "editID", "turnID", "lane", "sequence" }) {
        SCOPED_TRACE(key);
        JSON value = QueueEditHold { "e", "t", "follow-up", 1 }.jsonValue();
        value.objectIfAny()->erase(key);
        EXPECT_THAT([&] { (void)QueueEditHold::decode(value); },
            ThrowsAgentError("invalid_record", std::string("Invalid queue edit hold: ") + key));
    }
    JSON value = QueueEditHold { "e", "t", "follow-up", 1 }.jsonValue();
    JSON::setMember(value, "sequence", JSON("1"));
    EXPECT_THAT([&] { (void)QueueEditHold::decode(value); }, ThrowsAgentError("invalid_record", "Invalid queue edit hold: sequence"));
}

TEST(QueueEditOutcome, OptionalDigestsAreWrittenOnlyWhenPresent)
{
    QueueEditOutcome removed { "e", "t", "removed", 2, std::nullopt, 5, std::nullopt };
    EXPECT_EQ(JSON::encodedText(removed.jsonValue()), R"({"editID":"e","outcome":"removed","revision":5,"sequence":2,"turnID":"t"})");

    QueueEditOutcome saved { "e", "t", "saved", 2, std::string(64, 'a'), 6, std::string(64, 'b') };
    EXPECT_EQ(QueueEditOutcome::decode(saved.jsonValue()), saved);

    JSON value = saved.jsonValue();
    JSON::setMember(value, "textDigest", JSON());
    EXPECT_FALSE(QueueEditOutcome::decode(value).textDigest.has_value());

    value.objectIfAny()->erase("outcome");
    EXPECT_THAT([&] { (void)QueueEditOutcome::decode(value); }, ThrowsAgentError("invalid_record", "Invalid queue edit outcome: outcome"));
}

TEST(QueueEditOutcome, ErrorNamesHowTheEditEnded)
{
    struct Case {
        const char* word;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "saved", "queue_edit_saved", "That queued edit was already saved." },
        { "removed", "queue_edit_removed", "That queued edit was removed." },
        { "cancelled", "queue_edit_cancelled", "That queued edit was already cancelled." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        QueueEditOutcome outcome;
        outcome.outcome = c.word;
        EXPECT_THAT([&] { throw outcome.error(); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST(QueueEditLedger, KeepsTheNewest64AndRemembersWhatItForgot)
{
    QueueEditLedger ledger;
    ledger.revision = 70;
    for (int index = 0; index < 64; ++index)
        ledger.outcomes.push_back(outcomeWithRevision("e" + std::to_string(index), index == 0 ? 7 : 7 + index));
    ledger.appendOutcome(outcomeWithRevision("new", 71));
    EXPECT_EQ(ledger.outcomes.size(), 64u);
    EXPECT_EQ(ledger.outcomes.front().editID, "e1");
    EXPECT_EQ(ledger.outcomes.back().editID, "new");
    EXPECT_EQ(ledger.forgottenRevision, 8);

    // An already higher value stays.
    ledger.forgottenRevision = 50;
    ledger.appendOutcome(outcomeWithRevision("newer", 72));
    EXPECT_EQ(ledger.forgottenRevision, 50);
}

TEST(QueueEditLedger, OutcomeWithoutRevisionIsForgottenAtTheCurrentRevision)
{
    QueueEditLedger ledger;
    ledger.revision = 90;
    ledger.outcomes.push_back(outcomeWithRevision("old", std::nullopt));
    for (int index = 1; index < 64; ++index)
        ledger.outcomes.push_back(outcomeWithRevision("e" + std::to_string(index), index));
    ledger.appendOutcome(outcomeWithRevision("new", 91));
    EXPECT_EQ(ledger.forgottenRevision, 91);
}

TEST(QueueEditLedger, LookupFindsTheNewestOfRepeatedIdentities)
{
    QueueEditLedger ledger;
    ledger.outcomes.push_back(outcomeWithRevision("same", 1));
    ledger.outcomes.push_back(outcomeWithRevision("other", 2));
    ledger.outcomes.push_back(outcomeWithRevision("same", 3));
    ASSERT_NE(ledger.findOutcome("same"), nullptr);
    EXPECT_EQ(ledger.findOutcome("same")->revision, 3);
    EXPECT_EQ(ledger.findOutcome("none"), nullptr);
    EXPECT_EQ(ledger.findOutcome("Same"), nullptr);
}

TEST(QueueEditLedger, HeldProjectionIsNullWithoutHold)
{
    QueueEditLedger ledger;
    EXPECT_TRUE(JSON::isNull(ledger.heldProjection()));
    ledger.hold = QueueEditHold { "e", "t", "follow-up", 1 };
    EXPECT_EQ(ledger.heldProjection(), ledger.hold->projection());
}

TEST(QueueEditLedger, EditProjectionOfAMissingMessageIsTheHoldAlone)
{
    QueueEditLedger ledger;
    ledger.hold = QueueEditHold { "e", "t", "follow-up", 1 };
    EXPECT_EQ(JSON::encodedText(ledger.editProjection(*ledger.hold, nullptr)),
        R"({"editId":"e","kind":"follow-up","sequence":1,"turnId":"t"})");
}

TEST(QueueEditLedger, EditProjectionCarriesTheWholeText)
{
    QueueEditLedger ledger;
    ledger.revision = 9;
    ledger.hold = QueueEditHold { "e", "t", "steering", 2 };
    Submission message;
    message.commandID = "c";
    message.turnID = "t";
    message.text = std::string(5'000, 'x');
    message.attachments = { JSON::makeObject({}) };
    message.model = "m";
    message.textRevision = 2;
    FrozenSkill skill;
    skill.id = "s";
    skill.name = "S";
    message.skills = { skill };

    const JSON projection = ledger.editProjection(*ledger.hold, &message);
    EXPECT_EQ(*JSON::stringValue(JSON::member(projection, "text")), message.text);
    EXPECT_EQ(JSON::integerValue(JSON::member(projection, "textBytes")), 5'000);
    EXPECT_FALSE(projection.objectIfAny()->contains("textTruncated"));
    EXPECT_EQ(JSON::encodedText(JSON::membersExcluding(projection, { "text", "skills" })),
        R"({"attachmentCount":1,"commandId":"c","editId":"e","held":{"editId":"e","kind":"steering","sequence":2,"turnId":"t"},)"
        R"("kind":"steering","model":"m","revision":9,"sequence":2,"skillCount":1,"textBytes":5000,"textRevision":2,"turnId":"t"})");
    EXPECT_EQ(JSON::member(projection, "skills"), JSON::makeArray({ skill.summary() }));
}

} // namespace
} // namespace quix
