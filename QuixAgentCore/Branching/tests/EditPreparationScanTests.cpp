#include "Branching/EditPreparationScan.h"

#include "Journal/RowSpans.h"
#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quix {
namespace {

namespace EPI = EditPreparationIndex;
using test::ReplayJournal;
using test::ThrowsAgentError;
using Kind = JournalCheckpoint::Row::Kind;

std::vector<std::string> ids(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> out;
    for (const ChatMessage& m : messages)
        out.push_back(m.id);
    return out;
}

EPI::Index scanOf(ReplayJournal& journal, const std::optional<EPI::Index>& previous = std::nullopt,
    std::optional<std::uint64_t> bytes = std::nullopt)
{
    const HistoryLoadCancellation cancellation;
    return EPI::scan(journal.path(), *JournalSource::of(&journal.writer()), bytes.value_or(journal.writer().bytes()),
        journal.sessionID(), previous, test::standardAppliers(), cancellation);
}

void overwrite(const std::filesystem::path& file, std::uint64_t offset, const std::string& bytes)
{
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out << bytes;
}

TEST(EditPreparationScan, LightForms)
{
    const std::string full = R"({"type":"message","id":"u1","parentId":"p","timestamp":"t","message":{"role":"user",)"
                             R"("content":[{"type":"text","text":"secret","id":"b1"},7],"nativeKind":"k","toolName":"x",)"
                             R"("nativeOperationID":null}})";
    struct Case {
        std::string name;
        std::string line;
        std::optional<std::string> light;
        std::optional<std::string> key;
        Kind kind { Kind::message };
    };
    const std::vector<Case> cases {
        { "a message keeps its metadata and block identities", full,
            R"({"type":"message","id":"u1","message":{"role":"user","nativeKind":"k","content":[{"type":"text","id":"b1"},{}]}})",
            "u1" },
        { "content that is not a list becomes empty",
            R"({"type":"message","id":"u1","message":{"role":"user","content":"plain"}})",
            R"({"type":"message","id":"u1","message":{"role":"user","content":[]}})", "u1" },
        { "a message id that is not a text names no span", R"({"type":"message","id":5,"message":{"role":"user"}})",
            R"({"type":"message","id":5,"message":{"role":"user","content":[]}})", std::nullopt },
        { "a message with a custom type goes whole",
            R"({"type":"message","customType":"c","id":"u1","message":{"role":"user"}})", std::nullopt, std::nullopt },
        { "a delivery of another agent goes whole",
            R"({"type":"message","id":"u1","message":{"role":"user","nativeAgentDelivery":{"a":1}}})", std::nullopt,
            std::nullopt },
        { "an update stays light with a delivery",
            R"({"type":"custom","customType":"quix-app.presentation.update.v1","id":"r","data":{"id":"a1"},)"
            R"("message":{"role":"assistant","nativeAgentDelivery":{"a":1},"content":[]}})",
            R"({"type":"custom","customType":"quix-app.presentation.update.v1","id":"r","data":{"id":"a1"},)"
            R"("message":{"role":"assistant","nativeAgentDelivery":{"a":1},"content":[]}})",
            "a1", Kind::update },
        { "an update without a text target names no span",
            R"({"type":"custom","customType":"quix-app.presentation.update.v1","id":"r","data":{"id":3},"message":{}})",
            R"({"type":"custom","customType":"quix-app.presentation.update.v1","id":"r","data":{"id":3},)"
            R"("message":{"content":[]}})",
            std::nullopt, Kind::update },
        { "a message without a message object goes whole", R"({"type":"message","id":"u1"})", std::nullopt,
            std::nullopt },
        { "a line that is not an object goes whole", "[1,2]", std::nullopt, std::nullopt },
        { "a line that does not parse goes whole", "{\"type\":", std::nullopt, std::nullopt },
        { "a state record goes whole", R"({"customType":"quix-app.native.state.v1","type":"message","message":{}})",
            std::nullopt, std::nullopt },
        { "another record goes whole", R"({"type":"custom","customType":"x","id":"r","data":{}})", std::nullopt,
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<EPI::LightLine> light = EPI::lightLine(c.line);
        ASSERT_EQ(light.has_value(), c.light.has_value());
        if (!light)
            continue;
        EXPECT_EQ(light->line, JSON::encodedData(JSON::parse(*c.light)));
        EXPECT_EQ(light->spanKey, c.key);
        EXPECT_EQ(light->kind, c.kind);
    }
}

// The light replay sees the same messages as the whole one, and every span
// names a real line from which the whole message reads back.
TEST(EditPreparationScan, ReplaysTheWholeJournalLightlyWithSpansOfRealLines)
{
    ReplayJournal journal;
    const std::vector<ChatMessage> chat { test::message("u1", "user", "one"), test::message("a1", "assistant", "first"),
        test::card("c1", "execution"), test::message("u2", "user", "two") };
    for (const ChatMessage& m : chat)
        journal.append(m);
    journal.presentationUpdate(test::card("c1", "execution", 7));
    const std::string lastLine = test::splitLines(journal.bytes()).back();

    const EPI::Index index = scanOf(journal);
    const JournalReplay whole = journal.replay();
    EXPECT_EQ(ids(index.replay.history), ids(whole.history));
    EXPECT_EQ(ids(index.replay.visible), ids(whole.visible));
    EXPECT_EQ(index.covered, journal.writer().bytes());
    EXPECT_EQ(index.stamp, EPI::fileStamp(journal.path()));
    for (const ChatMessage& m : index.replay.history)
        EXPECT_TRUE(m.text().empty()) << m.id;

    // The update replaced the card's span; the length is the real line's.
    ASSERT_EQ(index.spans.size(), 4u);
    const JournalCheckpoint::Row& card = index.spans.at("c1");
    EXPECT_EQ(card.kind, Kind::update);
    EXPECT_EQ(journal.bytes().substr(card.offset, static_cast<std::size_t>(card.length)), lastLine);
    EXPECT_EQ(index.spans.at("u2").kind, Kind::message);
    const FileDescriptor file = EPI::openSource(index, journal.path());
    const std::map<std::string, std::string> texts { { "u1", "one" }, { "a1", "first" }, { "u2", "two" } };
    for (const auto& [id, text] : texts) {
        const std::optional<ChatMessage> read = RowSpans::readRow(index.spans.at(id), file.get(), *test::standardAppliers());
        ASSERT_TRUE(read) << id;
        EXPECT_EQ(read->text(), text);
    }
    const std::optional<ChatMessage> revised = RowSpans::readRow(card, file.get(), *test::standardAppliers());
    ASSERT_TRUE(revised);
    EXPECT_EQ(revised->id, "c1");
}

TEST(EditPreparationScan, AGrownJournalIsReadFromWhereTheIndexStopped)
{
    ReplayJournal journal;
    journal.append(test::message("u1", "user", "one"));
    const EPI::Index first = scanOf(journal);
    journal.append(test::message("a1", "assistant", "first"));
    // A damaged byte inside what the first scan covered is never read again.
    const std::uint64_t u1 = first.spans.at("u1").offset;
    overwrite(journal.path(), u1, "X");

    const EPI::Index second = scanOf(journal, first);
    EXPECT_EQ(second.covered, journal.writer().bytes());
    EXPECT_EQ(ids(second.replay.history), (std::vector<std::string> { "u1", "a1" }));
    EXPECT_TRUE(second.spans.contains("a1"));
    EXPECT_EQ(ids(first.replay.history), (std::vector<std::string> { "u1" }));
    EXPECT_EQ(first.covered, second.spans.at("a1").offset);
    // A scan from the beginning meets the damage.
    EXPECT_THROW((void)scanOf(journal), AgentError);
}

TEST(EditPreparationScan, AnUnchangedJournalIsNotReadAgain)
{
    ReplayJournal journal;
    journal.append(test::message("u1", "user", "one"));
    const EPI::Index first = scanOf(journal);
    const EPI::Index again = scanOf(journal, first);
    EXPECT_EQ(again.stamp, first.stamp);
    EXPECT_EQ(again.covered, first.covered);
    EXPECT_EQ(again.consumer, first.consumer);
    EXPECT_EQ(ids(again.replay.history), (std::vector<std::string> { "u1" }));
}

TEST(EditPreparationScan, AJournalRewrittenInPlaceToTheSameSizeIsReadFromTheBeginning)
{
    ReplayJournal journal;
    journal.append(test::message("u1", "user", "one"));
    const EPI::Index first = scanOf(journal);
    const std::uint64_t text = journal.bytes().find("\"one\"");
    ASSERT_NE(text, std::string::npos);
    overwrite(journal.path(), text, "\"two\"");
    const EPI::Index second = scanOf(journal, first);
    EXPECT_NE(second.consumer, first.consumer);
    EXPECT_NE(second.stamp, first.stamp);
    const FileDescriptor file = EPI::openSource(second, journal.path());
    EXPECT_EQ(RowSpans::readRow(second.spans.at("u1"), file.get(), *test::standardAppliers())->text(), "two");
}

TEST(EditPreparationScan, AnEmptyByteCountReadsNothing)
{
    ReplayJournal journal;
    journal.append(test::message("u1", "user", "one"));
    const EPI::Index index = scanOf(journal, std::nullopt, 0);
    EXPECT_EQ(index.covered, 0u);
    EXPECT_TRUE(index.spans.empty());
    EXPECT_TRUE(index.replay.history.empty());
    EXPECT_TRUE(index.stamp.empty());
}

TEST(EditPreparationScan, Refusals)
{
    ReplayJournal journal;
    journal.append(test::message("u1", "user", "one"));
    const JournalSource source = *JournalSource::of(&journal.writer());
    const std::uint64_t bytes = journal.writer().bytes();
    const HistoryLoadCancellation cancellation;
    const auto scan = [&](const JournalSource& from, std::uint64_t count) {
        return EPI::scan(journal.path(), from, count, journal.sessionID(), std::nullopt, test::standardAppliers(),
            cancellation);
    };
    JournalSource other = source;
    other.inode += 1;
    EXPECT_THAT([&] { (void)scan(source, bytes + 1); }, ThrowsAgentError("edit_changed", "The edit's source journal changed"));
    EXPECT_THAT([&] { (void)scan(other, bytes); }, ThrowsAgentError("edit_changed", "The edit's source journal changed"));
    // A byte count inside a line: the line runs past it.
    EXPECT_THAT([&] { (void)scan(source, bytes - 2); }, ThrowsAgentError("edit_changed", "The edit's source journal changed"));
    EXPECT_THAT([&] { (void)EPI::fileStamp(journal.folder() / "missing.jsonl"); },
        ThrowsAgentError("session_damaged", "The edit's source journal is unavailable"));

    const EPI::Index index = scan(source, bytes);
    EXPECT_THAT([&] { (void)EPI::openSource(index, journal.folder() / "missing.jsonl"); },
        ThrowsAgentError("edit_changed", "The edit's source journal is unavailable"));
    EPI::Index moved = index;
    moved.source.inode += 1;
    EXPECT_THAT([&] { (void)EPI::openSource(moved, journal.path()); },
        ThrowsAgentError("edit_changed", "The edit's source journal changed"));
    EPI::Index longer = index;
    longer.covered = bytes + 1;
    EXPECT_THAT([&] { (void)EPI::openSource(longer, journal.path()); },
        ThrowsAgentError("edit_changed", "The edit's source journal changed"));

    HistoryLoadCancellation cancelled;
    cancelled.cancel();
    EXPECT_THROW((void)EPI::scan(journal.path(), source, bytes, journal.sessionID(), std::nullopt,
                     test::standardAppliers(), cancelled),
        Cancelled);
}

TEST(EditPreparationScan, OverlayPutsTheMessagesHeldInMemoryInPlace)
{
    const std::vector<ChatMessage> light { test::message("u1", "user", ""), test::message("a1", "assistant", "") };
    const std::unordered_map<std::string, ChatMessage> held { { "a1", test::message("a1", "assistant", "whole") } };
    const std::vector<ChatMessage> merged = EPI::overlay(light, held);
    ASSERT_EQ(ids(merged), (std::vector<std::string> { "u1", "a1" }));
    EXPECT_EQ(merged[1].text(), "whole");
}

} // namespace
} // namespace quix
