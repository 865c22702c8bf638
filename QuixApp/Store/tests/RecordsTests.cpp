// The JSON forms of the drafts, their small operations, the title rules, the
// output speed figure and the store's fixed sentences.

#include "Store/DraftRecords.h"
#include "Store/SettledThroughput.h"
#include "Store/StoreError.h"
#include "Store/StoreRecords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quix::app {
namespace {

std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const AgentError& error) {
        return error.message;
    }
    return "no failure";
}

TEST(DraftRecordTests, EmptinessAndContent)
{
    DraftRecord blank { "c", " \n ", {}, {}, {}, {}, {} };
    EXPECT_TRUE(blank.isEmpty());
    EXPECT_FALSE(blank.hasContent());
    DraftRecord editing = blank;
    editing.text = "";
    editing.edit.emplace();
    editing.edit->messageID = "m";
    editing.edit->originalText = "hello";
    EXPECT_TRUE(editing.hasContent());
    DraftRecord queued = blank;
    queued.queuedEdit = QueuedEditDraft::make("e", "t", "rewritten", "original", std::nullopt);
    EXPECT_TRUE(queued.hasContent());
    queued.queuedEdit->beginOnly = true;
    EXPECT_FALSE(queued.hasContent());
    queued.queuedEdit->beginOnly.reset();
    queued.queuedEdit->rewrite = "  original\n";
    EXPECT_FALSE(queued.hasContent());
}

TEST(DraftRecordTests, EmptyListsArePresentNullIsAbsent)
{
    DraftRecord draft { "c", "t", std::vector<JSON> {}, {}, {}, {}, {} };
    EXPECT_EQ(draft.jsonText(), R"({"id":"c","text":"t","attachments":[]})");
    EXPECT_EQ(DraftRecord::decode(draft.jsonText()), draft);
    EXPECT_FALSE(DraftRecord::decode(R"({"id":"c","text":"t","attachments":null})").attachments);
    EXPECT_THROW((void)CommandIntent::decode(R"({"id":"i","sessionID":"s","turnID":"t","text":"x"})"), AgentError);
    EXPECT_FALSE(CommandIntent::decode(R"({"id":"i","sessionID":"s","turnID":"t","text":"x","state":"intent"})").epoch);
}

TEST(DraftRecordTests, MergingAndContainment)
{
    const DraftRecord a { "c", "a", {}, {}, {}, {}, {} };
    const DraftRecord b { "o", "  b ", {}, {}, {}, {}, {} };
    EXPECT_EQ(a.merged(b).text, "a\n\nb");
    EXPECT_EQ(a.merged(DraftRecord { "o", "   ", {}, {}, {}, {}, {} }).text, a.text);
    const DraftRecord emptyText { "c", "", {}, {}, {}, {}, {} };
    EXPECT_EQ(emptyText.merged(b).text, "b");
    DraftRecord withImage = a;
    withImage.attachments = std::vector<JSON> { JSON::parse(R"({"id":"x"})") };
    const DraftRecord merged = withImage.merged(withImage);
    EXPECT_EQ(merged.attachments->size(), 1u);
    EXPECT_EQ(merged.id, "c");
    EXPECT_TRUE(DraftRecord({ "c", "abc", {}, {}, {}, {}, {} }).contains(a));
    EXPECT_FALSE(withImage.contains(a));
}

TEST(DraftRecordTests, Digests)
{
    EXPECT_EQ(queuedEditDigest("hi", {}), textDigest("hi"));
    const JSON chip = JSON::parse(R"({"id":"s","contentHash":"ch","metadataHash":"mh","arguments":""})");
    EXPECT_EQ(queuedEditDigest("hi", { chip }), textDigest("queue-edit-v2\n2:hi1:s2:ch2:mh0:"));
    EXPECT_EQ(textDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TitleTests, ChatAndTopicTitles)
{
    EXPECT_EQ(normalizedChatTitle("  two\t \n words  "), "two words");
    EXPECT_EQ(normalizedChatTitle(std::string(200, 'x')), std::string(120, 'x'));
    EXPECT_EQ(failureOf([] { (void)normalizedChatTitle(" \n\t "); }), "Enter a title for this chat.");
    EXPECT_EQ(failureOf([] { (void)normalizedTopicTitle(""); }), "Enter a title for this topic.");
    // Characters, not bytes: 120 accented letters stay whole.
    std::string accented;
    for (int index = 0; index < 130; ++index)
        accented += "\xC3\xA9";
    EXPECT_EQ(normalizedChatTitle(accented).size(), 240u);
}

TEST(SettledThroughputTests, TheOutputSpeedFigure)
{
    struct Case {
        double milliseconds;
        double tokens;
        std::int64_t samples;
        std::optional<double> figure;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case> {
             { 2000, 500, 3, 250.0 },
             { 250, 1, 1, 4.0 },
             { 1000, 1, 1, 1.0 },
             { 7, 10, 1, 1428.5714285714284 },
             { 3000, 100, 1, 33.333333333333336 },
             { 1000, 100, 0, std::nullopt },
             { 1000, 100, -1, std::nullopt },
             { 0, 100, 1, std::nullopt },
             { -0.0, 100, 1, std::nullopt },
             { -5, 100, 1, std::nullopt },
             { nan, 100, 1, std::nullopt },
             { infinity, 100, 1, std::nullopt },
             { 1000, 0.999, 1, std::nullopt },
             { 1000, 1.5, 1, 1.5 },
             { 1000, infinity, 1, std::nullopt },
             { 1000, nan, 1, std::nullopt },
             { std::numeric_limits<double>::denorm_min(), 5, 1, std::nullopt },
         }) {
        const SettledThroughput record { c.milliseconds, c.tokens, c.samples, 0 };
        EXPECT_EQ(record.outputTokensPerSecond(), c.figure) << c.milliseconds << " ms, " << c.tokens << " tokens";
    }
    const SettledThroughput empty = SettledThroughput::fromJSON(JSON::parse("{}"));
    EXPECT_EQ(empty, SettledThroughput {});
    EXPECT_FALSE(empty.outputTokensPerSecond());
    const SettledThroughput full { 10, 20, 3, 4 };
    EXPECT_EQ(SettledThroughput::fromJSON(JSON::parse(full.jsonText())), full);
    EXPECT_THROW((void)SettledThroughput::fromJSON(JSON::parse(R"({"requests":"x"})")), AgentError);
}

TEST(StoreErrorTests, FixedSentences)
{
    EXPECT_EQ(StoreError::unavailable().message, "Desktop storage is unavailable.");
    EXPECT_EQ(StoreError::invalidRecord().message, "The desktop record could not be saved.");
    EXPECT_EQ(StoreError::staleRevision().message, "A newer version of this desktop record has already been saved.");
    EXPECT_EQ(StoreError::draftConflict().message,
        "Another app instance saved this draft. Both copies are saved. Reopen this chat to recover a conflicting draft.");
    EXPECT_EQ(StoreError::unreadableRecord().message,
        "This conversation file could not be read. Its bytes were left untouched.");
    EXPECT_EQ(StoreError::missingJournal("/x").message,
        "The conversation file is no longer at /x. Nothing was written in its place.");
    EXPECT_EQ(StoreError::submissionOwned(CommandIntent {}).message,
        "Another app instance is still handling this captured input.");
}

} // namespace
} // namespace quix::app
