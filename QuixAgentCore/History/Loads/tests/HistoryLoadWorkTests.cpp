#include "History/Loads/HistoryLoadWork.h"

#include "Journal/JournalReplayAppliers.h"
#include "Journal/SessionJournal.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON userMessage(const std::string& text)
{
    return JSON::makeObject({
        { "type", JSON("message") },
        { "message", JSON::makeObject({
                         { "role", JSON("user") },
                         { "content", JSON::makeArray({ JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(text) } }) }) },
                         { "timestamp", JSON(1.0) },
                     }) },
    });
}

// A chat journal on disk, written through the real writer.
class BoundedReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = std::filesystem::canonical(folder.path()) / "s-1.jsonl";
        journal = SessionJournal::create(file, "s-1", folder.path(), JSON::makeObject({ { "model", JSON("m") } }));
    }

    std::string append(const std::string& id, const std::string& text)
    {
        return journal->append(userMessage(text), id, SessionJournal::Sync::Yes);
    }

    [[nodiscard]] JournalSource source() const { return *JournalSource::of(journal.get()); }

    JournalReplayConsumer replay(std::uint64_t limit, std::optional<JournalReplayConsumer> consumer = std::nullopt)
    {
        return replayJournal(file, source(), limit, std::move(consumer), "s-1", appliers, cancellation);
    }

    test::TempDir folder;
    std::filesystem::path file;
    std::unique_ptr<SessionJournal> journal;
    std::shared_ptr<const JournalReplayAppliers> appliers
        = std::make_shared<const JournalReplayAppliers>(JournalReplayAppliers::standard());
    HistoryLoadCancellation cancellation;
};

TEST_F(BoundedReplay, AJournalOfHeaderAndMarkerReplaysToAnEmptyHistory)
{
    const JournalReplayConsumer consumer = replay(journal->bytes());
    EXPECT_EQ(consumer.r.coveredBytes, journal->bytes());
    EXPECT_TRUE(consumer.r.history.empty());
    EXPECT_EQ(consumer.id, "s-1");
}

TEST_F(BoundedReplay, AJournalOfOnlyItsHeaderCoversTheHeaderLine)
{
    const std::string header = R"({"cwd":"/","id":"s-2","timestamp":"2026-01-01T00:00:00.000Z","type":"session","version":3})";
    const std::filesystem::path bare = folder.write("s-2.jsonl", header + "\n");
    struct stat status { };
    ASSERT_EQ(::stat(bare.c_str(), &status), 0);
    const JournalSource source { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        { 0, static_cast<std::int64_t>(header.size()), "unused" }, std::nullopt };
    const JournalReplayConsumer consumer
        = replayJournal(bare, source, header.size() + 1, std::nullopt, "s-2", appliers, cancellation);
    EXPECT_EQ(consumer.r.coveredBytes, header.size() + 1);
    EXPECT_TRUE(consumer.r.history.empty());
}

TEST_F(BoundedReplay, ReadsUpToTheLimitAndContinuesFromThere)
{
    append("u-1", "first");
    const std::uint64_t first = journal->bytes();
    append("u-2", "second");
    JournalReplayConsumer consumer = replay(first);
    EXPECT_EQ(consumer.r.coveredBytes, first);
    ASSERT_EQ(consumer.r.history.size(), 1u);
    consumer = replay(journal->bytes(), std::move(consumer));
    EXPECT_EQ(consumer.r.coveredBytes, journal->bytes());
    ASSERT_EQ(consumer.r.history.size(), 2u);
    EXPECT_EQ(consumer.r.history.back().id, "u-2");
    // Covering the limit already, nothing is read.
    consumer = replay(first, std::move(consumer));
    EXPECT_EQ(consumer.r.history.size(), 2u);
}

TEST_F(BoundedReplay, AnEmptyLineIsSkipped)
{
    append("u-1", "first");
    journal.reset();
    std::ofstream(file, std::ios::app) << "\n";
    journal = SessionJournal::open(file, "s-1", std::nullopt);
    append("u-2", "second");
    const JournalReplayConsumer consumer = replay(journal->bytes());
    EXPECT_EQ(consumer.r.history.size(), 2u);
}

TEST_F(BoundedReplay, AChangedFileIsRefused)
{
    append("u-1", "first");
    const std::uint64_t first = journal->bytes();
    const AgentError changed("session_damaged", "The journal changed while its history loaded");

    // A limit inside a line: the line runs past it.
    EXPECT_THAT([&] { (void)replay(first - 1); }, ThrowsAgentError(changed.code, changed.message));
    // A limit past the end of the file.
    EXPECT_THAT([&] { (void)replay(first + 1); }, ThrowsAgentError(changed.code, changed.message));
    // Another file under the same name.
    JournalSource other = source();
    other.inode += 1;
    EXPECT_THAT([&] { (void)replayJournal(file, other, first, std::nullopt, "s-1", appliers, cancellation); },
        ThrowsAgentError(changed.code, changed.message));
}

TEST_F(BoundedReplay, ACancelledJobStopsBeforeReading)
{
    cancellation.cancel();
    EXPECT_THROW((void)replay(journal->bytes()), Cancelled);
}

} // namespace
} // namespace quix
