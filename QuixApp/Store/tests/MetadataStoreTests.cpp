// The records table: opening, revisions, the guarded upsert, the readers,
// deletion, pruning, transactions and draft write events, on real files.

#include "StoreFixture.h"

#include "Store/MetadataStore+Statement.h"

#include <sys/stat.h>

#include <fstream>

namespace quix::app::test {
namespace {

using ::testing::ElementsAre;

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

JSON text(std::string value)
{
    return JSON(std::move(value));
}

TEST_F(StoreFixture, OpeningMakesAPrivateFolderAndPrivateFiles)
{
    store().upsertRecord("selection", "main", text("x"), 0, true);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(url), 0600u);
    // The write-ahead log and its index exist while the connection is open.
    EXPECT_EQ(modeOf(url.string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(url.string() + "-shm"), 0600u);
}

TEST_F(StoreFixture, AFailedOpenIsTriedAgainLater)
{
    std::filesystem::create_directories(temp.path());
    std::ofstream(root) << "not a folder";
    EXPECT_STORE_ERROR(store().database(), unavailable);
    EXPECT_STORE_ERROR(store().readRecord("selection", "main"), unavailable);
    std::filesystem::remove(root);
    store().upsertRecord("selection", "main", text("x"), 0, true);
    EXPECT_EQ(store().readRecord("selection", "main"), text("x"));
}

TEST_F(StoreFixture, RevisionsGrowWithinOneMicrosecond)
{
    const std::int64_t first = store().revision("selection", "main");
    const std::int64_t second = store().revision("selection", "main");
    EXPECT_EQ(first, now);
    EXPECT_EQ(second, now + 1);
    EXPECT_EQ(store().revision("other", "x"), now + 2);
}

TEST_F(StoreFixture, ARevisionAheadOfTheClockIsFollowed)
{
    store().database();
    putRow("selection", "main", "1", now + 5'000'000);
    EXPECT_EQ(store().revision("selection", "main"), now + 5'000'001);
}

TEST_F(StoreFixture, AnEqualRevisionReplacesALowerOneIsRefused)
{
    store().upsertRecord("selection", "main", text("a"), 100, false);
    store().upsertRecord("selection", "main", text("b"), 100, false);
    EXPECT_EQ(store().readRecord("selection", "main"), text("b"));
    EXPECT_STORE_ERROR(store().upsertRecord("selection", "main", text("c"), 99, false), staleRevision);
    EXPECT_EQ(store().readRecord("selection", "main"), text("b"));
    EXPECT_EQ(rowRevision("selection", "main"), 100);
}

TEST_F(StoreFixture, KindsWithRulesOfTheirOwnAreRefusedByThePlainWrite)
{
    for (const char* kind : { "chat", "topic", "draft" })
        EXPECT_STORE_ERROR(store().upsertRecord(kind, "x", text("v"), 0, true), invalidRecord);
}

TEST_F(StoreFixture, ValueLimitsHoldOnWriteAndOnRead)
{
    struct Case {
        const char* kind;
        std::size_t limit;
    };
    for (const Case& c : { Case { "selection", 524'288 }, Case { "pending:C", 8'388'608 } }) {
        SCOPED_TRACE(c.kind);
        // A JSON string of exactly the limit: two quotation marks around it.
        const std::string fits(c.limit - 2, 'a');
        store().upsertRecord(c.kind, "fits", text(fits), 0, true);
        EXPECT_EQ(store().readRecord(c.kind, "fits"), text(fits));
        EXPECT_STORE_ERROR(store().upsertRecord(c.kind, "over", text(fits + "a"), 0, true), invalidRecord);
        putRow(c.kind, "stored-over", "\"" + fits + "a\"", 1);
        EXPECT_STORE_ERROR(store().readRecord(c.kind, "stored-over"), invalidRecord);
    }
    EXPECT_EQ(MetadataStore::valueLimit("draft"), 8'388'608u);
    EXPECT_EQ(MetadataStore::valueLimit("draft-conflict:C"), 8'388'608u);
    EXPECT_EQ(MetadataStore::valueLimit("receipt:C"), 524'288u);
    EXPECT_EQ(MetadataStore::valueLimit("chat"), 524'288u);
}

TEST_F(StoreFixture, MissingRecordsReadAsNothingAndDeleteQuietly)
{
    EXPECT_EQ(store().readRecord("selection", "main"), std::nullopt);
    store().deleteRecord("selection", "main");
    store().upsertRecord("selection", "main", text("a"), 0, true);
    store().deleteRecord("selection", "main");
    EXPECT_EQ(store().readRecord("selection", "main"), std::nullopt);
}

TEST_F(StoreFixture, AnIdHoldingNulIsRefused)
{
    EXPECT_STORE_ERROR(store().upsertRecord("selection", std::string("a\0b", 3), text("x"), 0, true), invalidRecord);
}

TEST_F(StoreFixture, ReceiptsKeepTheirNewest128)
{
    for (int index = 0; index < 130; ++index) {
        now += 10;
        CommandIntent receipt = intent("C", "command-" + std::to_string(index), "t");
        store().saveIntent("receipt:C", receipt);
    }
    EXPECT_EQ(store().countRecords("receipt:C"), 128);
    EXPECT_EQ(store().readIntent("receipt:C", "command-0"), std::nullopt);
    EXPECT_EQ(store().readIntent("receipt:C", "command-1"), std::nullopt);
    EXPECT_TRUE(store().readIntent("receipt:C", "command-2"));
    store().pruneRecords("receipt:C", 0);
    EXPECT_EQ(store().countRecords("receipt:C"), 0);
}

TEST_F(StoreFixture, TheNewestReaderSkipsAndCountsRowsItCannotUse)
{
    store().database();
    putRow("run-hold", "a", "{\"n\":1}", 5);
    putRow("run-hold", "bad", "{not json", 4);
    putRow("run-hold", "big", "\"" + std::string(524'288, 'x') + "\"", 3);
    putRow("run-hold", "b", "{\"n\":2}", 2);
    const std::vector<JSON> values = store().loadNewestRecords("run-hold");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], JSON::parse("{\"n\":1}"));
    EXPECT_EQ(values[1], JSON::parse("{\"n\":2}"));
    EXPECT_EQ(store().skippedRows(), 2);
}

TEST_F(StoreFixture, ATransactionThatFailsChangesNothingAndDropsItsEvents)
{
    std::vector<std::string> events;
    store().setDraftWriteHandler([&](const std::string& chatID, bool, std::int64_t) { events.push_back(chatID); });
    store().upsertRecord("selection", "main", text("before"), 0, true);
    EXPECT_THROW(store().withTransaction([&] {
        store().upsertRecord("selection", "main", text("inside"), 0, true);
        store().saveComposerDraft(draft("C", "hello"));
        throw std::runtime_error("body failed");
    }),
        std::runtime_error);
    EXPECT_EQ(store().readRecord("selection", "main"), text("before"));
    EXPECT_FALSE(store().readDraft("C")->value.draft);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(store().draftSequence(), 0);
}

TEST_F(StoreFixture, DraftEventsWaitForCommitAndCarryTheirSequence)
{
    std::vector<std::tuple<std::string, bool, std::int64_t>> events;
    store().setDraftWriteHandler(
        [&](const std::string& chatID, bool content, std::int64_t sequence) { events.emplace_back(chatID, content, sequence); });
    store().withTransaction([&] {
        store().saveComposerDraft(draft("A", "text"));
        store().saveComposerDraft(draft("B", "  \n"));
        EXPECT_TRUE(events.empty());
    });
    store().deleteRecord("draft", "A");
    EXPECT_THAT(events,
        ElementsAre(std::tuple("A", true, 1), std::tuple("B", false, 2), std::tuple("A", false, 3)));
}

TEST_F(StoreFixture, TheDataVersionShowsAnotherConnectionsWrite)
{
    const MetadataStore::ExternalRevision before = store().dataVersion();
    EXPECT_EQ(store().dataVersion(), before);
    putRow("selection", "main", "1", 1);
    const MetadataStore::ExternalRevision after = store().dataVersion();
    EXPECT_EQ(after.connection, before.connection);
    EXPECT_NE(after.version, before.version);
    const MetadataStore::PastedImageReferenceToken token = store().referenceToken();
    store().upsertRecord("selection", "other", text("x"), 0, true);
    EXPECT_NE(store().referenceToken(), token);
}

} // namespace
} // namespace quix::app::test
